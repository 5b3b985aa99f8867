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

void parallelFor(const std::vector<std::size_t>& order, std::size_t workers,
                 const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
            try {
                body(order[i]);
            } catch (...) {
                // The item yields nothing; the other items still run.
            }
        }
    };
    const std::size_t helpers = std::min(std::max<std::size_t>(workers, 1), order.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(drain);
    drain();
    for (std::thread& thread : threads) thread.join();
}

std::size_t hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace vt
