/*
 * Runs a two-stage pipeline: queued tasks go to writer threads in Work, and a written file that
 * replaces another may pass on to PlaceFiles before its result is collected. Each stage waits in
 * Take on its own queue and condition variable, while one mutex guards the three queues and both
 * end flags. Results come out in order of completion, not of submission. The destructor closes the
 * stages in pipeline order and lets each empty its queue first.
 */
#include "WorkerPool.h"

#include <memory>
#include <utility>

namespace unzip_library {

WorkerPool::WorkerPool(std::string zipPath, unsigned threads, unsigned placingThreads)
    : zipPath_(std::move(zipPath)) {
    // Fewer threads than asked for (or none) when the system has no more;
    // without placing threads the writers place their files themselves.
    // The placing threads first: the writers read their count.
    try {
        // An exception leaving the constructor would destroy running std::thread objects, which
        // terminates the program. Caught here, the threads already started stay in the vector and
        // the destructor joins them.
        placingThreads_.reserve(placingThreads);
        for (unsigned i = 0; i < placingThreads; ++i)
            placingThreads_.emplace_back([this] { PlaceFiles(); });
    } catch (...) {
    }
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
    // Take gives up only on an empty queue, so tasks still waiting are extracted before these
    // joins return.
    for (auto& thread : threads_) thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set only after the writers are joined, since they add to placing_ until then; set
        // earlier, it could let the placing threads leave with files still to come.
        writersDone_ = true;
    }
    placingReady_.notify_all();
    for (auto& thread : placingThreads_) thread.join();
}

bool WorkerPool::Busy() const {
    // With 4 writers and 2 placing threads the limit is 4 * 4 + 2 * 2 = 20 tasks. Without threads
    // it is 0, so the pool then counts as busy at once.
    return inFlight_ >= 4 * threads_.size() + 2 * placingThreads_.size();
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
    // With nothing in flight no thread would ever signal, and the wait below would not end.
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

template <typename Item>
bool WorkerPool::Take(std::deque<Item>& queue, std::condition_variable& ready, const bool& done,
                      Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready.wait(lock, [&] { return done || !queue.empty(); });
    // After the wait, an empty queue can only mean that done is set; items left at closing are
    // still handed out first.
    if (queue.empty()) return false;
    item = std::move(queue.front());
    queue.pop_front();
    return true;
}

void WorkerPool::Work() {
    zip_t* archive = nullptr;
    std::string openFailure;
    std::unique_ptr<EntryBuffers> buffers;
    try {
        buffers = std::make_unique<EntryBuffers>();
    } catch (...) {
        // A failure kept here stops the archive from being opened, so the missing buffers are
        // never dereferenced and each task this thread takes is answered with the text.
        openFailure = "out of memory";
    }
    for (;;) {
        EntryTask task;
        if (!Take(tasks_, taskReady_, closing_, task)) break;
        // The handle is opened at the first task and kept for later ones; a failed opening is
        // remembered, not tried again.
        if (archive == nullptr && openFailure.empty()) {
            int code = 0;
            archive = zip_open(zipPath_.c_str(), ZIP_RDONLY, &code);
            if (archive == nullptr)
                openFailure = "cannot open the archive again: " + ZipErrorText(code);
        }
        EntryResult result;
        result.task = std::move(task);
        bool handedOn = false;
        try {
            const EntryTask& current = result.task;
            result.failure =
                archive ? WriteEntry(archive, current, nullptr, *buffers, result.written)
                        : "cannot extract " + current.path + ": " + openFailure;
            // Only a replacing file is handed on, and only if placing threads exist. Otherwise it
            // is placed here and written is reset, which also skips the hand-over below.
            if (result.written && !(current.replacing && !placingThreads_.empty())) {
                result.failure = PlaceEntry(*result.written);
                result.written.reset();
            }
            if (result.written) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    placing_.push_back(std::move(result));
                }
                // The result has been moved away, so it must not be pushed again below. If
                // push_back throws, the flag is still false and the failure is reported from here.
                handedOn = true;
                placingReady_.notify_one();
            }
        } catch (...) {
            result.written.reset();
            result.failure = "cannot extract " + result.task.path + ": out of memory";
        }
        if (!handedOn) PushResult(std::move(result));
    }
    if (archive) zip_discard(archive);
}

void WorkerPool::PlaceFiles() {
    for (;;) {
        EntryResult result;
        if (!Take(placing_, placingReady_, writersDone_, result)) break;
        try {
            result.failure = PlaceEntry(*result.written);
        } catch (...) {
            result.failure = "cannot extract " + result.task.path + ": out of memory";
        }
        result.written.reset();
        PushResult(std::move(result));
    }
}

void WorkerPool::PushResult(EntryResult result) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(std::move(result));
    }
    resultReady_.notify_one();
}

}  // namespace unzip_library
