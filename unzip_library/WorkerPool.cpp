#include "unzip_library/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "unzip_library/ArchiveLayout.h"

namespace unzip_library {

namespace {

constexpr unsigned kMostWriters = 4;
// Compressed data read ahead for the writers, at most.
constexpr std::size_t kMostBytesInFlight = 16 << 20;
// Fewer files per writer and its own open of the archive costs more than it
// brings.
constexpr std::size_t kFilesPerWriter = 16;
// Two naming threads: one per folder would queue on its lock.
constexpr std::size_t kNamingThreads = 2;
// Enough releasing threads to keep many frees under way while the disk works.
constexpr std::size_t kMostReleasingThreads = 32;
// A release that takes longer waited for the disk.
constexpr std::chrono::microseconds kSlowRelease{200};

// How many files that replace others are flushed together. Each holds a
// descriptor until it is named, and so does each file replaced until it is
// let go of; the pool keeps to a quarter of the process's descriptors.
std::size_t FlushBatchSize() {
    constexpr std::size_t kMost = 1024;
    const std::size_t limit = OpenFileLimit();
    if (limit == SIZE_MAX) return kMost;
    return std::clamp<std::size_t>(limit / 12, 4, kMost);
}

// Starts threads running `body` until there are `count`; fewer when the
// system has no more.
template <typename Body>
void StartUpTo(std::vector<std::thread>& threads, std::size_t count, Body body) {
    try {
        threads.reserve(count);
        while (threads.size() < count) threads.emplace_back(body);
    } catch (...) {
    }
}

void JoinAll(std::vector<std::thread>& threads) {
    for (auto& thread : threads) thread.join();
}

}  // namespace

unsigned WorkerPool::WritersFor(std::size_t files) {
    const unsigned processors = UsableProcessors();
    if (processors < 2) return 0;
    const std::size_t worth = files / kFilesPerWriter;
    return static_cast<unsigned>(std::min<std::size_t>({worth, processors, kMostWriters}));
}

WorkerPool::WorkerPool(std::string zipPath, unsigned writers)
    : zipPath_(std::move(zipPath)), flushBatch_(FlushBatchSize()) {
    StartUpTo(threads_, writers, [this] { Work(); });
}

// Only the calling thread starts these, before it hands out the first file
// that replaces another; the writers learn of them through that task.
void WorkerPool::StartLaterStages() {
    laterStagesStarted_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        StartUpTo(releasingThreads_, 1, [this] { ReleaseFiles(); });
    }
    StartUpTo(namingThreads_, kNamingThreads, [this] { NameFiles(); });
    StartUpTo(flushingThreads_, 1, [this] { FlushFiles(); });
    // Without them the writers place their files themselves.
    deferPlacing_ = !flushingThreads_.empty() && !namingThreads_.empty();
}

WorkerPool::~WorkerPool() {
    // Each stage ends once the one before it has ended and its queue is empty.
    auto end = [this](bool& done, std::condition_variable& ready) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done = true;
        }
        ready.notify_all();
    };
    end(closing_, taskReady_);
    JoinAll(threads_);
    end(writersDone_, flushReady_);
    JoinAll(flushingThreads_);
    end(flushingDone_, namingReady_);
    JoinAll(namingThreads_);
    end(namingDone_, releaseReady_);
    JoinAll(releasingThreads_);
}

bool WorkerPool::Busy() const {
    return inFlight_ >= 2 * flushBatch_ + 4 * threads_.size() ||
           bytesInFlight_ >= kMostBytesInFlight;
}

void WorkerPool::Submit(EntryTask task) {
    if (task.replacing && !laterStagesStarted_) StartLaterStages();
    const std::size_t loadedBytes = task.loadedBytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool placeLater = deferPlacing_ && task.replacing;
        tasks_.push_back({std::move(task), placeLater});
    }
    ++inFlight_;
    bytesInFlight_ += loadedBytes;
    taskReady_.notify_one();
}

bool WorkerPool::NextResult(EntryResult& result) {
    if (inFlight_ == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (results_.empty()) {
        // Files waiting for their flush are flushed now rather than after
        // more have come: nothing more comes until a result does.
        callerWaiting_ = true;
        if (FlushDue()) flushReady_.notify_one();
        resultReady_.wait(lock, [this] { return !results_.empty(); });
        callerWaiting_ = false;
    }
    result = std::move(results_.front());
    results_.pop_front();
    --inFlight_;
    bytesInFlight_ -= result.task.loadedBytes;
    return true;
}

bool WorkerPool::ReadyResult(EntryResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.empty()) return false;
    result = std::move(results_.front());
    results_.pop_front();
    --inFlight_;
    bytesInFlight_ -= result.task.loadedBytes;
    return true;
}

bool WorkerPool::TakeTask(PoolTask& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    taskReady_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    ++writing_;
    return true;
}

