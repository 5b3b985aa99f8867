#include "VellumtideCore/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <utf8proc.h>

namespace vt::Text {

namespace {

// Calls `visit(codePoint, bytes, byteCount)` for every code point until it returns false;
// a byte that does not start a valid UTF-8 sequence is passed on its own with the code
// point -1.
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
        if (!visit(codePoint, bytes, count)) return;
        bytes += count;
        remaining -= count;
    }
}

// Calls `visit(start, end)` with the byte range of every extended grapheme cluster until
// it returns false. An invalid byte takes part in the break rules as U+FFFD.
template <typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t start = 0, at = 0;
    bool stopped = false;
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t*, utf8proc_ssize_t count) {
        if (codePoint < 0) codePoint = 0xFFFD;
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, codePoint, &state)) {
            if (!visit(start, at)) {
                stopped = true;
                return false;
            }
            start = at;
        }
        previous = codePoint;
        at += std::size_t(count);
        return true;
    });
    if (!stopped && at > start) visit(start, at);
}

// Texts are measured sixteen bytes at a time (tool outputs, the bulk of every log, are
// measured whole): a comparison of sixteen signed bytes gives -1 in each lane where it
// holds, and a lane adds up at most 127 of those.
using Lanes = int8_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(Lanes);
constexpr int kBlocksPerSum = 127;

Lanes lanesAt(const char* bytes) {
    Lanes lanes;
    std::memcpy(&lanes, bytes, kLaneCount);
    return lanes;
}

int64_t laneSum(Lanes lanes) {
    int64_t sum = 0;
    for (std::size_t i = 0; i < kLaneCount; ++i) sum += lanes[i];
    return sum;
}

// Calls `count(lanes, sums)` for each sixteen bytes of the text, `sums` emptied every
// kBlocksPerSum calls after `total(sums)` took them in, and returns the length of the
// whole blocks it measured.
template <std::size_t N, typename Count, typename Total>
std::size_t forEachBlock(std::string_view text, Count&& count, Total&& total) {
    std::size_t at = 0;
    while (at + kLaneCount <= text.size()) {
        std::array<Lanes, N> sums{};
        for (int n = 0; n < kBlocksPerSum && at + kLaneCount <= text.size(); ++n, at += kLaneCount)
            count(lanesAt(text.data() + at), sums);
        total(sums);
    }
    return at;
}

// One byte's part of utf16Length, less one, and of jsonEscapeBytes.
int utf16Extra(unsigned char byte) { return (byte >= 0xF0) - ((byte & 0xC0) == 0x80); }
int escapeExtra(unsigned char byte) {
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
        return 1;
    return byte < 0x20 ? 5 : 0;
}

// The characters withControlsShown writes out: controls, line and paragraph separators,
// and bidirectional formatting controls.
bool isWrittenOut(utf8proc_int32_t codePoint) {
    const bool control = (codePoint >= 0 && codePoint < 0x20) || (codePoint >= 0x7F && codePoint <= 0x9F);
    const bool separator = codePoint == 0x2028 || codePoint == 0x2029;
    const bool bidi = (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069) ||
                      codePoint == 0x200E || codePoint == 0x200F || codePoint == 0x061C;
    return control || separator || bidi;
}

// White space as Unicode counts it (the property White_Space): the space separators, the
// line and paragraph separators, and the controls from tab to carriage return and NEL.
bool isWhiteSpace(utf8proc_int32_t codePoint) {
    if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) return true;
    if (codePoint < 0) return false;
    const utf8proc_category_t category = utf8proc_category(codePoint);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string lowercased(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    std::size_t at = 0;
    while (at < text.size()) {
        // ASCII, most of any text, is lowered here; utf8proc sees only the runs of other
        // bytes, which hold every multi-byte sequence whole.
        for (; at < text.size() && isAscii(text[at]); ++at)
            lowered += text[at] >= 'A' && text[at] <= 'Z' ? char(text[at] - 'A' + 'a') : text[at];
        const std::size_t runStart = at;
        while (at < text.size() && !isAscii(text[at])) ++at;
        forEachCodePoint(text.substr(runStart, at - runStart),
                         [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t* bytes, utf8proc_ssize_t count) {
                             if (codePoint < 0) {
                                 lowered.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
                                 return true;
                             }
                             utf8proc_uint8_t encoded[4];
                             utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(codePoint), encoded);
                             lowered.append(reinterpret_cast<const char*>(encoded), std::size_t(size));
                             return true;
                         });
    }
    return lowered;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachCluster(text, [&](std::size_t, std::size_t) { return ++count, true; });
    return count;
}

