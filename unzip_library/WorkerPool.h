// The threads of one extraction: what each owns and why it is there. The
// figures are of 20,000 files of 1 to 20 KiB extracted flat, on 15 cores of
// a shared machine (bench/README.md).
//
// - The calling thread owns the archive's handle, the selection, the folders
//   it makes and the targets in flight, and raises every callback (they come
//   on the caller's thread). It hands the entries out in archive order, reads
//   the compressed data of the small ones for the writers, and holds back an
//   entry whose target, or a folder on whose path, is still being written by
//   an earlier one: the results are the same as with no threads at all.
//   Below 32 files it extracts them itself.
// - Writers, one per 16 files, at most 4 and at most the processors the
//   process may run on: each owns its inflate buffers, and a handle of the
//   archive only once an entry is too big to be handed over in memory. They
//   inflate, check and write each file without a name, and give a new file
//   its name themselves. On tmpfs: 0.96 s on one processor, 0.36 s with four
//   writers (bsdtar 1.47 s); without handles of their own the peak fell from
//   50 to 32 MiB.
// - For each deflated entry too big to be inflated whole in memory, on Linux,
//   a page thread (FaultedInflate_posix.cpp), which owns the entry's two
//   regions of address space while libdeflate inflates it whole from one
//   into the other: it fills each page of compressed data from the archive
//   as libdeflate first touches it, gives the inflated data fresh pages, and
//   checks, writes and lets go of what libdeflate has left behind. The 400 MB
//   entry: 0.8 s instead of 1.14 s through zlib (bsdtar 1.32 s), peak 21 MiB.
// - Otherwise a chunk writer for each entry of 4 MiB or more inflated as a
//   stream through zlib (EntryOutput.cpp) checks and writes one inflated
//   chunk while the next is inflated.
// - Only once a file replaces another, for such files: one flushing thread,
//   which makes up to 1024 of them durable with one flush of their file
//   system (one fsync per file cost 0.7 ms on ext4 with discard; 256 files
//   per flush took 1.8 s on a loop-mounted ext4 with discard, 1024 took 1.5 s);
//   two naming threads, which rename them over the files they replace (more
//   would queue on the folder's lock); and releasing threads, which let go of
//   the files replaced. Letting go frees the blocks, which waits for the disk
//   where every free is told to it (ext4 with discard, without a journal):
//   there the naming threads freeing them themselves took 5.1 s, up to 32
//   releasing threads 1.5 s (bsdtar 7.5 s). On tmpfs and loop-mounted ext4 a
//   free mostly takes microseconds, so one releasing thread starts with the
//   others and more only while the releases take over 200 us on average and
//   replaced files wait (on tmpfs, on the loaded machine, 5 to 18 of them).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unzip_library/EntryOutput.h"

namespace unzip_library {

// The system's part, in WorkerPool_posix.cpp and WorkerPool_win32.cpp.
// The processors this process may run on, which may be fewer than the
// machine's (an affinity mask, a container's CPU set).
unsigned UsableProcessors();
// How many descriptors the process may hold open at once; SIZE_MAX when
// there is no limit.
std::size_t OpenFileLimit();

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
    // How long the releases of replaced files took of late.
    std::chrono::steady_clock::duration releaseTime_{};
    bool flushing_ = false;
    bool laterStagesStarted_ = false;  // touched by the calling thread only
    bool deferPlacing_ = false;        // the flushing and naming threads are there
    std::vector<std::thread> threads_;
    std::vector<std::thread> flushingThreads_;
    std::vector<std::thread> namingThreads_;
    std::vector<std::thread> releasingThreads_;  // grows under the lock while naming
};

}  // namespace unzip_library