void WorkerPool::Work() {
    zip_t* archive = nullptr;
    std::string openFailure;
    std::unique_ptr<EntryBuffers> buffers;
    try {
        buffers = std::make_unique<EntryBuffers>();
    } catch (...) {
        openFailure = "out of memory";
    }
    for (;;) {
        PoolTask task;
        if (!TakeTask(task)) break;
        if (!task.task.loaded && archive == nullptr && openFailure.empty()) {
            int code = 0;
            archive = OpenArchive(zipPath_, code);
            if (archive == nullptr)
                openFailure = "cannot open the archive again: " + ZipErrorText(code);
        }
        EntryResult result;
        result.task = std::move(task.task);
        bool flushLater = false;
        try {
            const EntryTask& current = result.task;
            result.failure =
                archive || current.loaded
                    ? WriteEntry(archive, current, nullptr, *buffers, result.written)
                    : "cannot extract " + current.path + ": " + openFailure;
            std::vector<unsigned char>().swap(result.task.compressed);
            if (result.written) {
                flushLater = task.placeLater && ReplacesFile(*result.written);
                result.failure = CloseEntry(*result.written, flushLater);
                if (!result.failure.empty())
                    flushLater = false;
                else if (!flushLater)
                    result.failure = PlaceEntry(*result.written);
            }
        } catch (...) {
            flushLater = false;
            result.failure = "cannot extract " + result.task.path + ": out of memory";
        }
        if (!flushLater) result.written.reset();
        FinishTask(std::move(result), flushLater);
    }
    if (archive) zip_discard(archive);
}

void WorkerPool::FinishTask(EntryResult result, bool flushLater) {
    std::lock_guard<std::mutex> lock(mutex_);
    --writing_;
    if (flushLater) {
        unflushed_.push_back(std::move(result));
    } else {
        results_.push_back(std::move(result));
        resultReady_.notify_one();
    }
    if (FlushDue()) flushReady_.notify_one();
}

// The flush is due once enough files wait for it, or when nothing else can
// come before it: the writers are done, or idle while the calling thread
// waits for a result.
bool WorkerPool::FlushDue() const {
    if (flushing_ || unflushed_.empty()) return false;
    return unflushed_.size() >= flushBatch_ || writersDone_ ||
           (callerWaiting_ && tasks_.empty() && writing_ == 0);
}

void WorkerPool::FlushFiles() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        flushReady_.wait(lock, [this] { return FlushDue() || (writersDone_ && unflushed_.empty()); });
        if (unflushed_.empty()) break;
        std::vector<EntryResult> batch;
        batch.swap(unflushed_);
        flushing_ = true;
        lock.unlock();
        FlushBatch(batch);
        lock.lock();
        flushing_ = false;
        bool failed = false;
        for (EntryResult& result : batch) {
            if (result.written) {
                unnamed_.push_back(std::move(result));
            } else {
                results_.push_back(std::move(result));
                failed = true;
            }
        }
        namingReady_.notify_all();
        if (failed) resultReady_.notify_one();
    }
}

void WorkerPool::FlushBatch(std::vector<EntryResult>& batch) {
    try {
        std::vector<OutputFile*> files;
        files.reserve(batch.size());
        for (const EntryResult& result : batch) files.push_back(result.written.get());
        const std::vector<std::string> failures = FlushEntries(files);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (failures[i].empty()) continue;
            batch[i].failure = failures[i];
            batch[i].written.reset();
        }
    } catch (...) {
        for (EntryResult& result : batch) {
            result.failure = "cannot extract " + result.task.path + ": out of memory";
            result.written.reset();
        }
    }
}

void WorkerPool::NameFiles() {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool releaseLater = !releasingThreads_.empty();
    for (;;) {
        namingReady_.wait(lock, [this] {
            return (!unnamed_.empty() && replaced_.size() < flushBatch_) ||
                   (flushingDone_ && unnamed_.empty());
        });
        if (unnamed_.empty()) break;
        EntryResult result = std::move(unnamed_.front());
        unnamed_.pop_front();
        lock.unlock();
        kv::ReplacedFile replaced;
        try {
            result.failure = PlaceEntry(*result.written, releaseLater ? &replaced : nullptr);
        } catch (...) {
            result.failure = "cannot extract " + result.task.path + ": out of memory";
        }
        result.written.reset();
        lock.lock();
        results_.push_back(std::move(result));
        resultReady_.notify_one();
        if (releaseLater) {
            try {
                replaced_.push_back(std::move(replaced));
                AddReleasingThreadIfBehind();
                releaseReady_.notify_one();
            } catch (...) {
                // Out of memory: the file is let go of here, as it goes.
            }
        }
    }
}

// Letting go of a replaced file is quick where freeing its blocks is (tmpfs,
// ext4 without discard: a few microseconds), and one thread keeps up; where
// each free waits for the disk (milliseconds), the files pile up, and more
// threads keep more frees under way.
void WorkerPool::AddReleasingThreadIfBehind() {
    const std::size_t running = releasingThreads_.size();
    if (running < kMostReleasingThreads && releaseTime_ > kSlowRelease &&
        replaced_.size() > 2 * running)
        StartUpTo(releasingThreads_, running + 1, [this] { ReleaseFiles(); });
}

void WorkerPool::ReleaseFiles() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        releaseReady_.wait(lock, [this] { return !replaced_.empty() || namingDone_; });
        if (replaced_.empty()) break;
        kv::ReplacedFile file = std::move(replaced_.front());
        replaced_.pop_front();
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        file.Release();
        const auto took = std::chrono::steady_clock::now() - start;
        lock.lock();
        // An average of the last few, so that one release delayed by the
        // scheduler does not start a thread.
        releaseTime_ = (releaseTime_ * 7 + took) / 8;
        namingReady_.notify_one();
    }
}

}  // namespace unzip_library
