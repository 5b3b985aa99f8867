// The two threading tools of the scan engine: a serial queue (one named thread that runs
// submitted work in order) and a parallel loop over indexes for the cold-file workers.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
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

// Calls `body(index)` for every index of `order`, spread over up to `workers` threads
// (the calling thread among them), handing out the indexes in the given order. Returns
// when every call has finished. An exception thrown by one call is swallowed and the
// loop goes on.
void parallelFor(const std::vector<std::size_t>& order, std::size_t workers,
                 const std::function<void(std::size_t)>& body);

// The number of threads worth running in parallel on this machine (at least 1).
std::size_t hardwareThreads();

}  // namespace vt
