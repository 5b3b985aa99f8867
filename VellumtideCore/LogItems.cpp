// What both log readers read alike out of a log's items: the size an item adds to the
// model's context, the opening text of a message, and the project a working directory
// names.

#include "VellumtideCore/LogItems.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <utf8proc.h>

#include "VellumtideCore/Text.hpp"

namespace vt {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

// ---------------------------------------------------------------------------------------
// Text measures

// Sum of the eight byte lanes of a word.
uint64_t laneSum(uint64_t lanes) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    const uint64_t pairs = (lanes & kEvenBytes) + ((lanes >> 8) & kEvenBytes);
    return (pairs * 0x0001000100010001ull) >> 48;
}

// UTF-16 code units of UTF-8 text, counted on the bytes: every byte that starts a code
// point counts one, and a four-byte one (outside the Basic Multilingual Plane) one more.
// Tool outputs, the bulk of every log, are measured this way, so the bytes are counted
// eight at a time: bit 7 of each byte lane marks a continuation byte (10xxxxxx) or a
// four-byte lead (11110xxx and up), and the marks add up per lane for up to 255 words.
int64_t utf16Length(std::string_view text) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    int64_t units = int64_t(text.size());
    std::size_t i = 0;
    while (i + 8 <= text.size()) {
        uint64_t continuations = 0, fourByteLeads = 0;
        for (int n = 0; n < 255 && i + 8 <= text.size(); ++n, i += 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            continuations += (word & ~(word << 1) & kHigh) >> 7;
            fourByteLeads += (word & (word << 1) & (word << 2) & (word << 3) & kHigh) >> 7;
        }
        units += int64_t(laneSum(fourByteLeads)) - int64_t(laneSum(continuations));
    }
    for (; i < text.size(); ++i) {
        const unsigned char byte = text[i];
        units += (byte >= 0xF0) - ((byte & 0xC0) == 0x80);
    }
    return units;
}

// The bytes that writing a byte into a JSON string adds: one for a two-character escape,
// five for a control character written as \u00XX.
constexpr std::array<uint8_t, 256> kEscapeExtra = [] {
    std::array<uint8_t, 256> extra{};
    for (int byte = 0; byte < 0x20; ++byte) extra[byte] = 5;
    for (unsigned char byte : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[byte] = 1;
    return extra;
}();

int64_t quotedJsonLength(std::string_view text) {
    int64_t extra = 2;
    for (unsigned char byte : text) extra += kEscapeExtra[byte];
    return utf16Length(text) + extra;
}

int64_t numberLength(element number) {
    char digits[32];
    std::to_chars_result written{};
    switch (number.type()) {
        case element_type::INT64:
            written = std::to_chars(digits, digits + sizeof digits, number.get_int64().value_unsafe());
            break;
        case element_type::UINT64:
            written = std::to_chars(digits, digits + sizeof digits, number.get_uint64().value_unsafe());
            break;
        default: written = std::to_chars(digits, digits + sizeof digits, number.get_double().value_unsafe());
    }
    return written.ptr - digits;
}

// Lengths of the compact JSON form, without building it. simdjson bounds the nesting
// depth of what it parses, so the recursion is bounded too.
int64_t compactJsonLength(element value);

int64_t compactObjectLength(object members) {
    int64_t length = 2;
    bool first = true;
    for (auto [key, member] : members) {
        length += (first ? 0 : 1) + quotedJsonLength(key) + 1 + compactJsonLength(member);
        first = false;
    }
    return length;
}

int64_t compactArrayLength(array members) {
    int64_t length = 2;
    bool first = true;
    for (element member : members) {
        length += (first ? 0 : 1) + compactJsonLength(member);
        first = false;
    }
    return length;
}

int64_t compactJsonLength(element value) {
    switch (value.type()) {
        case element_type::OBJECT: return compactObjectLength(value.get_object().value_unsafe());
        case element_type::ARRAY: return compactArrayLength(value.get_array().value_unsafe());
        case element_type::STRING: return quotedJsonLength(value.get_string().value_unsafe());
        case element_type::BOOL: return value.get_bool().value_unsafe() ? 4 : 5;
        case element_type::NULL_VALUE: return 4;
        default: return numberLength(value);
    }
}

// One code point of UTF-8 text at `offset`; a byte that starts no valid sequence reads
// as U+FFFD and is one byte long.
std::pair<utf8proc_int32_t, std::size_t> decodeAt(std::string_view text, std::size_t offset) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                         utf8proc_ssize_t(text.size() - offset), &codepoint);
    if (length <= 0) return {0xFFFD, 1};
    return {codepoint, std::size_t(length)};
}

