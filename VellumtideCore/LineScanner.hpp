// Splits byte chunks of a JSON Lines log into complete lines. The unterminated end of a
// chunk waits in a pending buffer owned by the caller until the next chunk completes it,
// so a growing file can be read in chunks from any offset without ever seeing half a line.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace vt::LineScanner {

// Bytes kept spare after a line the scanner joins from pending bytes, and after the
// pending bytes themselves: a parser that reads a little past the end of a line (simdjson
// reads 64 bytes) can then parse a long line where it lies instead of copying it.
inline constexpr std::size_t kSpareBytes = 64;

// Appends the bytes, keeping kSpareBytes of room after them.
inline void appendKeepingSpare(std::string& text, std::string_view bytes) {
    text.reserve(text.size() + bytes.size() + kSpareBytes);  // grows geometrically
    text.append(bytes);
}

// Drops one carriage return at the very end of a line.
inline std::string_view trimCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Calls `consume(std::string_view line)` for every line of `chunk` from `start` on that ends
// in it, in place; returns where its unterminated end begins (chunk.size() when none).
template <typename Consume>
std::size_t scanEndedLines(std::string_view chunk, std::size_t start, Consume&& consume) {
    const char* data = chunk.data();
    const std::size_t n = chunk.size();
    while (start < n) {
        const void* lf = std::memchr(data + start, '\n', n - start);
        if (!lf) return start;
        std::size_t j = static_cast<const char*>(lf) - data;
        consume(trimCarriageReturn(std::string_view(data + start, j - start)));
        start = j + 1;
    }
    return n;
}

// Calls `consume(std::string_view line)` for every complete line of pending + chunk, in
// order, and leaves the unterminated end in `pending`. Lines lie inside the chunk (or the
// pending buffer) and are valid only during the call; no line is copied except the one
// that joins the pending bytes with the chunk, which gets kSpareBytes of room after it,
// as `pending` does. An exception from `consume` stops the scan and propagates; the bytes
// not yet looked at are then not added to `pending`.
template <typename Consume>
void scan(std::string_view chunk, std::string& pending, Consume&& consume) {
    std::size_t start = 0;
    if (!pending.empty()) {
        const void* lf = chunk.empty() ? nullptr : std::memchr(chunk.data(), '\n', chunk.size());
        if (!lf) {
            appendKeepingSpare(pending, chunk);
            return;
        }
        std::size_t i = static_cast<const char*>(lf) - chunk.data();
        std::string first;
        first.swap(pending);
        appendKeepingSpare(first, chunk.substr(0, i));
        consume(trimCarriageReturn(first));
        start = i + 1;
    }
    start = scanEndedLines(chunk, start, consume);
    if (start < chunk.size()) appendKeepingSpare(pending, chunk.substr(start));
}

// True when `needle` occurs as a contiguous run of bytes inside `haystack`; an empty
// needle is never found.
inline bool contains(std::string_view haystack, std::string_view needle) {
    if (needle.empty() || haystack.size() < needle.size()) return false;
    // memmem rather than find: markers start with '"', the commonest byte of a JSON line,
    // where a search that first looks for the leading byte stops at every quote.
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace vt::LineScanner
