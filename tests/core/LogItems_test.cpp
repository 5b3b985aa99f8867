#include "VellumtideCore/LogItems.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vt;

namespace {
simdjson::dom::element json(simdjson::dom::parser& parser, const std::string& text) {
    return parser.parse(text).value();
}
}  // namespace

TEST(LogItems, ApproxLen) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {R"("héllo")", 5},                 // a precomposed letter is one unit
        {R"("😀")", 2},                     // outside the Basic Multilingual Plane
        {R"("")", 0},
        {"1234", 4},
        {"-12", 3},
        {"18446744073709551615", 20},
        {"0.5", 3},
        {"true", 1},
        {"false", 1},
        {"null", 4},
        {R"({"a":[1,"x\n"],"b":{}})", 22},  // {"a":[1,"x\n"],"b":{}}
        {R"([ 1 , 2 ])", 5},
    };
    simdjson::dom::parser parser;
    for (const auto& [text, length] : cases) EXPECT_EQ(LogItems::approxLen(json(parser, text)), length) << text;
    EXPECT_EQ(LogItems::approxLen(std::nullopt), 8);
    EXPECT_EQ(LogItems::jsonLen(json(parser, R"({ "k" : "é\"" })").get_object().value()), 11);
}

// Long texts are measured several bytes at a time: the count must not drift across the
// blocks, nor at an odd tail.
TEST(LogItems, LongTextsWithEveryKindOfCodePoint) {
    std::string text;
    for (int i = 0; i < 700; ++i) text += "a\u00e9\U0001F600\\n";  // 8 bytes, 5 units with \n
    text += "xyz";
    simdjson::dom::parser parser;
    EXPECT_EQ(LogItems::approxLen(json(parser, "\"" + text + "\"")), 700 * 5 + 3);
    // {"k":"…"}: 8 bytes of frame, and each newline written as the two-byte \n.
    EXPECT_EQ(LogItems::jsonLen(json(parser, "{\"k\":\"" + text + "\"}").get_object().value()),
              2 + 3 + 1 + 2 + 700 * 5 + 3 + 700);
}

TEST(LogItems, FirstText) {
    const std::string hundred(100, 'a');
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"([{"type":"input_text","text":"one"},{"type":"input_text","text":"two"}])", "one two"},
        {R"([{"text":"a"},{"text":""},{"text":"b"}])", "a  b"},
        {R"([{"text":"a"},{"image":"x"},{"text":7},{"text":"b"}])", "a b"},
        {R"([{"text":"a"},"b"])", std::nullopt},
        {R"("   \n\t ")", std::nullopt},
        {"\"\u00a0 padded \u2028\"", "padded"},
        {"\"" + hundred + "\"", std::string(90, 'a')},
        {"\"" + std::string(89, 'a') + "e\u0301z\"", std::string(89, 'a') + "e\u0301"},
        {"42", std::nullopt},
        {"[]", std::nullopt},
        // Long texts are read from their first character that is not white space on.
        {"\"" + std::string(200000, ' ') + "hello \"", "hello"},
        {R"([{"text":"  "},{"text":""},{"text":" hi"},{"text":"there "}])", "hi there"},
        {"\"  x" + std::string(3 << 20, 'y') + "\"", "x" + std::string(89, 'y')},
    };
    simdjson::dom::parser parser;
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LogItems::firstText(json(parser, text)), expected) << text.substr(0, 80);
    EXPECT_EQ(LogItems::firstText(std::nullopt), std::nullopt);
}
