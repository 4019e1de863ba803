// Threads that extract entries side by side, each through its own handle of
// the archive, and threads that give the files that replace others their
// names. The calling thread hands out the tasks and collects the results, so
// every callback stays on the calling thread.
//
// A file that replaces another must be on the disk before it is renamed over
// it. Flushed one by one, every such file would wait for the disk, and the
// writers with it. The writers instead close such files unflushed and hand
// them on; a flushing thread flushes them many at a time, with one flush of
// their file system; naming threads rename them over the files they replace;
// and releasing threads let go of the files replaced, whose blocks are freed
// then, which can wait for the disk. The naming threads, few so that they do
// not crowd the folder's lock, are left only the changes of the folder.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unzip_library/EntryOutput.h"

namespace unzip_library {

struct EntryResult {
    EntryTask task;
    std::string failure;  // empty on success
    WrittenFile written;  // between writing and placing
};

class WorkerPool {
public:
    // Starts the writers; the threads that place files which replace others
    // start with the first such file.
    WorkerPool(std::string zipPath, unsigned writers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t ThreadCount() const { return threads_.size(); }
    // How many writers are worth starting for this many files on this
    // machine; below two the calling thread does better alone.
    static unsigned WritersFor(std::size_t files);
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
    struct PoolTask {
        EntryTask task;
        bool placeLater = false;  // closed unflushed and handed to the later stages
    };

    void StartLaterStages();
    // Waits for the next task; false once closing and none is left.
    bool TakeTask(PoolTask& task);
    void Work();
    // Hands a written entry on: to the files waiting for their flush, or to
    // the results.
    void FinishTask(EntryResult result, bool flushLater);
    bool FlushDue() const;
    void FlushFiles();
    void FlushBatch(std::vector<EntryResult>& batch);
    void NameFiles();
    // Called with the lock held when a replaced file was queued.
    void AddReleasingThreadIfBehind();
    void ReleaseFiles();

    const std::string zipPath_;
    const std::size_t flushBatch_;  // files flushed together
    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable resultReady_;
    std::condition_variable flushReady_;
    std::condition_variable namingReady_;
    std::condition_variable releaseReady_;
    std::deque<PoolTask> tasks_;
    std::vector<EntryResult> unflushed_;      // closed, waiting for their flush
    std::deque<EntryResult> unnamed_;         // flushed, waiting for their name
    std::deque<kv::ReplacedFile> replaced_;   // replaced, waiting to be let go of
    std::deque<EntryResult> results_;
    std::size_t inFlight_ = 0;       // touched by the calling thread only
    std::size_t bytesInFlight_ = 0;  // of the tasks' loaded data; the same
    std::size_t writing_ = 0;   // tasks a writer took and has not handed on
    bool closing_ = false;
    bool writersDone_ = false;
    bool flushingDone_ = false;
    bool namingDone_ = false;
    bool callerWaiting_ = false;
    bool flushing_ = false;
    bool laterStagesStarted_ = false;  // touched by the calling thread only
    bool deferPlacing_ = false;        // the flushing and naming threads are there
    std::vector<std::thread> threads_;
    std::vector<std::thread> flushingThreads_;
    std::vector<std::thread> namingThreads_;
    std::vector<std::thread> releasingThreads_;  // grows under the lock while naming
};

}  // namespace unzip_library
