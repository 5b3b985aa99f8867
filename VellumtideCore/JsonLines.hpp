// The reading machinery the log readers share: a log file read at offsets, a read buffer
// with simdjson's padding after it, a line parser that parses the lines inside that
// buffer where they lie, reading members and counts out of parsed objects, and reading a
// long log in ranges on several threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/LineScanner.hpp"
#include "VellumtideCore/SessionState.hpp"

namespace vt::JsonLines {

// The read buffer of a reader: 4 MiB, simdjson's padding included.
inline constexpr std::size_t kChunkSize = 4 * 1024 * 1024;

// A regular file opened read-only, never waiting to open; anything else is not opened.
// Closed when the object goes away.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The size now; 0 when it cannot be told.
    uint64_t size() const;
    // Which file this is, with digests of its first `headLength` bytes and of the bytes
    // before `readEnd` (see Files::Identity).
    std::optional<Files::Identity> identity(uint64_t headLength, uint64_t readEnd = 0) const {
        return Files::identity(fd_, headLength, readEnd);
    }
    // Moves the identity's end digest to a read that stopped at `readEnd`; false when it
    // cannot be read.
    bool noteReadEnd(uint64_t readEnd, Files::Identity& identity) const {
        return Files::noteReadEnd(fd_, readEnd, identity);
    }
    // Fills up to `size` bytes from `offset`; fewer only at the end of the file, or when a
    // read fails, which ends the reading there like the end of the file.
    std::size_t readAt(char* buffer, std::size_t size, uint64_t offset) const;

private:
    int fd_;
};

// Why `path` does not open as a ReadOnlyFile, in the system's words ("Permission denied"):
// asked of the system again after a reader could not open it, as readers keep only that.
std::string openFailure(const std::string& path);

// Keeps in `identity` which file a parse state has read, after a read up to `readEnd`: set
// by the first read, its head digest widened with each read until it covers the file's
// first kHeadBytes, and its end digest moved to where each read stopped.
void noteIdentity(const ReadOnlyFile& file, uint64_t readEnd, Files::Identity& identity);

// A read buffer with simdjson's padding after it, so that lines inside it parse in place:
// `bytes` in all, the padding among them. Its memory is asked for in huge pages where the
// system gives them: a fresh 4 MiB buffer is otherwise a thousand page faults.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t bytes);

    char* data() const { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    struct Free {
        std::size_t advisedBytes;  // from `bytes` on, advised to be backed by huge pages; value-initialized: 0
        void operator()(char* bytes) const;
    };
    std::size_t capacity_;
    std::unique_ptr<char[], Free> bytes_;
};

// Withdraws the huge-page advice of the read buffers freed since it was last withdrawn.
// The advice outlives a buffer, and the allocator hands its memory to small objects: the
// kernel's background collapsing then makes whole 2 MiB pages around a few of them, even
// after the allocator returned the pages between. Called before the free pages are
// returned, so that they stay returned; a buffer made later advises its own memory again.
void withdrawHugePageAdviceOfFreedBuffers();

// Reads the file from `offset` one buffer at a time, at most `limit` bytes, and calls
// `consume(chunk)` with each buffer's bytes. Stops early where a read comes back empty.
// Returns the bytes read.
template <typename Consume>
uint64_t readChunks(const ReadOnlyFile& file, ReadBuffer& buffer, uint64_t offset, uint64_t limit, Consume&& consume) {
    uint64_t done = 0;
    while (done < limit) {
        const std::size_t wanted = std::size_t(std::min<uint64_t>(buffer.capacity(), limit - done));
        const std::size_t got = file.readAt(buffer.data(), wanted, offset + done);
        if (got == 0) break;
        consume(std::string_view(buffer.data(), got));
        done += got;
    }
    return done;
}

// How many of a file's first `end` bytes lie from `offset` on.
inline uint64_t bytesUpTo(uint64_t end, uint64_t offset) { return end > offset ? end - offset : 0; }

// The `length` bytes of the file at `offset`, with room after them to parse them in place;
// fewer when the file has fewer now.
std::string bytesAt(const ReadOnlyFile& file, uint64_t offset, uint64_t length);

