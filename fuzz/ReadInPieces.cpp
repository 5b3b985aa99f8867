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
    std::string what = difference(whole.finalize(name), other.finalize(name));
    const SessionState& a = whole.state();
    const SessionState& b = other.state();
    if (what.empty() && a.malformedLines != b.malformedLines) what = "malformed lines";
    if (what.empty() && a.usable() != b.usable()) what = "usable";
    if (what.empty() && whole.sessionId(name) != other.sessionId(name)) what = "session id";
    if (!what.empty()) fail("whole and " + how + ": " + what);
}

void expectSameThenFinished(LogReader& whole, LogReader& other, const std::string& name, const std::string& how) {
    expectSame(whole, other, name, how);
    whole.finish();
    other.finish();
    expectSame(whole, other, name, how + ", finished");
}

}  // namespace

void readWholeAndInPieces(ToolKind kind, std::string_view log) {
    const fs::path path = scratchFolder() / "log.jsonl";
    writeBytes(path, log, false);
    std::unique_ptr<LogReader> whole = readFile(kind, path);
    if (whole->state().bytesConsumed != log.size()) fail("whole: not every byte read");

    const uint64_t cuts = digest(log);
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
    expectSameThenFinished(*whole, *pieces,  path.string(),
                           "in pieces cut at " + std::to_string(first) + " and " + std::to_string(second));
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
    expectSameThenFinished(*whole, *unpacked, plain.string(), "compressed");

    writeBytes(packed, log, false);  // not zstd data, or damaged zstd data
    std::unique_ptr<LogReader> damaged = readFile(ToolKind::codex, packed);
    damaged->finish();
    (void)damaged->finalize(packed.string());
}

}  // namespace vt::fuzz
