// The threading tools of the scan engine: a serial queue (one named thread that runs
// submitted work in order), a pool of worker threads kept for parallel loops, and a
// parallel loop on threads of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace vt {

// One thread that runs submitted work, one item at a time, in submission order.
// Destruction finishes the work already submitted and joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(const char* threadName);  // at most 15 characters on Linux
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work` and returns at once. An exception thrown by `work` is swallowed.
    void async(std::function<void()> work);

    // Queues `work` and returns at once; `done` then runs on the queue's thread with what
    // `work` returned, or with nothing when it threw, so that whoever waits for the answer
    // always gets one.
    template <typename Result>
    void async(std::function<Result()> work, std::function<void(std::optional<Result>)> done) {
        async([work = std::move(work), done = std::move(done)] {
            std::optional<Result> result;
            try {
                result = work();
            } catch (...) {
                // The caller learns of the failure through the empty result.
            }
            if (done) done(std::move(result));
        });
    }

    // Runs `work` on the queue and returns its result (or rethrows its exception) to the
    // waiting caller. Called from the queue's own thread it runs inline, since waiting
    // for itself would never end.
    template <typename Work>
    auto sync(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if (isCurrent()) return work();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        async([task] { (*task)(); });
        return result.get();
    }

    bool isCurrent() const;  // true on the queue's own thread

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Threads that run the items of parallel loops, started by the first loop and kept until
// the pool goes, so that threads are not started again for every loop. What a worker makes
// for itself during a loop (thread-local read buffers and parsers) would then be held for
// as long as the pool lives: `afterLoop` gives it back.
class WorkerPool {
public:
    // `threads` counts the thread that calls forEach, which works too (at least 1). Each
    // worker calls `afterLoop` (when given) once it has run its last item of a loop, before
    // forEach returns; the calling thread does not, as its owner knows when its own work
    // is done.
    explicit WorkerPool(std::size_t threads, std::function<void()> afterLoop = {});
    ~WorkerPool();  // joins the workers
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t threads() const { return threads_; }

    // Calls `body(index)` for every index of `order`, on the calling thread and the
    // workers, handing out the indexes in the given order. Returns when every call has
    // finished. An exception thrown by one call is swallowed and the loop goes on. One
    // loop runs at a time; a loop started from inside a loop's body runs on the calling
    // thread alone.
    void forEach(const std::vector<std::size_t>& order, const std::function<void(std::size_t)>& body);

private:
    struct Impl;
    const std::size_t threads_;
    std::unique_ptr<Impl> impl_;
};

// Calls `body(index)` for every index of `order`, spread over up to `workers` threads
// (the calling thread among them), handing out the indexes in the given order. Returns
// when every call has finished. An exception thrown by one call is swallowed and the
// loop goes on. The threads are started for the call: for loops whose items make nothing
// worth keeping per thread.
void parallelFor(const std::vector<std::size_t>& order, std::size_t workers,
                 const std::function<void(std::size_t)>& body);

// The number of threads worth running in parallel on this machine (at least 1).
std::size_t hardwareThreads();

}  // namespace vt
