/*
 * Tests three ways of running work off the caller's thread. A SerialQueue runs closures one at a
 * time, in submission order, on its own named thread. parallelFor spreads a list of indices over a
 * number of workers, and a WorkerPool keeps its threads across forEach calls. Each index must run
 * once even when items throw, and exceptions from sync must reach the caller while those from
 * async work do not stop the queue. Nested and concurrent loops must complete, and pool threads
 * must give back per-thread JSON reading memory through a callback.
 */
#include "VellumtideCore/WorkQueue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "VellumtideCore/JsonLines.hpp"

namespace vt {
namespace {

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsNamedThread) {
    std::vector<int> seen;  // touched only on the queue thread
    std::string name;
    {
        SerialQueue queue("vt-test");
        for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
        // sync blocks until the closure has run on the queue thread and returns its result, so it
        // also waits for the hundred items queued before it.
        name = queue.sync([] {
            char buffer[16] = {};
            // Linux thread names fit in 16 bytes with the terminator, so this buffer holds the
            // whole name.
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
    // Nothing receives this exception; the syncs that follow show the queue still runs.
    queue.async([] { throw std::runtime_error("lost"); });
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("passed on"); }),
                 std::runtime_error);
    // A nested sync from the queue's own thread runs inline instead of waiting forever.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }) + 1; }), 8);
}

TEST(SerialQueue, WorkThatThrowsStillReachesItsCompletionEmpty) {
    std::vector<std::optional<int>> answers;  // written on the queue's thread, read after it is joined
    {
        SerialQueue queue("vt-test");
        // When the task throws, its completion still runs, with an empty optional instead of a
        // value.
        queue.async<int>([]() -> int { throw std::runtime_error("scan failed"); },
                         [&](std::optional<int> answer) { answers.push_back(answer); });
        queue.async<int>([] { return 5; }, [&](std::optional<int> answer) { answers.push_back(answer); });
    }
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt, 5}));
}

TEST(ParallelFor, VisitsEveryIndexOnceWhateverTheWorkerCount) {
    // Zero workers must still visit every index.
    for (std::size_t workers : {0u, 1u, 3u, 64u}) {
        std::vector<std::size_t> order = {4, 0, 3, 1, 2};
        std::vector<std::atomic<int>> visits(5);
        parallelFor(order, workers, [&](std::size_t i) {
            visits[i]++;
            // The throw must not stop the other items nor escape parallelFor, or the test itself
            // would fail.
            if (i == 3) throw std::runtime_error("one item fails");
        });
        for (auto& count : visits) EXPECT_EQ(count.load(), 1) << workers << " workers";
    }
    // An empty list calls nothing.
    parallelFor({}, 4, [](std::size_t) { FAIL(); });
}

TEST(WorkerPool, VisitsEveryIndexOnceInEveryLoopOnThreadsItKeeps) {
    for (std::size_t threads : {0u, 1u, 3u, 64u}) {
        WorkerPool pool(threads);
        std::mutex lock;
        std::set<std::thread::id> seen;  // every thread that ran an item, over all loops
        for (int loop = 0; loop < 20; ++loop) {
            std::vector<std::size_t> order(50);
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
            std::vector<std::atomic<int>> visits(order.size());
            pool.forEach(order, [&](std::size_t i) {
                visits[i]++;
                {
                    std::lock_guard guard(lock);
                    seen.insert(std::this_thread::get_id());
                }
                // Every seventh index throws, in every loop, without losing any other item.
                if (i % 7 == 0) throw std::runtime_error("one item fails");
            });
            for (auto& count : visits) ASSERT_EQ(count.load(), 1) << threads << " threads, loop " << loop;
        }
        // The same threads run every loop: no more than the pool holds, the caller included.
        EXPECT_LE(seen.size(), std::max<std::size_t>(threads, 1)) << threads << " threads";
        // An empty list runs nothing on a pool either.
        pool.forEach({}, [](std::size_t) { FAIL(); });
    }
}

TEST(WorkerPool, ALoopStartedInsideALoopRunsOnItsCaller) {
    WorkerPool pool(4);
    std::vector<std::size_t> outer = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<std::atomic<int>> visits(outer.size() * outer.size());
    pool.forEach(outer, [&](std::size_t i) {
        const std::thread::id caller = std::this_thread::get_id();
        pool.forEach(outer, [&](std::size_t j) {
            // Every inner item runs on the thread that runs the outer item.
            EXPECT_EQ(std::this_thread::get_id(), caller);
            visits[i * outer.size() + j]++;
        });
    });
    for (auto& count : visits) EXPECT_EQ(count.load(), 1);
}

TEST(WorkerPool, WorkersGiveBackTheirReadingMemoryBeforeALoopEnds) {
    constexpr std::size_t kThreads = 4;
    // The second argument is run by the pool on its threads; the second loop checks that worker
    // threads have already given back their memory.
    WorkerPool pool(kThreads, JsonLines::releaseIdleThreadMemory);
    // One line of over a megabyte, so parsing it grows each thread's parsers past their idle
    // capacity.
    const std::string longLine = JsonLines::padded('"' + std::string(1 << 20, 'a') + '"');
    std::vector<std::size_t> onePerThread(kThreads);

    // Every thread reads a long line: each item waits until all threads hold one, so that
    // no thread runs two.
    std::latch allReading(kThreads);
    pool.forEach(onePerThread, [&](std::size_t) {
        JsonLines::threadReadBuffer();
        EXPECT_FALSE(JsonLines::threadParser().parse(longLine).error());
        EXPECT_FALSE(JsonLines::threadInnerParser().parse(longLine).error());
        // Holds each item until all four are parsing, so each thread runs exactly one.
        allReading.arrive_and_wait();
    });

    struct Held {
        bool readBuffer;
        std::size_t parser, innerParser;
    };
    std::mutex lock;
    std::map<std::thread::id, Held> held;
    std::latch allLooking(kThreads);
    pool.forEach(onePerThread, [&](std::size_t) {
        {
            std::lock_guard guard(lock);
            held[std::this_thread::get_id()] = {JsonLines::threadHoldsReadBuffer(), JsonLines::threadParser().capacity(),
                                                JsonLines::threadInnerParser().capacity()};
        }
        allLooking.arrive_and_wait();
    });

    ASSERT_EQ(held.size(), kThreads);
    for (const auto& [thread, memory] : held) {
        // The calling thread also ran an item, but it still holds its memory until it is released
        // here.
        if (thread == std::this_thread::get_id()) {
            // The caller gives back its own when its owner's work is done.
            EXPECT_TRUE(memory.readBuffer);
            EXPECT_GT(memory.parser, JsonLines::kIdleParserCapacity);
            JsonLines::releaseIdleThreadMemory();
            continue;
        }
        EXPECT_FALSE(memory.readBuffer);
        EXPECT_LE(memory.parser, JsonLines::kIdleParserCapacity);
        EXPECT_LE(memory.innerParser, JsonLines::kIdleParserCapacity);
    }
}

TEST(WorkerPool, LoopsFromSeveralThreadsTakeTurns) {
    WorkerPool pool(3);
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    // Four threads call forEach on one pool at once; every increment from all of them must arrive.
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            std::vector<std::size_t> order(100);
            for (int loop = 0; loop < 10; ++loop) pool.forEach(order, [&](std::size_t) { total++; });
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(total.load(), 4 * 10 * 100);
}

}  // namespace
}  // namespace vt
