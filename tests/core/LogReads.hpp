// Reading a log whole and in ranges through a LogReader, and comparing what two reads give,
// for the tests that hold a ranged or piecewise read against one read of the whole log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "VellumtideCore/LogReader.hpp"
#include "VellumtideCore/SessionState.hpp"
#include "core/SessionDifference.hpp"

namespace vt::test {

inline std::unique_ptr<LogReader> readWhole(ToolKind kind, const std::string& path) {
    std::unique_ptr<LogReader> reader = LogReader::make(kind);
    reader->update(path);
    return reader;
}

// Reads the whole log in ranges of `rangeBytes`, decoding them from one thread in a shuffled
// order; the read must finish exactly with the last range folded.
inline std::unique_ptr<LogReader> readInRanges(ToolKind kind, const std::string& path, uint64_t rangeBytes,
                                               std::mt19937& random) {
    RangedRead read(LogReader::make(kind), path, std::filesystem::file_size(path), rangeBytes);
    std::vector<std::size_t> order(read.ranges());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::shuffle(order.begin(), order.end(), random);
    int finished = 0;
    for (std::size_t range : order) {
        const RangedRead::Step step = read.read(range);
        EXPECT_NE(step, RangedRead::Step::failed) << read.failure();
        finished += step == RangedRead::Step::finished;
    }
    EXPECT_EQ(finished, 1);
    return read.takeReader();
}

// What the engine keeps of a read besides the session: how far it read, the unterminated
// line, and which file it was.
inline std::string readingDifference(const SessionState& a, const SessionState& b) {
    if (a.bytesConsumed != b.bytesConsumed) return "bytes read";
    if (a.partialLength != b.partialLength) return "unterminated line";
    if (a.identity != b.identity) return "identity";
    return {};
}

// Two reads of one log against each other, before and after the unterminated last line is
// applied; both readers are finished afterwards.
inline void expectSameReads(LogReader& whole, LogReader& other, const std::string& path) {
    ASSERT_EQ(readerDifference(whole, other, path), "");
    ASSERT_EQ(readingDifference(whole.state(), other.state()), "");
    whole.finish(path);
    other.finish(path);
    ASSERT_EQ(readerDifference(whole, other, path), "") << "finished";
}

// The ranged read against one read of the whole log.
inline void expectSameAsOneRead(ToolKind kind, const std::string& path, uint64_t rangeBytes, std::mt19937& random) {
    SCOPED_TRACE(path + " in ranges of " + std::to_string(rangeBytes) + " bytes");
    const std::unique_ptr<LogReader> whole = readWhole(kind, path);
    const std::unique_ptr<LogReader> ranged = readInRanges(kind, path, rangeBytes, random);
    ASSERT_TRUE(ranged);
    expectSameReads(*whole, *ranged, path);
}

}  // namespace vt::test