void forEachCharacter(std::string_view text, const std::function<bool(std::string_view character)>& visit) {
    forEachCluster(text, [&](std::size_t start, std::size_t end) { return visit(text.substr(start, end - start)); });
}

std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t taken = 0, end = 0;
    forEachCluster(text, [&](std::size_t, std::size_t clusterEnd) {
        if (taken == count) return false;
        ++taken;
        end = clusterEnd;
        return true;
    });
    return text.substr(0, end);
}

bool isValidUtf8(std::string_view text) {
    // Paths, asked about by the thousand, are mostly ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    bool valid = true;
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t*, utf8proc_ssize_t) {
        valid = codePoint >= 0;
        return valid;
    });
    return valid;
}

std::string withReplacementCharacters(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t* bytes, utf8proc_ssize_t count) {
        if (codePoint < 0)
            repaired.append("\xEF\xBF\xBD");
        else
            repaired.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
        return true;
    });
    return repaired;
}

std::string withControlsShown(std::string_view text) {
    // Most names are printable ASCII throughout.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
    std::string shown;
    shown.reserve(text.size() + 16);
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t* bytes, utf8proc_ssize_t count) {
        if (isWrittenOut(codePoint)) {
            char written[sizeof "<U+XXXX>"];
            std::snprintf(written, sizeof written, "<U+%04X>", unsigned(codePoint));
            shown += written;
        } else {
            shown.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
        }
        return true;
    });
    return shown;
}

std::string onOneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool spaceDue = false;  // white space went before, after a character of the line
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, const utf8proc_uint8_t* bytes, utf8proc_ssize_t count) {
        if (isWhiteSpace(codePoint)) {
            spaceDue = !line.empty();
            return true;
        }
        if (spaceDue) line += ' ';
        spaceDue = false;
        line.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
        return true;
    });
    return line;
}

std::string fixed(double value, int decimals) {
    char buffer[400];  // room for the largest double in fixed notation
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

int64_t utf16Length(std::string_view text) {
    int64_t units = int64_t(text.size());
    // As signed bytes, continuation bytes are -128 to -65 and four-byte leads -16 to -1.
    const std::size_t measured = forEachBlock<1>(
        text, [](Lanes bytes, std::array<Lanes, 1>& sums) { sums[0] += (bytes < -64) - ((bytes >= -16) & (bytes < 0)); },
        [&](const std::array<Lanes, 1>& sums) { units += laneSum(sums[0]); });
    for (unsigned char byte : text.substr(measured)) units += utf16Extra(byte);
    return units;
}

int64_t jsonEscapeBytes(std::string_view text) {
    int64_t extra = 0;
    // Lanes count control characters, those of them with a short escape, and quotes and
    // backslashes.
    const std::size_t measured = forEachBlock<3>(
        text,
        [](Lanes bytes, std::array<Lanes, 3>& sums) {
            const Lanes control = (bytes >= 0) & (bytes < 0x20);
            sums[0] += control;
            sums[1] += control & (bytes >= '\b') & (bytes <= '\r') & (bytes != '\v');
            sums[2] += (bytes == '"') | (bytes == '\\');
        },
        [&](const std::array<Lanes, 3>& sums) {
            extra -= 5 * laneSum(sums[0]) - 4 * laneSum(sums[1]) + laneSum(sums[2]);
        });
    for (unsigned char byte : text.substr(measured)) extra += escapeExtra(byte);
    return extra;
}

bool isUuidAt(std::string_view text, std::size_t at) {
    if (at > text.size() || text.size() - at < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[at + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::optional<int64_t> uuidV7Millis(std::string_view text) {
    if (text.size() != 36 || !isUuidAt(text, 0) || text[14] != '7') return std::nullopt;
    const std::string digits = std::string(text.substr(0, 8)) + std::string(text.substr(9, 4));
    int64_t millis = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), millis, 16);
    return millis;
}

}  // namespace vt::Text
