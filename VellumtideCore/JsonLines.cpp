#include "VellumtideCore/JsonLines.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>

namespace vt::JsonLines {

namespace {
// How a log is opened: read-only, never waiting.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), kOpenFlags)) {
    // Only a regular file is a log: a FIFO would block the reader (opening it does not,
    // with O_NONBLOCK) and a device such as /dev/zero would never end.
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string openFailure(const std::string& path) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) return std::generic_category().message(errno);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    // Opened now: whatever kept the reader out has passed.
    return regular ? "the log could not be opened" : "not a regular file";
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);  // a failure to close changes nothing we read
}

uint64_t ReadOnlyFile::size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && info.st_size > 0 ? uint64_t(info.st_size) : 0;
}

std::size_t ReadOnlyFile::readAt(char* buffer, std::size_t size, uint64_t offset) const {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_, buffer + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

void noteIdentity(const ReadOnlyFile& file, uint64_t readEnd, Files::Identity& identity) {
    const uint64_t head = std::min(readEnd, Files::Identity::kHeadBytes);
    if (identity.inode == 0 || identity.headLength < head) {
        if (const std::optional<Files::Identity> read = file.identity(head, readEnd)) identity = *read;
    } else if (identity.readEnd != readEnd) {
        file.noteReadEnd(readEnd, identity);
    }
}

std::string bytesAt(const ReadOnlyFile& file, uint64_t offset, uint64_t length) {
    std::string bytes;
    bytes.reserve(std::size_t(length) + LineScanner::kSpareBytes);
    bytes.resize(std::size_t(length));
    bytes.resize(file.readAt(bytes.data(), bytes.size(), offset));
    return bytes;
}

bool isFileRead(const ReadOnlyFile& file, const SessionState& state) {
    const std::optional<Files::Identity> now = file.identity(0);
    return now && now->device == state.identity.device && now->inode == state.identity.inode;
}

std::string takeUnfinishedLine(const std::string& path, SessionState& state) {
    const uint64_t length = std::exchange(state.partialLength, 0);
    if (length == 0) return {};
    const ReadOnlyFile file(path);
    if (!isFileRead(file, state)) return {};
    return bytesAt(file, state.bytesConsumed - length, length);
}

namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// The memory of freed read buffers that still bears their huge-page advice. Withdrawing it
// at each free would cost every scan two changes of the process's mappings per buffer;
// kept here, it is withdrawn only where the free pages are returned.
struct FreedAdvice {
    std::mutex lock;
    std::set<std::pair<char*, std::size_t>> stretches;
};

FreedAdvice& freedAdvice() {
    static FreedAdvice advice;
    return advice;
}
}  // namespace

ReadBuffer::ReadBuffer(std::size_t bytes)
    : capacity_(std::max(bytes, simdjson::SIMDJSON_PADDING + 1) - simdjson::SIMDJSON_PADDING) {
    const std::size_t size = capacity_ + simdjson::SIMDJSON_PADDING;
    if (size >= kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        bytes_ = {static_cast<char*>(std::aligned_alloc(kHugePage, rounded)), Free{rounded}};
        if (bytes_) ::madvise(bytes_.get(), rounded, MADV_HUGEPAGE);  // a hint: refused, small pages do
    } else {
        bytes_.reset(static_cast<char*>(std::malloc(size)));
    }
    if (!bytes_) throw std::bad_alloc();
    std::memset(bytes_.get() + capacity_, 0, simdjson::SIMDJSON_PADDING);
}

void ReadBuffer::Free::operator()(char* bytes) const {
    if (bytes && advisedBytes) {
        FreedAdvice& freed = freedAdvice();
        const std::lock_guard hold(freed.lock);
        freed.stretches.emplace(bytes, advisedBytes);
    }
    std::free(bytes);
}

