/*
 * Tests JsonObjectText, which holds the text of a JSON object and sets or removes one member while
 * keeping the rest of the bytes as written. Each case builds an object from its text, calls set or
 * remove for "statusLine", and compares text() byte for byte with the expected text. It also
 * checks that nlohmann's accept still parses the result, and that hasMembers() matches the
 * expected text. A second test checks that input that is not an object is refused.
 */
#include "VellumtideCore/JsonObjectText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using vt::JsonObjectText;
using Json = nlohmann::ordered_json;

namespace {

// Two members, so a nested value added to a pretty file shows both its deeper indent and the
// separator between its own members.
const Json kLine = {{"type", "command"}, {"command", "x"}};

// One edit: a label for failure messages, the text before, the value to set, and the exact text
// expected after.
struct Case {
    const char* what;
    std::string before;
    std::optional<Json> statusLine;  // none: the member is removed
    std::string after;
};

}  // namespace

// Only the member that changes is rewritten, laid out like its neighbours; every other
// byte, the final newline included, stays.
TEST(JsonObjectText, ChangesOnlyTheOneMemberInTheFilesOwnLayout) {
    // The cases cover layouts (pretty, one line, tabs, CRLF, byte order mark), adding, replacing
    // and removing. An equal value leaves its escaped spelling untouched. A value of another kind
    // is written compact. With a repeated name, only the last one is replaced, but a removal drops
    // every repeat.
    const std::vector<Case> cases = {
        {"pretty, added last", "{\n  \"b\": 1,\n  \"a\": [1, 2]\n}\n", kLine,
         "{\n  \"b\": 1,\n  \"a\": [1, 2],\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"x\"\n  }\n}\n"},
        {"one member, four spaces, no final newline", "{\n    \"z\": true\n}", kLine,
         "{\n    \"z\": true,\n    \"statusLine\": {\n        \"type\": \"command\",\n        \"command\": \"x\"\n    }\n}"},
        {"tabs", "{\n\t\"z\": null\n}\n", Json("s"), "{\n\t\"z\": null,\n\t\"statusLine\": \"s\"\n}\n"},
        {"one line", R"({"b":1,"a":2})", kLine, R"({"b":1,"a":2,"statusLine":{"type":"command","command":"x"}})"},
        {"one line with blanks", R"({ "b": 1 })", Json(1), R"({ "b": 1, "statusLine": 1 })"},
        {"windows line ends", "{\r\n  \"b\": 1\r\n}\r\n", Json::object({{"k", 1}}),
         "{\r\n  \"b\": 1,\r\n  \"statusLine\": {\r\n    \"k\": 1\r\n  }\r\n}\r\n"},
        {"empty object", "{}\n", Json(2), "{\n  \"statusLine\": 2\n}\n"},
        {"replaced in the middle", "{\n  \"a\": 1,\n  \"statusLine\": {\n    \"command\": \"old\", \"p\": 0\n  },\n  \"b\": 2\n}\n",
         Json({{"command", "new"}, {"p", 0}}),
         "{\n  \"a\": 1,\n  \"statusLine\": {\n    \"command\": \"new\", \"p\": 0\n  },\n  \"b\": 2\n}\n"},
        {"an object is edited member by member", "{\n  \"statusLine\": {\"command\": \"old\", \"p\": 0},\n  \"b\": 2\n}",
         Json({{"command", "new"}, {"type", "t"}}),
         "{\n  \"statusLine\": {\"command\": \"new\", \"type\": \"t\"},\n  \"b\": 2\n}"},
        {"an equal value stays as written", R"({"statusLine": "\u0078"})", Json("x"), R"({"statusLine": "\u0078"})"},
        {"a value of another kind", "{\n  \"statusLine\": \"s\"\n}", kLine,
         "{\n  \"statusLine\": {\"type\":\"command\",\"command\":\"x\"}\n}"},
        {"brackets and quotes inside strings", R"({"a":"}{\"][","statusLine":"old","c":{"d":["]"]}})", Json("new"),
         R"({"a":"}{\"][","statusLine":"new","c":{"d":["]"]}})"},
        {"the last of a repeated name is the one read", R"({"statusLine":1,"statusLine":2})", Json(3),
         R"({"statusLine":1,"statusLine":3})"},
        {"an escaped name is the same name", R"({"status\u004cine":1})", Json(3), R"({"status\u004cine":3})"},
        {"byte order mark", "\xEF\xBB\xBF{\"a\":1}", Json(2), "\xEF\xBB\xBF{\"a\":1,\"statusLine\":2}"},
        {"removed from the middle", "{\n  \"a\": 1,\n  \"statusLine\": {\n    \"x\": 1\n  },\n  \"b\": 2\n}\n",
         std::nullopt, "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
        {"removed last", "{\n  \"a\": 1,\n  \"statusLine\": \"s\"\n}\n", std::nullopt, "{\n  \"a\": 1\n}\n"},
        {"removed first", R"({"statusLine":"s", "a":1})", std::nullopt, R"({"a":1})"},
        {"removed alone", "{\n  \"statusLine\": \"s\"\n}\n", std::nullopt, "{}\n"},
        {"every repeat removed", R"({"statusLine":1,"a":[],"statusLine":2})", std::nullopt, R"({"a":[]})"},
        {"removing what is missing", "{\n  \"a\": 1\n}", std::nullopt, "{\n  \"a\": 1\n}"},
    };
    // Each case starts from a fresh object, so no edit leaks into the next case.
    for (const Case& c : cases) {
        JsonObjectText text(c.before);
        if (c.statusLine)
            text.set("statusLine", *c.statusLine);
        else
            text.remove("statusLine");
        EXPECT_EQ(text.text(), c.after) << c.what;
        // A byte-exact match could still hide a stray or missing comma, so the output must also
        // parse as JSON.
        EXPECT_TRUE(Json::accept(text.text())) << c.what;
        // No string in these cases holds a colon, so a colon in the expected text stands for a
        // member. For example, "removed alone" leaves "{}\n", so hasMembers() must be false.
        EXPECT_EQ(text.hasMembers(), c.after.find(':') != std::string::npos) << c.what;
    }
}

TEST(JsonObjectText, RefusesWhatIsNotAnObject) {
    // Each input is refused: empty text, an array, a JSON string whose content merely looks like
    // an object, and a number behind blanks.
    for (const char* text : {"", "[1]", "\"{}\"", "  7"}) EXPECT_THROW(JsonObjectText{text}, std::invalid_argument) << text;
}
