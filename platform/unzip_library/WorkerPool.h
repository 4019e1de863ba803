// Threads that extract entries side by side, each through its own handle of
// the archive. The calling thread hands out the tasks and collects the
// results, so every callback stays on the calling thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EntryOutput.h"

namespace unzip_library {

struct EntryResult {
    EntryTask task;
    std::string failure;  // empty on success
};

class WorkerPool {
public:
    WorkerPool(std::string zipPath, unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t ThreadCount() const { return threads_.size(); }
    void Submit(EntryTask task);
    // Tasks submitted whose result was not taken yet.
    std::size_t InFlight() const { return inFlight_; }
    // Waits for the next result; false when nothing is in flight.
    bool NextResult(EntryResult& result);
    // A result if one is ready, without waiting.
    bool ReadyResult(EntryResult& result);

private:
    void Work();

    const std::string zipPath_;
    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable resultReady_;
    std::deque<EntryTask> tasks_;
    std::deque<EntryResult> results_;
    std::size_t inFlight_ = 0;  // touched by the calling thread only
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace unzip_library
