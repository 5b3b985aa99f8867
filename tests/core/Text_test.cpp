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