void withdrawHugePageAdviceOfFreedBuffers() {
    FreedAdvice& freed = freedAdvice();
    const std::lock_guard hold(freed.lock);
    for (const auto& [at, bytes] : freed.stretches) ::madvise(at, bytes, MADV_NOHUGEPAGE);
    freed.stretches.clear();
}

simdjson::simdjson_result<simdjson::dom::element> LineParser::parse(std::string_view line) {
    return parser_.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false);
}

std::string padded(std::string_view text) {
    std::string copy;
    LineScanner::appendKeepingSpare(copy, text);
    return copy;
}

namespace {

// Frees the parser's memory when a long text has grown it beyond `capacity` bytes.
void shrink(simdjson::dom::parser& parser, std::size_t capacity) {
    if (parser.capacity() > capacity) parser = simdjson::dom::parser();
}

std::unique_ptr<ReadBuffer>& threadReadBufferSlot() {
    thread_local std::unique_ptr<ReadBuffer> buffer;
    return buffer;
}

}  // namespace

void LineParser::shrinkTo(std::size_t capacity) { shrink(parser_, capacity); }

ReadBuffer& threadReadBuffer() {
    std::unique_ptr<ReadBuffer>& buffer = threadReadBufferSlot();
    if (!buffer) buffer = std::make_unique<ReadBuffer>(kChunkSize);
    return *buffer;
}

LineParser& threadParser() {
    thread_local LineParser parser;
    return parser;
}

simdjson::dom::parser& threadInnerParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

bool threadHoldsReadBuffer() { return threadReadBufferSlot() != nullptr; }

void releaseThreadMemory() {
    // Lines up to one chunk long keep their parser memory; a longer one is rare.
    threadParser().shrinkTo(kChunkSize);
    shrink(threadInnerParser(), kChunkSize);
}

void shrinkIdleParsers() {
    threadParser().shrinkTo(kIdleParserCapacity);
    shrink(threadInnerParser(), kIdleParserCapacity);
}

void releaseIdleThreadMemory() {
    threadReadBufferSlot().reset();
    shrinkIdleParsers();
}

std::optional<uint64_t> findLineFeed(const ReadOnlyFile& file, ReadBuffer& buffer, uint64_t from, uint64_t to) {
    // The line feed sought mostly ends an ordinary line: a small read finds it.
    std::size_t step = 64 * 1024;
    while (from < to) {
        const std::size_t wanted = std::size_t(std::min<uint64_t>(std::min(step, buffer.capacity()), to - from));
        const std::size_t got = file.readAt(buffer.data(), wanted, from);
        if (got == 0) return std::nullopt;
        if (const void* lineFeed = std::memchr(buffer.data(), '\n', got))
            return from + uint64_t(static_cast<const char*>(lineFeed) - buffer.data());
        from += got;
        step = buffer.capacity();
    }
    return std::nullopt;
}

void takeEndOfRead(DecodedRange& range, SessionState& state) {
    if (range.tail > 0) state.partialLength = range.tail;
    if (range.identity) state.identity = *range.identity;
    if (range.endOfRead) state.bytesConsumed = *range.endOfRead;
    if (range.endOfRead && range.endDigest) {
        state.identity.readEnd = *range.endOfRead;
        state.identity.endDigest = *range.endDigest;
    }
}

std::optional<int64_t> countOf(simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64: return value.get_int64().value_unsafe();
        case simdjson::dom::element_type::DOUBLE: {
            const double number = value.get_double().value_unsafe();
            constexpr double kLimit = 9223372036854775808.0;  // 2^63
            if (!std::isfinite(number) || number >= kLimit || number < -kLimit) return std::nullopt;
            return static_cast<int64_t>(number);
        }
        default: return std::nullopt;  // UINT64 only holds numbers above the int64 range
    }
}

std::optional<int64_t> tokenCountOf(simdjson::dom::element value) {
    const std::optional<int64_t> count = countOf(value);
    return count && *count >= 0 ? count : std::nullopt;
}

}  // namespace vt::JsonLines
