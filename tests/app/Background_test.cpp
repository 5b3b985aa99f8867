// Work handed off the main thread: its result comes back on the main thread, as none when
// the work threw, and not at all once the object it was for is gone; a lane keeps order
// and finishes what it was given before it goes.
#include "VellumtideApp/state/Background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QThread>

#include "app/QtApp.hpp"

using namespace vt;

TEST(Background, ResultsComeBackOnTheMainThreadWhileTheirObjectLives) {
    test::qtApp();
    auto context = std::make_unique<QObject>();
    std::vector<std::optional<int>> answers;
    std::vector<bool> onMainThread;
    const std::function<void(std::optional<int>)> keep = [&](std::optional<int> answer) {
        answers.push_back(answer);
        onMainThread.push_back(QThread::currentThread() == context->thread());
    };
    Background::Lane lane;
    Background::run<int>(lane.runner(), [] { return 5; }, context.get(), keep);
    Background::run<int>(lane.runner(), []() -> int { throw std::runtime_error("failed"); }, context.get(), keep);
    lane.waitForQueued();
    test::drainEvents();
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{5, std::nullopt})) << "a failure still gets its answer";
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));

    // A thread of its own hands a result back just before the object goes.
    const auto late = Background::backOn<std::optional<int>>(context.get(), keep);
    std::thread([&] { late(7); }).join();
    context.reset();
    test::drainEvents();
    EXPECT_EQ(answers.size(), 2u);
}

TEST(BackgroundLane, RunsJobsOneAtATimeInOrderAndFinishesThemBeforeItGoes) {
    std::vector<int> order;  // written on the lane, read once it is gone
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        Background::Lane lane;
        const Background::Runner run = lane.runner();
        for (int i = 0; i < 40; ++i)
            run([&, i] {
                if (running++ > 0) overlapped = true;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                order.push_back(i);
                --running;
            });
    }
    std::vector<int> given(40);
    std::iota(given.begin(), given.end(), 0);
    EXPECT_EQ(order, given);
    EXPECT_FALSE(overlapped);
}
