#include "VellumtideCore/WorkQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vt {

struct SerialQueue::Impl {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> pending;
    bool stopping = false;
    std::thread thread;

    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] { return stopping || !pending.empty(); });
                if (pending.empty()) return;  // stopping, and everything submitted is done
                work = std::move(pending.front());
                pending.pop_front();
            }
            try {
                work();
            } catch (...) {
                // A failing item must not take the queue, and every later item, down.
            }
        }
    }
};

SerialQueue::SerialQueue(const char* threadName) : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    pthread_setname_np(impl_->thread.native_handle(), threadName);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    if (isCurrent()) {
        // Destroyed by its own work: the thread still has to return through `run`, so it
        // keeps its state, which is left behind on purpose.
        impl_->thread.detach();
        impl_.release();
    } else {
        impl_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard guard(impl_->lock);
        impl_->pending.push_back(std::move(work));
    }
    impl_->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == impl_->thread.get_id(); }

namespace {

// Runs the items of `order` that no other thread took yet.
void drain(const std::vector<std::size_t>& order, const std::function<void(std::size_t)>& body,
           std::atomic<std::size_t>& next) {
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
        try {
            body(order[i]);
        } catch (...) {
            // The item yields nothing; the other items still run.
        }
    }
}

thread_local bool tInsideLoop = false;  // the thread runs an item of a WorkerPool loop

}  // namespace

// A loop is open while its caller drains it. A worker joins an open loop under the lock,
// counted in `busy`; the caller closes the loop under the lock and then waits until no
// worker is busy, so that no worker can touch the loop's items after forEach returned.
struct WorkerPool::Impl {
    std::mutex loops;  // one loop at a time
    std::mutex lock;   // guards what follows
    std::condition_variable wake, idle;
    const std::vector<std::size_t>* order = nullptr;  // of the open loop; none between loops
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    uint64_t loop = 0;  // counts the loops opened
    std::size_t busy = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::function<void()> afterLoop;

    void run() {
        tInsideLoop = true;
        uint64_t joined = 0;
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return stopping || (order && loop != joined); });
            if (stopping) return;
            joined = loop;
            ++busy;
            const auto* items = order;
            const auto* work = body;
            guard.unlock();
            drain(*items, *work, next);
            finishLoop();
            guard.lock();
            if (--busy == 0) idle.notify_all();
        }
    }

    void finishLoop() const {
        if (!afterLoop) return;
        try {
            afterLoop();
        } catch (...) {
            // What could not be given back is given back after the next loop.
        }
    }
};

WorkerPool::WorkerPool(std::size_t threads, std::function<void()> afterLoop)
    : threads_(std::max<std::size_t>(threads, 1)), impl_(std::make_unique<Impl>()) {
    impl_->afterLoop = std::move(afterLoop);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    for (std::thread& worker : impl_->workers) worker.join();
}

void WorkerPool::forEach(const std::vector<std::size_t>& order, const std::function<void(std::size_t)>& body) {
    if (tInsideLoop || threads_ == 1 || order.size() <= 1) {
        std::atomic<std::size_t> next{0};
        drain(order, body, next);
        return;
    }
    std::lock_guard oneLoop(impl_->loops);
    {
        std::lock_guard guard(impl_->lock);
        // Started by the first loop: an engine that never scans in parallel costs no threads.
        while (impl_->workers.size() + 1 < threads_) {
            impl_->workers.emplace_back([impl = impl_.get()] { impl->run(); });
            pthread_setname_np(impl_->workers.back().native_handle(), "vt-worker");
        }
        impl_->order = &order;
        impl_->body = &body;
        impl_->next = 0;
        ++impl_->loop;
    }
    impl_->wake.notify_all();
    tInsideLoop = true;
    drain(order, body, impl_->next);
    tInsideLoop = false;
    std::unique_lock guard(impl_->lock);
    impl_->order = nullptr;
    impl_->body = nullptr;
    impl_->idle.wait(guard, [&] { return impl_->busy == 0; });
}

void parallelFor(const std::vector<std::size_t>& order, std::size_t workers,
                 const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    auto work = [&] { drain(order, body, next); };
    const std::size_t helpers = std::min(std::max<std::size_t>(workers, 1), order.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
}

std::size_t hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace vt