// As readChunks, and calls `consume(line)` for every line that ends in the bytes read. The
// last `partial` bytes before `offset` begin a line whose line feed had not been read: the
// line is read again from the file once its line feed comes, rather than kept in memory
// meanwhile (a line still being written can be hundreds of megabytes). Leaves in `partial`
// the length of the unterminated end of the bytes read.
template <typename Consume>
uint64_t scanLines(const ReadOnlyFile& file, ReadBuffer& buffer, uint64_t offset, uint64_t limit, uint64_t& partial,
                   Consume&& consume) {
    uint64_t at = offset;  // where the chunk starts in the file
    return readChunks(file, buffer, offset, limit, [&](std::string_view chunk) {
        std::size_t start = 0;
        if (partial > 0) {
            const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
            if (!lf) {
                partial += chunk.size();
                at += chunk.size();
                return;
            }
            const std::size_t end = std::size_t(static_cast<const char*>(lf) - chunk.data());
            const std::string line = bytesAt(file, at - partial, partial + end);
            consume(LineScanner::trimCarriageReturn(line));
            start = end + 1;
        }
        partial = chunk.size() - LineScanner::scanEndedLines(chunk, start, consume);
        at += chunk.size();
    });
}

// Whether the open file is the one the state has read.
bool isFileRead(const ReadOnlyFile& file, const SessionState& state);

// The unterminated last line of what the state has read, read again from the log at `path`
// and no longer counted in the state. Empty when there is none, or when the path names
// another file now.
std::string takeUnfinishedLine(const std::string& path, SessionState& state);

// A log read in ranges --------------------------------------------------------------
//
// A long log is read by several threads at once: its bytes are cut into ranges, the lines
// of each range are decoded by whichever thread takes it, and the decoded ranges are folded
// into the parse state in file order (see RangedRead). A range holds the lines that start
// inside it; its last line runs on to its line feed, past the range's end if need be.

// The offset of the first line feed in [from, to) of the file; none when there is none.
std::optional<uint64_t> findLineFeed(const ReadOnlyFile& file, ReadBuffer& buffer, uint64_t from, uint64_t to);

// Calls `consume(line)` for every line that starts in [begin, end) of the file's first
// `size` bytes, in order. A last line that has no line feed before `size` is not read: its
// length is left in `tail`.
template <typename Consume>
void scanRange(const ReadOnlyFile& file, ReadBuffer& buffer, uint64_t begin, uint64_t end, uint64_t size,
               uint64_t& tail, Consume&& consume) {
    end = std::min(end, size);
    if (begin >= end) return;
    uint64_t first = 0;
    if (begin > 0) {
        // A line starts after each line feed: the range's first line follows the first line
        // feed at or after begin - 1, unless one line runs across the whole range.
        const std::optional<uint64_t> lineFeed = findLineFeed(file, buffer, begin - 1, end - 1);
        if (!lineFeed) return;
        first = *lineFeed + 1;
    }
    const std::optional<uint64_t> lastLineFeed = findLineFeed(file, buffer, end - 1, size);
    const uint64_t stop = lastLineFeed ? *lastLineFeed + 1 : size;
    scanLines(file, buffer, first, stop - first, tail, consume);
}

// The lines of one range, decoded; each reader's decoded lines extend it. Besides its lines a
// range tells how the read of the whole ends.
struct DecodedRange {
    virtual ~DecodedRange() = default;

    uint64_t tail = 0;                         // the length of the log's unterminated last line, if it starts here
    std::optional<Files::Identity> identity;   // which file was read: from the first range
    std::optional<uint64_t> endOfRead;         // how far the log was read: from the last range
    std::optional<uint64_t> endDigest;         // and the digest of the bytes before that end
};

// Decodes the lines of [begin, end) of the file's first `size` bytes into a new `Lines` (a
// reader's DecodedRange) with `decode(parser, line, lines)`, on the calling thread; none
// when the file cannot be opened.
template <typename Lines, typename Decode>
std::unique_ptr<DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end, uint64_t size,
                                          Decode&& decode);

// What a folded range tells about the end of the read, taken into the state after its lines.
void takeEndOfRead(DecodedRange& range, SessionState& state);

// Folds a range decoded into `Lines` into a reader's state, in file order after the ranges
// before it: its lines with `foldLines(lines, state)`, then the end of the read.
template <typename Lines, typename State, typename FoldLines>
void foldRange(DecodedRange& range, State& state, FoldLines&& foldLines) {
    Lines& lines = dynamic_cast<Lines&>(range);
    foldLines(lines, state);
    takeEndOfRead(lines, state);
}

static_assert(LineScanner::kSpareBytes >= simdjson::SIMDJSON_PADDING);

