// Locale-independent text helpers shared by the core: Unicode lower-casing, counting
// user-perceived characters and UTF-16 units, names shown as they are, fixed-point number
// texts, the words after a count, and maps keyed by text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vt::Text {

// Hashing that lets containers keyed by std::string be searched with a string_view, so
// that looking up a text read from a line allocates nothing.
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using Map = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;
using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;

// Unicode simple lower-casing, the same in every locale; bytes that are not valid UTF-8
// are kept as they are.
std::string lowercased(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters); a byte that is
// not valid UTF-8 counts as one character.
std::size_t graphemeCount(std::string_view text);

// Calls `visit(character)` for every user-perceived character of the text in order until
// it returns false; a byte that is not valid UTF-8 is a character of its own.
void forEachCharacter(std::string_view text, const std::function<bool(std::string_view character)>& visit);

// The first `count` user-perceived characters of the text (all of it when it has fewer).
std::string_view leadingCharacters(std::string_view text, std::size_t count);

// True when the text is valid UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// The text with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string withReplacementCharacters(std::string_view text);

// The text, a name such as a path, with every character that would not show as itself, or
// would change how the text around it reads, written out as "<U+XXXX>" (its code point in
// four upper-case hexadecimal digits): the control characters (C0 with tab and newline,
// DEL and C1), the line and paragraph separators, and the bidirectional formatting
// controls (the embeddings, overrides and isolates, and the marks U+200E, U+200F and
// U+061C). Everything else, every space among it, is kept as it is, as are bytes that are
// not valid UTF-8 (whoever shows the text replaces those visibly).
//
// A sentence that holds such a name thus stays one line and reads as written, and a copy
// of it says which hidden characters the name holds. The bidirectional controls are
// written out rather than isolated: isolating an override would still turn the name itself
// around (a name could pass for another), and the isolates would ride along, unseen, in
// what is copied. Letters of right-to-left scripts are kept and read as those scripts do:
// without the controls they cannot reorder the words around the name.
std::string withControlsShown(std::string_view text);

// The text on one line: every run of white space (Unicode's White_Space: the spaces, tab,
// the line breaks and the line and paragraph separators) as one space, none at either end.
// Bytes that are not valid UTF-8 are kept as they are.
std::string onOneLine(std::string_view text);

// The UTF-16 code units of UTF-8 text, counted on its bytes: one for every byte but a
// continuation byte (10xxxxxx), one more for a byte that starts a four-byte sequence
// (11110xxx and up).
int64_t utf16Length(std::string_view text);

// The bytes that writing the text as a JSON string adds to it, the quotes aside: one for
// each two-character escape (\", \\, \b, \f, \n, \r, \t), five for any other control
// character (written \u00XX).
int64_t jsonEscapeBytes(std::string_view text);

// True when a UUID (36 characters: 8-4-4-4-12 hexadecimal digits) starts at `at`.
bool isUuidAt(std::string_view text, std::size_t at);

// The time a version-7 UUID was made, in milliseconds since 1970 (its first 48 bits);
// none for any other text.
std::optional<int64_t> uuidV7Millis(std::string_view text);

// The number with `decimals` digits after the point, rounded as printf's "%.Nf" rounds,
// with "." as the point whatever the process locale.
std::string fixed(double value, int decimals);

// The words that follow a count, as English reads them: `one` after a count of one,
// `many` after any other ("1 session", "0 sessions"; "1 session has", "2 sessions have").
// Every text that counts something takes its words from here, as C strings or QStrings.
template <typename Words>
constexpr Words forCount(int64_t count, Words one, Words many) {
    return count == 1 ? one : many;
}

}  // namespace vt::Text
