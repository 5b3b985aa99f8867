/*
 * Tests two functions: shellCategoryLabel turns a command line into an optional label of the form
 * "Shell · category", sometimes followed by " · name", and commandString pulls the command text
 * out of a parsed JSON call payload. Most tests are tables of input and expected result. Each
 * check streams the input after the expectation, so a failure names the case that broke. The last
 * test checks that commandString leaves the caller's parsed document readable.
 */
#include "VellumtideCore/ShellCategories.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vt::ShellCategories::commandString;
using vt::ShellCategories::shellCategoryLabel;

namespace {
// One row of the label table: a command line and the label expected for it, nullopt where no label
// should come out.
struct LabelCase {
    std::string command;
    std::optional<std::string> label;
};
}  // namespace

TEST(ShellCategories, LabelsCommandLines) {
    const std::vector<LabelCase> cases = {
        // Only the first piece before ";", "|" or "&" is classified.
        {"ls -la | grep foo", "Shell · File & text reads · ls"},
        {"cd src && make", "Shell · Other commands · cd"},
        {";;ls", "Shell · File & text reads · ls"},
        // Leading assignments are dropped; a command of assignments only has no word.
        {"FOO=1 BAR=2 npm test", "Shell · Tests"},
        {"A=1", std::nullopt},
        {"_X9=a=b cat f", "Shell · File & text reads · cat"},
        {"9A=1 ls", "Shell · Other commands"},
        {"=x ls", "Shell · Other commands"},
        // sudo is looked through once; assignments after it are not dropped.
        {"sudo apt-get install x", "Shell · Other commands · apt-get"},
        {"sudo", "Shell · Other commands · sudo"},
        {"sudo -u root ls", "Shell · Other commands"},
        {"sudo sudo ls", "Shell · Other commands · sudo"},
        {"sudo A=1 ls", "Shell · Other commands"},
        // Names: last path component, lowercased; git takes its subcommand.
        {"/usr/bin/GIT Commit -m x", "Shell · Git · commit"},
        {"git", "Shell · Git · git"},
        {"git --no-pager log", "Shell · Git · --no-pager"},
        {"/usr/local/bin/ make", "Shell · Other commands · bin"},
        {"./scripts/build.sh", "Shell · Other commands · build.sh"},
        {"python3.11", "Shell · Other commands · python3.11"},
        {"CARGO build", "Shell · Builds · cargo"},
        // Node package managers.
        {"npm install", "Shell · Package installs · npm"},
        {"yarn ADD left-pad", "Shell · Package installs · yarn"},
        {"npm run build", "Shell · Package scripts · npm"},
        {"npm", "Shell · Package scripts · npm"},
        {"pnpm test", "Shell · Tests"},
        // One of each remaining category.
        {"pytest -q", "Shell · Tests"},
        {"pip install x", "Shell · Package installs · pip"},
        {"python3 -m pytest", "Shell · Scripts & REPLs · python3"},
        {"rm -rf build", "Shell · File changes"},
        {"kill 123", "Shell · System & apps"},
        {"curl -s https://example.com", "Shell · Network · curl"},
        {"dns-sd -B", "Shell · Network · dns-sd"},
        // Names the pattern refuses.
        {"abcdefghijklmnopqrstuvwx", "Shell · Other commands · abcdefghijklmnopqrstuvwx"},
        {"abcdefghijklmnopqrstuvwxy", "Shell · Other commands"},
        {"7zip x", "Shell · Other commands"},
        {"(cd foo", "Shell · Other commands"},
        {"-u", "Shell · Other commands"},
        {"émile", "Shell · Other commands"},
        // Tool scripting anywhere in the text wins.
        {"ls; text(await tools.exec_command({cmd: 'x'}))", "Shell · Tool scripting"},
        {"const r = nodeRepl()", "Shell · Tool scripting"},
        // Only spaces separate tokens: tabs and line breaks stay inside one.
        {"ls\t-la", "Shell · Other commands"},
        {"cat\nfile", "Shell · Other commands"},
        // Nothing to classify.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"  ;  |  & ", std::nullopt},
        {";;;", "Shell · Other commands"},
    };
    // Besides the table, an absent command gives an absent label rather than an empty one.
    for (const auto& c : cases) EXPECT_EQ(shellCategoryLabel(c.command), c.label) << c.command;
    EXPECT_EQ(shellCategoryLabel(std::nullopt), std::nullopt);
}