// One simdjson parser reused for every line of a read. A line is parsed where it lies, never
// copied (a line can be hundreds of megabytes long), so it must be followed by
// simdjson::SIMDJSON_PADDING readable bytes: the lines LineScanner hands out of a
// ReadBuffer are, and `padded` makes such a copy of any other text.
class LineParser {
public:
    simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view line);
    // The longest line, in bytes, the parser's memory is sized for: about 15 times as
    // many bytes are held.
    std::size_t capacity() const { return parser_.capacity(); }
    // Frees the parser's memory when a long line has grown it beyond `capacity` bytes.
    void shrinkTo(std::size_t capacity);

private:
    simdjson::dom::parser parser_;
};

// A copy of the text with room after it for LineParser.
std::string padded(std::string_view text);

// What each thread that reads logs keeps for itself: the read buffer (one chunk) and the
// parser of the calling thread, reused for every file the thread reads, so their memory is
// not allocated and faulted in again for each log. The engine's worker threads live as long
// as the engine, and so do these.
ReadBuffer& threadReadBuffer();
LineParser& threadParser();
// A second parser, for JSON texts found inside a parsed line (a tool call's arguments), so
// that parsing them leaves the line's document whole. It copies each text into a padded
// buffer of its own.
simdjson::dom::parser& threadInnerParser();
// Whether the calling thread holds a read buffer now.
bool threadHoldsReadBuffer();
// Gives back the memory a long line grew the thread's parsers to, so that a thread does
// not hold on to the memory of the longest line it ever read.
void releaseThreadMemory();

// The parsers a thread keeps while it reads nothing: each grown for lines of at most
// 64 KiB, under a megabyte.
inline constexpr std::size_t kIdleParserCapacity = 64 * 1024;
// Gives back what the calling thread holds for reading, once its reading is done: the read
// buffer (made again by the next read), and the parsers beyond kIdleParserCapacity.
void releaseIdleThreadMemory();
// The same, keeping the read buffer.
void shrinkIdleParsers();

template <typename Lines, typename Decode>
std::unique_ptr<DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end, uint64_t size,
                                          Decode&& decode) {
    ReadOnlyFile file(path);
    if (!file.isOpen()) return nullptr;
    auto lines = std::make_unique<Lines>();
    LineParser& parser = threadParser();
    scanRange(file, threadReadBuffer(), begin, end, size, lines->tail,
              [&](std::string_view line) { decode(parser, line, *lines); });
    if (begin == 0) lines->identity = file.identity(std::min(size, Files::Identity::kHeadBytes));
    if (end >= size) {
        lines->endOfRead = size;
        if (Files::Identity read; file.noteReadEnd(size, read)) lines->endDigest = read.endDigest;
    }
    releaseThreadMemory();
    return lines;
}

// Texts copied out of parsed lines, one after another in one buffer: decoded lines keep
// their texts here rather than in strings of their own.
class TextStore {
public:
    struct Span {
        std::size_t offset = 0, length = 0;
    };

    Span add(std::string_view text) {
        const Span span{bytes_.size(), text.size()};
        bytes_.append(text);
        return span;
    }
    std::optional<Span> addIfAny(std::optional<std::string_view> text) {
        return text ? std::optional<Span>(add(*text)) : std::nullopt;
    }
    std::string_view operator[](Span span) const { return std::string_view(bytes_).substr(span.offset, span.length); }
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

// Members of a parsed object. A member that is missing or of another JSON type reads as
// none.
inline std::optional<simdjson::dom::element> member(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::element value;
    if (object.at_key(key).get(value)) return std::nullopt;
    return value;
}

inline std::optional<simdjson::dom::object> objectMember(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::object value;
    if (object.at_key(key).get_object().get(value)) return std::nullopt;
    return value;
}

inline std::optional<std::string_view> stringMember(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    if (object.at_key(key).get_string().get(value)) return std::nullopt;
    return value;
}

inline std::optional<std::string_view> stringMember(std::optional<simdjson::dom::object> object,
                                                    std::string_view key) {
    return object ? stringMember(*object, key) : std::nullopt;
}

// A JSON number as a signed 64-bit count, fractions cut toward zero; none for any other
// value and for a number outside the range.
std::optional<int64_t> countOf(simdjson::dom::element value);
// A token count: as countOf, and none for a negative number, which no agent reports and
// which would take tokens off a session's totals.
std::optional<int64_t> tokenCountOf(simdjson::dom::element value);

}  // namespace vt::JsonLines
