// A long log read in ranges by several threads gives exactly what one read of it gives, on
// every real log (the readers' shared suite reads made-up logs in ranges of every length).
#include "VellumtideCore/LogReader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VellumtideCore/SessionState.hpp"
#include "core/LogReads.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Range lengths from a few lines down to a few bytes: that many ranges, and for a small
// log ranges shorter than most of its lines.
std::vector<uint64_t> rangeLengthsFor(uint64_t size) {
    std::vector<uint64_t> lengths;
    for (uint64_t ranges : {2, 3, 7, 64}) lengths.push_back(std::max<uint64_t>(1, (size + ranges - 1) / ranges));
    if (size <= 64 * 1024) lengths.push_back(61);
    return lengths;
}

TEST(RangedRead, EveryRealLogGivesWhatOneReadGives) {
    std::mt19937 random(21);
    for (const auto& [agent, kind] : {std::pair{"codex", ToolKind::codex}, std::pair{"claude", ToolKind::claudeCode}}) {
        if (!fs::is_directory(test::realLogFolder(agent))) GTEST_SKIP() << "no real " << agent << " logs";
        for (const fs::path& path : test::realLogs(agent))
            for (uint64_t length : rangeLengthsFor(fs::file_size(path)))
                test::expectSameAsOneRead(kind, path.string(), length, random);
    }
}

TEST(RangedRead, ThreadsFoldTheRangesInFileOrder) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    std::vector<fs::path> logs = test::realLogs("claude");
    const fs::path path = *std::max_element(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    const uint64_t size = fs::file_size(path);
    RangedRead read(LogReader::make(ToolKind::claudeCode), path.string(), size, std::max<uint64_t>(1, size / 200));
    std::atomic<std::size_t> next{0};
    std::atomic<int> finished{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < read.ranges();) {
                // Every other range from the end, so that ranges wait to be folded.
                const std::size_t range = i % 2 ? read.ranges() - 1 - i / 2 : i / 2;
                const RangedRead::Step step = read.read(range);
                finished += step == RangedRead::Step::finished;
                failed += step == RangedRead::Step::failed;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(failed, 0);
    const std::unique_ptr<LogReader> whole = test::readWhole(ToolKind::claudeCode, path.string());
    const std::unique_ptr<LogReader> ranged = read.takeReader();
    EXPECT_EQ(test::readerDifference(*whole, *ranged, path.string()), "");
    EXPECT_EQ(test::readingDifference(whole->state(), ranged->state()), "");
}

TEST(RangedRead, ALogThatCannotBeOpenedFailsOnceAndIsReadNoFurther) {
    test::TempFolder folder;
    RangedRead read(LogReader::make(ToolKind::claudeCode), (folder / "gone.jsonl").string(), 1000, 100);
    ASSERT_EQ(read.ranges(), 10u);
    EXPECT_EQ(read.read(3), RangedRead::Step::failed);
    EXPECT_EQ(read.failure(), "No such file or directory");
    for (std::size_t range = 0; range < read.ranges(); ++range) EXPECT_EQ(read.read(range), RangedRead::Step::going);
}

}  // namespace
}  // namespace vt
