// What both log readers read alike out of a log's items: the size an item adds to the
// model's context, the opening text of a message, and the project a working directory
// names.

#include "VellumtideCore/LogItems.hpp"

#include <algorithm>
#include <charconv>

#include <utf8proc.h>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace {

// ---------------------------------------------------------------------------------------
// Text measures

int64_t quotedJsonLength(std::string_view text) { return Text::utf16Length(text) + Text::jsonEscapeBytes(text) + 2; }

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
        case element_type::STRING: return Text::utf16Length(value->get_string().value_unsafe());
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
    return std::string(Text::leadingCharacters(trimmed, kFirstMessageCharacters));
}

std::string projectName(std::string_view cwd) {
    while (!cwd.empty() && cwd.back() == '/') cwd.remove_suffix(1);
    const std::size_t slash = cwd.rfind('/');
    if (slash != std::string_view::npos) cwd.remove_prefix(slash + 1);
    return cwd.empty() ? "?" : std::string(cwd);
}

}  // namespace LogItems
}  // namespace vt
