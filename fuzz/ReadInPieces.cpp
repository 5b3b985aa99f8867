#include "ReadInPieces.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <zstd.h>

#include "FuzzSupport.hpp"
#include "VellumtideCore/LogReader.hpp"

namespace vt::fuzz {

namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& path, std::string_view bytes, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) fail("cannot write " + path.string());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) fail("cannot write " + path.string());
        bytes.remove_prefix(std::size_t(n));
    }
    ::close(fd);
}

std::unique_ptr<LogReader> readFile(ToolKind kind, const fs::path& path) {
    std::unique_ptr<LogReader> reader = LogReader::make(kind);
    reader->update(path.string());
    return reader;
}

// Stops when the two readers hold different sessions; `name` is the path both sessions are
// finalized under and `how` says how the second reader was fed.
void expectSame(const LogReader& whole, const LogReader& other, const std::string& name, const std::string& how) {
    if (const std::string what = test::readerDifference(whole, other, name); !what.empty())
        fail("whole and " + how + ": " + what);
}

// The whole log was read from `name`, the other reader's from `otherPath`.
void expectSameThenFinished(LogReader& whole, LogReader& other, const std::string& otherPath, const std::string& name,
                            const std::string& how) {
    expectSame(whole, other, name, how);
    std::unique_ptr<LogReader> finishedWhole = whole.copy();
    finishedWhole->finish(name);
    other.finish(otherPath);
    expectSame(*finishedWhole, other, name, how + ", finished");
}

// The log read from its start in ranges, as the engine reads a long log on several
// threads. The ranges are decoded last first, so that none is folded until the first is.
std::unique_ptr<LogReader> readInRanges(ToolKind kind, const fs::path& path, uint64_t size, uint64_t rangeBytes) {
    RangedRead read(LogReader::make(kind), path.string(), size, rangeBytes);
    for (std::size_t range = read.ranges(); range-- > 0;) {
        const RangedRead::Step step = read.read(range);
        if (step == RangedRead::Step::failed) fail("in ranges: " + read.failure());
        if (step == RangedRead::Step::finished) {
            if (range != 0) fail("in ranges: finished before the first range was read");
            return read.takeReader();
        }
    }
    fail("in ranges: the read never finished");
}

}  // namespace

void readWholeAndInPieces(ToolKind kind, std::string_view log) {
    const fs::path path = scratchFolder() / "log.jsonl";
    writeBytes(path, log, false);
    std::unique_ptr<LogReader> whole = readFile(kind, path);
    if (whole->state().bytesConsumed != log.size()) fail("whole: not every byte read");

    const uint64_t cuts = digest(log);
    // A range length for a read of `size` bytes: at most about a thousand ranges, so that a
    // seed of megabytes stays quick.
    const auto rangeLength = [cuts](uint64_t size) { return std::max<uint64_t>(1 + (cuts >> 16) % size, size / 1024); };
    if (!log.empty()) {
        const uint64_t rangeBytes = rangeLength(log.size());
        std::unique_ptr<LogReader> ranges = readInRanges(kind, path, log.size(), rangeBytes);
        if (ranges->state().bytesConsumed != log.size()) fail("in ranges: not every byte read");
        expectSameThenFinished(*whole, *ranges, path.string(), path.string(),
                               "in ranges of " + std::to_string(rangeBytes) + " bytes");
    }

    std::size_t first = std::size_t(cuts % (log.size() + 1));
    std::size_t second = std::size_t((cuts >> 32) % (log.size() + 1));
    if (first > second) std::swap(first, second);
    std::unique_ptr<LogReader> pieces = LogReader::make(kind);
    writeBytes(path, log.substr(0, first), false);
    pieces->update(path.string());
    writeBytes(path, log.substr(first, second - first), true);
    pieces->update(path.string());
    writeBytes(path, log.substr(second), true);
    pieces->update(path.string());
    if (pieces->state().bytesConsumed != log.size()) fail("in pieces: not every byte read");
    const std::string cutAt = " cut at " + std::to_string(first) + " and " + std::to_string(second);
    expectSameThenFinished(*whole, *pieces, path.string(), path.string(), "in pieces" + cutAt);

    // The same pieces as the engine reads a log the agent goes on writing: the file holds
    // every byte already, and each read stops where a look at the log found its end; the
    // first read in ranges, as the first read of a long log is.
    std::unique_ptr<LogReader> looks =
        first > 0 ? readInRanges(kind, path, first, rangeLength(first)) : LogReader::make(kind);
    for (const std::size_t end : {first, second, log.size()}) {
        looks->update(path.string(), end);
        if (looks->state().bytesConsumed != end) fail("up to looks: not read to " + std::to_string(end));
    }
    expectSameThenFinished(*whole, *looks, path.string(), path.string(), "up to looks" + cutAt);
}

void readCompressed(std::string_view log) {
    const fs::path plain = scratchFolder() / "rollout.jsonl";
    const fs::path packed = scratchFolder() / "rollout.jsonl.zst";
    writeBytes(plain, log, false);
    std::string compressed(ZSTD_compressBound(log.size()), '\0');
    const std::size_t size = ZSTD_compress(compressed.data(), compressed.size(), log.data(), log.size(), 1);
    if (ZSTD_isError(size)) fail("cannot compress");
    writeBytes(packed, std::string_view(compressed).substr(0, size), false);
    std::unique_ptr<LogReader> whole = readFile(ToolKind::codex, plain);
    std::unique_ptr<LogReader> unpacked = readFile(ToolKind::codex, packed);
    expectSameThenFinished(*whole, *unpacked, packed.string(), plain.string(), "compressed");

    writeBytes(packed, log, false);  // not zstd data, or damaged zstd data
    std::unique_ptr<LogReader> damaged = readFile(ToolKind::codex, packed);
    damaged->finish(packed.string());
    (void)damaged->finalize(packed.string());
}

}  // namespace vt::fuzz
