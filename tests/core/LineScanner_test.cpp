/*
 * Tests LineScanner::scan, which splits a chunk at line feeds and passes each complete line to a
 * callback. Bytes after the last line feed are kept in a pending string, which is put in front of
 * the next chunk. It also tests contains, a byte substring search.
 */
#include "VellumtideCore/LineScanner.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using vt::LineScanner::contains;
using vt::LineScanner::scan;

namespace {
// Runs one scan and collects the lines handed to the callback, while updating the caller's pending
// string.
std::vector<std::string> scanAll(std::string chunk, std::string& pending) {
    std::vector<std::string> lines;
    scan(chunk, pending, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

struct ScanCase {
    std::string pending, chunk;
    std::vector<std::string> lines;
    std::string pendingAfter;
};
}  // namespace

TEST(LineScanner, SplitsChunksAndCarriesTheUnterminatedEnd) {
    // Only a line feed ends a line. One carriage return just before it is dropped, and any other
    // carriage return stays. As the last case shows, a "\r" carried in pending is still dropped
    // once its "\n" arrives in the next chunk.
    const std::vector<ScanCase> cases = {
        {"", "a\nb\n", {"a", "b"}, ""},
        {"", "a\nb", {"a"}, "b"},
        {"b", "c\nd", {"bc"}, "d"},
        {"b", "cde", {}, "bcde"},
        {"b", "", {}, "b"},
        {"", "", {}, ""},
        {"", "\n\n", {"", ""}, ""},
        {"", "x\r\n", {"x"}, ""},
        {"", "x\r\r\n", {"x\r"}, ""},
        {"", "\r\n", {""}, ""},
        {"", "a\rb\n", {"a\rb"}, ""},
        {"x\r", "\ny\n", {"x", "y"}, ""},
    };
    for (const auto& c : cases) {
        std::string pending = c.pending;
        EXPECT_EQ(scanAll(c.chunk, pending), c.lines) << "pending '" << c.pending << "' chunk '" << c.chunk << "'";
        EXPECT_EQ(pending, c.pendingAfter);
    }
}

TEST(LineScanner, AFailingConsumerStopsTheScan) {
    std::string pending;
    int seen = 0;
    EXPECT_THROW(scan("a\nb\nc", pending,
                      [&](std::string_view) {
                          // Throws on the first line, so "b" must never reach the callback.
                          if (++seen == 1) throw std::runtime_error("stop");
                      }),
                 std::runtime_error);
    EXPECT_EQ(seen, 1);
    // The scan stopped before the unterminated "c", so it is not carried over in pending.
    EXPECT_EQ(pending, "");
}

TEST(LineScanner, ContainsIsAPlainByteSearch) {
    // An empty needle is never found, not even in an empty text.
    EXPECT_FALSE(contains("", ""));
    EXPECT_FALSE(contains("abc", ""));
    EXPECT_TRUE(contains("abc", "abc"));
    EXPECT_FALSE(contains("ab", "abc"));
    EXPECT_TRUE(contains("xxabc", "abc"));
    // Bytes are compared as they are, so case matters.
    EXPECT_FALSE(contains("ABC", "abc"));
}
