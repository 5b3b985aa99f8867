#include "VellumtideCore/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace vt;

TEST(Text, LowercasedMapsEveryScriptAndKeepsBrokenBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GPT-5.1-Preview", "gpt-5.1-preview"},
        {"ÄÖÜ Straße", "äöü straße"},
        {"ΣΟΦΙΑ", "σοφια"},
        {"A\xff" "B", "a\xff" "b"},
        {"\xc3" "A\xc3\x89", "\xc3" "a\xc3\xa9"},  // a sequence cut short by an ASCII byte, then É
        {"ÉCOLE, École", "école, école"},
        {"", ""},
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(Text::lowercased(text), lowered) << text;
}

TEST(Text, GraphemeCountCountsWhatTheUserSees) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                  // e with a combining accent
        {"\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA", 2},  // two flags
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a joined family
        {"a\xff\xfe" "b", 4},                             // each broken byte is one
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Text::graphemeCount(text), count) << text;
}

TEST(Text, LeadingCharactersCutBetweenWholeCharacters) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"e\u0301x", 1, "e\u0301"},                                       // the accent stays
        {"\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA", 1, "\U0001F1FA\U0001F1F8"},  // one whole flag
        {"\r\nz", 1, "\r\n"},                                           // one character
        {"a\xff" "b", 2, "a\xff"},
    };
    for (const auto& [text, count, leading] : cases) EXPECT_EQ(Text::leadingCharacters(text, count), leading) << text;
}

TEST(Text, ForEachCharacterStopsWhenAsked) {
    std::vector<std::string> seen;
    Text::forEachCharacter("ab\r\ncd", [&](std::string_view character) {
        seen.emplace_back(character);
        return character != "\r\n";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "\r\n"}));
}

TEST(Text, BrokenUtf8IsFoundAndReplaced) {
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"", true, ""},
        {"/home/a/.codex/sessions/x.jsonl", true, "/home/a/.codex/sessions/x.jsonl"},
        {"plain \u00e9\U0001F600", true, "plain \u00e9\U0001F600"},
        {"a\xff" "b", false, "a\uFFFD" "b"},
        {"\xe2\x82", false, "\uFFFD\uFFFD"},  // a cut sequence: each byte on its own
        {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
    };
    for (const auto& [text, valid, repaired] : cases) {
        EXPECT_EQ(Text::isValidUtf8(text), valid) << text;
        EXPECT_EQ(Text::withReplacementCharacters(text), repaired) << text;
    }
}

