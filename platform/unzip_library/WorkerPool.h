// Threads that extract entries side by side, each through its own handle of
// the archive, and threads that give the files that replace others their
// names. The calling thread hands out the tasks and collects the results, so
// every callback stays on the calling thread.
//
// A file that replaces another is flushed to the disk before it is renamed;
// a writer that waited for that would idle while the disk works. The writers
// hand such files to the placing threads, which need no archive handle and so
// cost little memory: many flushes, and the freeing of the files replaced,
// are then under way at once.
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
    WrittenFile written;  // between writing and placing
};

class WorkerPool {
public:
    WorkerPool(std::string zipPath, unsigned threads, unsigned placingThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t ThreadCount() const { return threads_.size(); }
    void Submit(EntryTask task);
    // Tasks submitted whose result was not taken yet.
    std::size_t InFlight() const { return inFlight_; }
    // Whether enough tasks are in flight to keep every thread busy.
    bool Busy() const;
    // Waits for the next result; false when nothing is in flight.
    bool NextResult(EntryResult& result);
    // A result if one is ready, without waiting.
    bool ReadyResult(EntryResult& result);

private:
    // Waits for the queue's next item; false once `done` is set and the queue
    // is empty.
    template <typename Item>
    bool Take(std::deque<Item>& queue, std::condition_variable& ready, const bool& done,
              Item& item);
    void Work();
    void PlaceFiles();
    void PushResult(EntryResult result);

    const std::string zipPath_;
    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable resultReady_;
    std::condition_variable placingReady_;
    std::deque<EntryTask> tasks_;
    std::deque<EntryResult> placing_;
    std::deque<EntryResult> results_;
    std::size_t inFlight_ = 0;  // touched by the calling thread only
    bool closing_ = false;
    bool writersDone_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::thread> placingThreads_;
};

}  // namespace unzip_library
