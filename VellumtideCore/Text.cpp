#include "VellumtideCore/Text.hpp"

#include <charconv>

#include <utf8proc.h>

namespace vt::Text {

namespace {

// Calls `visit(codePoint, bytes, byteCount)` for every code point; a byte that does not
// start a valid UTF-8 sequence is passed on its own with the code point -1.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = utf8proc_ssize_t(text.size());
    while (remaining > 0) {
        utf8proc_int32_t codePoint = -1;
        utf8proc_ssize_t count = utf8proc_iterate(bytes, remaining, &codePoint);
        if (count < 1) {
            codePoint = -1;
            count = 1;
        }
        visit(codePoint, bytes, count);
        bytes += count;
        remaining -= count;
    }
}

}  // namespace

std::string lowercased(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t* bytes, utf8proc_ssize_t count) {
        if (codePoint < 0) {
            lowered.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
            return;
        }
        utf8proc_uint8_t encoded[4];
        utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(codePoint), encoded);
        lowered.append(reinterpret_cast<const char*>(encoded), std::size_t(size));
    });
    return lowered;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t*, utf8proc_ssize_t) {
        if (codePoint < 0) codePoint = 0xFFFD;
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state)) ++count;
        previous = codePoint;
    });
    return count;
}

std::string fixed(double value, int decimals) {
    char buffer[400];  // room for the largest double in fixed notation
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace vt::Text