// A name shows as it is: every space kept, and each character that would hide itself or
// turn the text around it written out as its code point, so that a sentence holding the
// name stays one line that reads as written.
TEST(Text, WithControlsShownWritesOutWhatWouldHideOrTurnTheText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/.codex/sessions/2026", "/home/u/.codex/sessions/2026"},
        {"two  spaces,   three", "two  spaces,   three"},
        {"a\tb\nc\rd", "a<U+0009>b<U+000A>c<U+000D>d"},
        {std::string("nul\0", 4) + "\x1b[31m", "nul<U+0000><U+001B>[31m"},
        {"del\x7f, next line\u0085, CSI\u009b", "del<U+007F>, next line<U+0085>, CSI<U+009B>"},
        {"line\u2028paragraph\u2029", "line<U+2028>paragraph<U+2029>"},
        {"rtl-\u202Egnp.exe", "rtl-<U+202E>gnp.exe"},
        {"\u202A\u202B\u202C\u202D", "<U+202A><U+202B><U+202C><U+202D>"},
        {"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>"},
        {"\u200E\u200F\u061C", "<U+200E><U+200F><U+061C>"},
        // Kept: right-to-left letters, joiners within a character, no-break and wide spaces,
        // and broken bytes.
        {"/home/u/\u05E9\u05DC\u05D5\u05DD/\u0645\u0644\u0641", "/home/u/\u05E9\u05DC\u05D5\u05DD/\u0645\u0644\u0641"},
        {"\U0001F468\u200D\U0001F469 \u00A0\u3000", "\U0001F468\u200D\U0001F469 \u00A0\u3000"},
        {"a\xff\xc2", "a\xff\xc2"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(Text::withControlsShown(text), shown) << text;
}

// A text over several lines, as a first message is, reads on one: each run of white space,
// whatever kind, is one space, and none stands at either end.
TEST(Text, OnOneLineMakesEachRunOfWhiteSpaceOneSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fix the parser", "Fix the parser"},
        {"  Fix\r\n\r\n\tthe parser \n", "Fix the parser"},
        {"two  spaces", "two spaces"},
        {"a\u2028b\u2029c\u0085d\ve\ff", "a b c d e f"},
        {"no\u00A0break, wide\u3000space", "no break, wide space"},
        // Not white space: controls that show no gap, a zero-width space, an override.
        {"a\x1b[2Jb\u200Bc\u202Ed", "a\x1b[2Jb\u200Bc\u202Ed"},
        {"\xff \xc2", "\xff \xc2"},
        {"\n\t ", ""},
        {"", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(Text::onOneLine(text), line) << text;
}

// The measures against a byte-by-byte count, on texts of every length around the
// sixteen-byte blocks and the sums of 127 blocks, made of the bytes that count.
TEST(Text, Utf16LengthAndJsonEscapeBytesCountEveryByte) {
    const auto utf16Reference = [](std::string_view text) {
        int64_t units = 0;
        for (unsigned char byte : text) units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
        return units;
    };
    const auto escapeReference = [](std::string_view text) {
        int64_t extra = 0;
        for (unsigned char byte : text) {
            if (std::string_view("\"\\\b\f\n\r\t").find(char(byte)) != std::string_view::npos) extra += 1;
            else if (byte < 0x20) extra += 5;
        }
        return extra;
    };
    EXPECT_EQ(Text::utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5);  // a, é, €, 😀 (two units)
    EXPECT_EQ(Text::jsonEscapeBytes("a\"b\\\n\x01\x7F"), 8);

    const std::string bytesThatCount = std::string("aZ \"\\\b\f\n\r\t\v\x01\x1F\x20\x7F\x80\xBF\xC0\xDF\xE0\xEF\xF0\xF4\xFF") + '\0';
    std::mt19937 random(7);
    for (std::size_t length : {0, 1, 15, 16, 17, 31, 33, 2031, 2032, 2033, 4100, 70000}) {
        std::string text(length, ' ');
        for (char& byte : text) byte = bytesThatCount[random() % bytesThatCount.size()];
        EXPECT_EQ(Text::utf16Length(text), utf16Reference(text)) << length;
        EXPECT_EQ(Text::jsonEscapeBytes(text), escapeReference(text)) << length;
        // Every lane of every block at its limit: the same byte throughout.
        for (char byte : bytesThatCount) {
            const std::string same(length, byte);
            EXPECT_EQ(Text::utf16Length(same), utf16Reference(same)) << length << ' ' << int(byte);
            EXPECT_EQ(Text::jsonEscapeBytes(same), escapeReference(same)) << length << ' ' << int(byte);
        }
    }
}

TEST(Text, FixedRoundsLikePrintf) {
    const std::vector<std::tuple<double, int, std::string>> cases = {
        {0.995, 2, "0.99"},  // the nearest double lies below 0.995
        {12.5, 2, "12.50"},  {1.26, 1, "1.3"},   {999.999, 0, "1000"}, {-2.4, 0, "-2"},
        {-0.0, 1, "-0.0"},   {0.004, 4, "0.0040"}, {std::nan(""), 1, "nan"}, {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& [value, decimals, text] : cases) {
        EXPECT_EQ(Text::fixed(value, decimals), text) << value;
        char viaPrintf[64];
        std::snprintf(viaPrintf, sizeof viaPrintf, "%.*f", decimals, value);
        EXPECT_EQ(Text::fixed(value, decimals), viaPrintf) << value;
    }
}
