#include "VellumtideCore/WorkQueue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt {
namespace {

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsNamedThread) {
    std::vector<int> seen;  // touched only on the queue thread
    std::string name;
    {
        SerialQueue queue("vt-test");
        for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
        name = queue.sync([] {
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            return std::string(buffer);
        });
        for (int i = 100; i < 200; ++i) queue.async([&seen, i] { seen.push_back(i); });
    }  // destruction finishes the queued work
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(name, "vt-test");
}

TEST(SerialQueue, SyncPassesResultsAndExceptionsAndSurvivesFailingWork) {
    SerialQueue queue("vt-test");
    queue.async([] { throw std::runtime_error("lost"); });
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("passed on"); }),
                 std::runtime_error);
    // A nested sync from the queue's own thread runs inline instead of waiting forever.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }) + 1; }), 8);
}

TEST(ParallelFor, VisitsEveryIndexOnceWhateverTheWorkerCount) {
    for (std::size_t workers : {0u, 1u, 3u, 64u}) {
        std::vector<std::size_t> order = {4, 0, 3, 1, 2};
        std::vector<std::atomic<int>> visits(5);
        parallelFor(order, workers, [&](std::size_t i) {
            visits[i]++;
            if (i == 3) throw std::runtime_error("one item fails");
        });
        for (auto& count : visits) EXPECT_EQ(count.load(), 1) << workers << " workers";
    }
    parallelFor({}, 4, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace vt