bool isWhitespaceOrNewline(utf8proc_int32_t codepoint) {
    if ((codepoint >= 0x09 && codepoint <= 0x0D) || codepoint == 0x85) return true;
    const utf8proc_category_t category = utf8proc_category(codepoint);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimWhitespace(std::string_view text) {
    std::size_t start = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto [codepoint, length] = decodeAt(text, i);
        if (!isWhitespaceOrNewline(codepoint)) {
            start = std::min(start, i);
            end = i + length;
        }
        i += length;
    }
    return start < end ? text.substr(start, end - start) : std::string_view();
}

std::string_view withoutLeadingWhitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [codepoint, length] = decodeAt(text, start);
        if (!isWhitespaceOrNewline(codepoint)) break;
        start += length;
    }
    return text.substr(start);
}

// The opening of a text given in pieces joined by single spaces: from its first character
// that is not white space, at most 64 KiB. The first 90 user-perceived characters fit in
// that many times over, and a message of hundreds of megabytes is neither copied nor
// decoded whole.
class Opening {
public:
    static constexpr std::size_t kMostBytes = 64 * 1024;

    void add(std::string_view piece) {
        if (text_.size() >= kMostBytes) return;
        if (text_.empty()) {
            piece = withoutLeadingWhitespace(piece);  // the joining spaces before it too
            if (piece.empty()) return;
        } else {
            text_.push_back(' ');
        }
        text_.append(piece.substr(0, kMostBytes - text_.size()));
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The opening of the "text" texts of a list of content parts; empty when any part is not
// an object.
std::string openingOfParts(array parts) {
    Opening opening;
    if (!std::all_of(parts.begin(), parts.end(), [](element part) { return part.is_object(); })) return {};
    for (element part : parts)
        if (std::string_view text; !part["text"].get_string().get(text)) opening.add(text);
    return opening.text();
}

}  // namespace

namespace LogItems {

int64_t approxLen(std::optional<element> value) {
    if (!value) return 8;
    switch (value->type()) {
        case element_type::STRING: return utf16Length(value->get_string().value_unsafe());
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE: return numberLength(*value);
        case element_type::BOOL: return 1;
        case element_type::NULL_VALUE: return 4;  // "null"
        default: return compactJsonLength(*value);
    }
}

int64_t jsonLen(object value) { return compactObjectLength(value); }

std::optional<std::string> firstText(std::optional<element> content) {
    if (!content) return std::nullopt;
    std::string text;
    if (std::string_view single; !content->get_string().get(single)) {
        Opening opening;
        opening.add(single);
        text = opening.text();
    } else if (array parts; !content->get_array().get(parts)) {
        text = openingOfParts(parts);
    }
    const std::string_view trimmed = trimWhitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(Text::leadingCharacters(trimmed, 90));
}

std::string projectName(std::string_view cwd) {
    while (!cwd.empty() && cwd.back() == '/') cwd.remove_suffix(1);
    const std::size_t slash = cwd.rfind('/');
    if (slash != std::string_view::npos) cwd.remove_prefix(slash + 1);
    return cwd.empty() ? "?" : std::string(cwd);
}

}  // namespace LogItems
}  // namespace vt
