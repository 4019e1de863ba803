#include "WorkerPool.h"

#include <memory>
#include <utility>

namespace unzip_library {

WorkerPool::WorkerPool(std::string zipPath, unsigned threads) : zipPath_(std::move(zipPath)) {
    // Fewer threads than asked for (or none) when the system has no more.
    try {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    taskReady_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::Submit(EntryTask task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ++inFlight_;
    taskReady_.notify_one();
}

bool WorkerPool::NextResult(EntryResult& result) {
    if (inFlight_ == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    resultReady_.wait(lock, [this] { return !results_.empty(); });
    result = std::move(results_.front());
    results_.pop_front();
    --inFlight_;
    return true;
}

bool WorkerPool::ReadyResult(EntryResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.empty()) return false;
    result = std::move(results_.front());
    results_.pop_front();
    --inFlight_;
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
        EntryTask task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            taskReady_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (archive == nullptr && openFailure.empty()) {
            int code = 0;
            archive = zip_open(zipPath_.c_str(), ZIP_RDONLY, &code);
            if (archive == nullptr)
                openFailure = "cannot open the archive again: " + ZipErrorText(code);
        }
        EntryResult result;
        try {
            result.failure = archive ? ExtractEntry(archive, task, nullptr, *buffers)
                                     : "cannot extract " + task.path + ": " + openFailure;
        } catch (...) {
            result.failure = "cannot extract " + task.path + ": out of memory";
        }
        result.task = std::move(task);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(std::move(result));
        }
        resultReady_.notify_one();
    }
    if (archive) zip_discard(archive);
}

}  // namespace unzip_library