TEST(ShellCategories, GitSubcommandIsLowercasedWhateverItsForm) {
    // Lowercasing reaches past ASCII: "ÄNDERN" becomes "ändern", not just the plain letters.
    EXPECT_EQ(shellCategoryLabel("git ÄNDERN"), "Shell · Git · ändern");
    // Bytes that are not UTF-8 pass through untouched instead of failing.
    EXPECT_EQ(shellCategoryLabel("git A\xff"), "Shell · Git · a\xff");
}

// The tokens here are two million bytes long. The git subcommand is the whole run of x's, up to
// the space before the pipe. A single assignment of that length still counts as assignments only,
// so no label comes out.
TEST(ShellCategories, LongCommandsAreHandledWithoutRecursion) {
    const std::string longCommand = "git " + std::string(2'000'000, 'x') + " | cat";
    EXPECT_EQ(shellCategoryLabel(longCommand), "Shell · Git · " + std::string(2'000'000, 'x'));
    EXPECT_EQ(shellCategoryLabel(std::string(2'000'000, 'A') + "=1"), std::nullopt);
}

namespace {
// One row of the payload table: a payload's JSON text and the command expected from it, nullopt
// where none.
struct CommandCase {
    std::string payload;
    std::optional<std::string> command;
};
}  // namespace

// The cases show where a command is looked for. A string "input" is taken as it is. An object
// "input" is read through its "cmd", and a "cmd" array is joined with spaces after its non-string
// items are dropped. Any "input" that is present, even null or a number, means "arguments" is
// never tried. "arguments" counts only as a string that holds a JSON object whose "cmd" is a
// string or an array.
TEST(ShellCategories, CommandStringReadsCallPayloads) {
    const std::vector<CommandCase> cases = {
        {R"({"input":"ls"})", "ls"},
        {R"({"input":{"cmd":["bash","-lc","ls"]}})", "bash -lc ls"},
        {R"({"input":{"cmd":["a",1,null,"b"]}})", "a b"},
        {R"({"input":{"cmd":[]}})", ""},
        {R"({"input":{"cmd":"pwd"}})", "pwd"},
        {R"({"input":{"command":"pwd"}})", std::nullopt},
        {R"({"input":12})", std::nullopt},
        {R"({"input":null,"arguments":"{\"cmd\":\"pwd\"}"})", std::nullopt},
        {R"({"arguments":"{\"cmd\":\"pwd\"}"})", "pwd"},
        {R"({"arguments":"{\"cmd\":[\"git\",\"status\"],\"workdir\":\"/x\"}"})", "git status"},
        {R"({"arguments":"{\"cmd\":5}"})", std::nullopt},
        {R"({"arguments":"\"ls\""})", std::nullopt},
        {R"({"arguments":"{not json"})", std::nullopt},
        {R"({"arguments":{"cmd":"pwd"}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    // One parser serves every case, and each parse replaces its previous document, so each payload
    // is read before the next parse.
    simdjson::dom::parser parser;
    for (const auto& c : cases) {
        // Every payload in the table is a valid JSON object, so get_object().value() has a result
        // each time.
        simdjson::dom::object payload = parser.parse(c.payload).get_object().value();
        EXPECT_EQ(commandString(payload), c.command) << c.payload;
    }
    EXPECT_EQ(commandString(std::nullopt), std::nullopt);
}

TEST(ShellCategories, CommandStringLeavesTheCallersDocumentIntact) {
    // The arguments text is parsed while the caller still reads its own document.
    simdjson::dom::parser parser;
    simdjson::dom::object payload =
        parser.parse(std::string(R"({"name":"exec_command","arguments":"{\"cmd\":\"make\"}"})")).get_object().value();
    EXPECT_EQ(commandString(payload), "make");
    // The outer document's "name" field still reads back after commandString has parsed the nested
    // arguments text. So that inner parse did not take over the caller's parser or document.
    EXPECT_EQ(std::string_view(payload["name"].get_string().value()), "exec_command");
}
