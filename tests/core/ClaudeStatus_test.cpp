/*
 * Tests the rate-limit status support: parsing and loading the saved status document, moving
 * passed reset times forward, the key-path extractor the hook script calls, the hook script's text
 * and wrapper command, running that script as the status-line host does, and installing or
 * removing the hook in a settings file. Helpers in the first anonymous namespace build expected
 * windows, quote shell words and run commands through popen. The HookScript fixture writes a
 * script into a temporary support folder and feeds it documents, and the Hook fixture points
 * settings, backup and support paths into a temporary home. Each test makes its own temporary
 * folder, so tests share no files, and tests over the real document corpus skip when its folder is
 * absent.
 */
#include "VellumtideCore/ClaudeStatus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/ScopedVariable.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace hook = vt::ClaudeStatusLine;
using vt::ClaudeStatus;
using vt::Date;
using vt::RateLimitInfo;
using Json = nlohmann::json;
using vt::test::readFile;
using vt::test::TempFolder;
using vt::test::writeFile;

namespace {

// Keeps only the permission bits (rwx plus setuid, setgid and sticky), dropping the file-type bits
// so the result compares directly with literals such as 0600. A failed stat records a non-fatal
// failure and returns 0 from the zeroed struct.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Lists the names of one folder's direct entries, not recursing; tests compare this set to prove
// that no temporary files were left behind.
std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Single quotes make every character literal, so an embedded quote is written as close quote,
// escaped quote, reopen quote: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A status of -1 means popen failed or the shell did not exit normally; out holds whatever was
// read before that.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a /bin/sh command line and collects its standard output and exit status.
Outcome runCommand(const std::string& command) {
    Outcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    // Reads until fread returns 0, which covers both end of file and a read error; output is
    // appended by byte count, so embedded NULs survive.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    int status = ::pclose(pipe);
    // pclose gives a wait status; a command killed by a signal has no exit code and is reported as
    // -1, like a failed popen.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Shorthand for an expected window; every field is set, so the comparisons below also check that
// absent fields stay absent.
RateLimitInfo window(double used, std::optional<int64_t> minutes, std::optional<int64_t> resetsAt) {
    RateLimitInfo info;
    info.usedPercent = used;
    info.windowMinutes = minutes;
    info.resetsAt = resetsAt;
    return info;
}

// Renders a window for failure messages only; -1 marks a missing percentage or length.
std::string describe(const std::optional<RateLimitInfo>& info) {
    if (!info) return "none";
    std::ostringstream text;
    text << "used " << info->usedPercent.value_or(-1) << " minutes " << info->windowMinutes.value_or(-1)
         << " reset " << (info->resetsAt ? std::to_string(*info->resetsAt) : "none");
    return text.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Status file

TEST(ClaudeStatus, ParsesTheTwoWindowsOfAStatusDocument) {
    // A case whose two windows are both empty expects parse to return no status at all.
    struct Case {
        std::string json;
        std::optional<RateLimitInfo> five, seven;
    };
    const auto none = std::nullopt;
    // used_percentage must be a number, and a window with only resets_at is dropped. The length
    // comes from the key, 300 for five_hour and 10080 for seven_day, never from window_minutes.
    // resets_at strictly above 1e12 is taken as milliseconds: 1700000000999 becomes 1700000000,
    // while exactly 1000000000000 is kept as seconds. Fractions truncate toward zero (1234.9 to
    // 1234, -5.5 to -5), and a string or a value outside int64 (1e300) drops only the reset,
    // keeping the window.
    const std::vector<Case> cases = {
        {"[]", none, none},
        {"\"text\"", none, none},
        {"not json", none, none},
        {"", none, none},
        {"{}", none, none},
        {R"({"rate_limits":[]})", none, none},
        {R"({"rate_limits":{}})", none, none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":"12"}}})", none, none},
        {R"({"rate_limits":{"five_hour":{"resets_at":1700000000}}})", none, none},
        {R"({"model":{"id":"x"},"rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1700000000},)"
         R"("seven_day":{"used_percentage":40,"resets_at":1700500000}}})",
         window(12.5, 300, 1700000000), window(40, 10080, 1700500000)},
        {R"({"rate_limits":{"seven_day":{"used_percentage":40.2}}})", none, window(40.2, 10080, none)},
        {R"({"rate_limits":{"five_hour":{"resets_at":1},"seven_day":{"used_percentage":1}}})", none,
         window(1, 10080, none)},
        // the window length is ours, whatever the file says
        {R"({"rate_limits":{"five_hour":{"used_percentage":3,"window_minutes":60}}})", window(3, 300, none), none},
        // reset times: milliseconds above 1e12, truncated toward zero, unusable ones dropped
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1700000000999}}})",
         window(1, 300, 1700000000), none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1000000000000}}})",
         window(1, 300, 1000000000000), none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1234.9}}})", window(1, 300, 1234), none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":-5.5}}})", window(1, 300, -5), none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":"1700000000"}}})", window(1, 300, none),
         none},
        {R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300}}})", window(1, 300, none), none},
    };
    // A fractional time proves observedAt is passed through exactly rather than rounded.
    const Date observed{1700000123.25};
    for (const auto& c : cases) {
        auto status = ClaudeStatus::parse(c.json, observed);
        // Valid JSON without a usable window, such as an empty rate_limits object, yields no
        // status, the same as bad JSON.
        if (!c.five && !c.seven) {
            EXPECT_FALSE(status) << c.json;
            continue;
        }
        // ASSERT returns from the whole test, so cases after the first failing one go unchecked.
        ASSERT_TRUE(status) << c.json;
        EXPECT_EQ(status->fiveHour, c.five) << c.json << ": " << describe(status->fiveHour);
        EXPECT_EQ(status->sevenDay, c.seven) << c.json << ": " << describe(status->sevenDay);
        EXPECT_EQ(status->observedAt, observed);
    }
}

// load reads ClaudeStatus::fileName inside the given folder and takes observedAt from the file's
// modification time with its nanoseconds: 1700000000 s plus 500000000 ns gives 1700000000.5.
TEST(ClaudeStatus, LoadsTheFileWithItsModificationTime) {
    TempFolder dir;
    // An empty folder gives no status rather than an error.
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));

    const fs::path file = dir.path() / ClaudeStatus::fileName;
    writeFile(file, R"({"rate_limits":{"five_hour":{"used_percentage":7}}})");
    // Both access and modification times are set; flags 0 makes utimensat follow a symlink, though
    // here the path is a regular file.
    const struct timespec times[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto status = ClaudeStatus::load(dir.path());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->observedAt, Date{1700000000.5});
    EXPECT_EQ(status->fiveHour, window(7, 300, std::nullopt));

    // A truncated document fails to parse, so load gives nothing even though the file exists.
    writeFile(file, "{\"rate_limits\":");
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));

    fs::remove(file);
    fs::create_directory(file);  // not readable as a file
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));

    // Nothing but a regular file of a status document's size: a FIFO would hang the
    // caller, a device would never end.
    fs::remove(file);
    // Opening a FIFO for reading with no writer would block, so load must reject it before
    // reading.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));
    fs::remove(file);
    // The link resolves to a device that yields bytes without end, which load must refuse rather
    // than read.
    fs::create_symlink("/dev/zero", file);
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));
    fs::remove(file);
    // 2 << 20 is 2 MiB of trailing spaces; the content still parses as JSON, yet load is expected
    // to refuse a file this large.
    writeFile(file, R"({"rate_limits":{"five_hour":{"used_percentage":7}}})" + std::string(2 << 20, ' '));
    EXPECT_FALSE(ClaudeStatus::load(dir.path()));
}

// These are real documents the host wrote, so the expectations pin the parser to that format:
// fractional percentages are kept, and documents without limits give no status.
TEST(ClaudeStatus, ReadsTheDocumentsClaudeCodeHandsItsStatusLine) {
    // Written by Claude Code 2.1.346 for a subscription login ("oauth") and an API key. A
    // session's first document, before any response, has no limits; an API key never does.
    const fs::path folder = fs::path(VT_REAL_CORPUS) / "claude/cli-2.1.346-offline/status";
    // The corpus is optional; without its folder the test is skipped rather than failed.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no status documents at " << folder;
    struct Case {
        std::string name;
        std::optional<RateLimitInfo> five, seven;
    };
    const std::vector<Case> cases = {
        {"status-oauth-fraction-status-2.json", window(42.4, 300, 1797280302), window(63.5, 10080, 1797549282)},
        {"status-oauth-status-2.json", window(42, 300, 1797280253), window(63, 10080, 1797549233)},
        {"status-oauth-status-3.json", window(42, 300, 1797280253), window(63, 10080, 1797549233)},
        {"status-oauth-fraction-status-1.json", std::nullopt, std::nullopt},
        {"status-oauth-status-1.json", std::nullopt, std::nullopt},
        {"status-apikey-status-1.json", std::nullopt, std::nullopt},
        {"status-apikey-status-2.json", std::nullopt, std::nullopt},
        {"status-apikey-status-3.json", std::nullopt, std::nullopt},
        {"status-apikey-status-4.json", std::nullopt, std::nullopt},
    };
    // Counting the regular files makes a document added to the folder without a matching case fail
    // the test.
    std::size_t documents = 0;
    for (const auto& entry : fs::directory_iterator(folder)) documents += entry.is_regular_file();
    EXPECT_EQ(documents, cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = readFile(folder / c.name);
        ASSERT_FALSE(bytes.empty());
        // The observation time is fixed and irrelevant here; only the windows are compared.
        const auto status = ClaudeStatus::parse(bytes, Date{1797270000});
        if (!c.five && !c.seven) {
            EXPECT_FALSE(status);
            continue;
        }
        ASSERT_TRUE(status);
        EXPECT_EQ(status->fiveHour, c.five) << describe(status->fiveHour);
        EXPECT_EQ(status->sevenDay, c.seven) << describe(status->sevenDay);
    }
}

// A reset strictly after now is left alone. A reset at or before now zeroes the used percentage
// and advances resetsAt by whole windows until it is strictly later: at now = r + 18000 the reset
// equals now, counts as passed, and becomes r + 36000. Without a length, or with length 0, only
// the percentage is zeroed. Without a reset time nothing changes, even much later.
TEST(ClaudeStatus, RollMovesAPassedResetToTheNextOneOfTheSameCadence) {
    // An arbitrary base reset time; each case offsets now from it in seconds (18000 is 300
    // minutes, 604800 is 10080 minutes).
    const int64_t r = 1700000000;
    struct Case {
        std::optional<RateLimitInfo> window;
        double now;
        std::optional<RateLimitInfo> expected;
    };
    const std::vector<Case> cases = {
        {window(55, 300, r), r - 0.5, window(55, 300, r)},
        {window(55, 300, r), r, window(0, 300, r + 18000)},
        {window(55, 300, r), r + 17999.5, window(0, 300, r + 18000)},
        {window(55, 300, r), r + 18000, window(0, 300, r + 36000)},
        {window(55, 10080, r), r + 3 * 604800 + 1, window(0, 10080, r + 4 * 604800)},
        {window(55, std::nullopt, r), r + 1, window(0, std::nullopt, r)},
        {window(55, 300, std::nullopt), r + 1e6, window(55, 300, std::nullopt)},
        {window(55, 0, r), r + 1, window(0, 0, r)},
        {std::nullopt, r, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeStatus::roll(c.window, Date{c.now}), c.expected)
            << describe(c.window) << " at " << std::fixed << c.now;

    // Reset times at the edges of the 64-bit range neither crash nor wrap.
    auto early = ClaudeStatus::roll(window(1, 300, INT64_MIN), Date{r});
    ASSERT_TRUE(early && early->resetsAt);
    EXPECT_GT(*early->resetsAt, r);
    EXPECT_LE(*early->resetsAt, r + 18000);
    // now is 9.3e18, beyond INT64_MAX, so any next reset would be unrepresentable; the expectation
    // is that resetsAt is kept as it was.
    auto late = ClaudeStatus::roll(window(1, 10080, INT64_MAX - 10), Date{9.3e18});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->resetsAt, INT64_MAX - 10);
}

// current applies roll to each window at one given time; the seven-day reset at r + 100000 is
// still ahead, so that window is returned unchanged.
TEST(ClaudeStatus, CurrentRollsEachWindowAndKeepsTheObservationTime) {
    const int64_t r = 1700000000;
    // Aggregate order is fiveHour, sevenDay, observedAt; observedAt is 50 seconds before the
    // five-hour reset.
    const ClaudeStatus status{window(80, 300, r), window(30, 10080, r + 100000), Date{r - 50.0}};
    const ClaudeStatus now = status.current(Date{r + 10.0});
    EXPECT_EQ(now.fiveHour, window(0, 300, r + 18000));
    EXPECT_EQ(now.sevenDay, status.sevenDay);
    // observedAt stays the time the data was seen, not the time it was rolled to.
    EXPECT_EQ(now.observedAt, status.observedAt);
}

// ---------------------------------------------------------------------------------------
// The value extractor the hook script runs

TEST(ClaudeStatusPlutil, PrintsTheRawValueAtAKeyPathOrNothing) {
    // Runs the helper as the hook does, reading JSON on stdin. A scalar at the dotted path prints
    // unquoted with one newline and exit 0; a missing key, null, object, array, non-object root or
    // bad input prints nothing and exits 1. Numbers keep their value (1e2 prints 100, the largest
    // uint64 prints exactly), and strings are printed decoded, not re-escaped.
    struct Case {
        std::string json, path;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {R"({"rate_limits":{"five_hour":{"used_percentage":12.6}}})", "rate_limits.five_hour.used_percentage", 0,
         "12.6\n"},
        {R"({"a":{"b":40}})", "a.b", 0, "40\n"},
        {R"({"a":{"b":-3}})", "a.b", 0, "-3\n"},
        {R"({"a":{"b":18446744073709551615}})", "a.b", 0, "18446744073709551615\n"},
        {R"({"a":{"b":1e2}})", "a.b", 0, "100\n"},
        {R"({"a":{"b":true}})", "a.b", 0, "true\n"},
        {R"({"model":{"display_name":"Opus \"4\" \u00b7 \\ x"}})", "model.display_name", 0,
         "Opus \"4\" \u00b7 \\ x\n"},
        {R"({"a":"top"})", "a", 0, "top\n"},
        {R"({"a":{"c":1}})", "a.b", 1, ""},
        {R"({"a":5})", "a.b", 1, ""},
        {R"({"a":{"b":null}})", "a.b", 1, ""},
        {R"({"a":{"b":{"c":1}}})", "a.b", 1, ""},
        {R"({"a":{"b":[1]}})", "a.b", 1, ""},
        {R"([{"a":1}])", "a", 1, ""},
        {"not json", "a", 1, ""},
        {"", "a", 1, ""},
    };
    TempFolder dir;
    const fs::path input = dir.path() / "in.json";
    for (const auto& c : cases) {
        writeFile(input, c.json);
        // stderr is discarded so that only standard output is compared.
        Outcome result = runCommand(shellQuoted(VT_PLUTIL_PATH) + " -extract " + shellQuoted(c.path) + " raw -o - - < " +
                         shellQuoted(input.string()) + " 2>/dev/null");
        EXPECT_EQ(result.status, c.status) << c.json << " " << c.path;
        EXPECT_EQ(result.out, c.out) << c.json << " " << c.path;
    }
    // Wrong usage, meaning no arguments, no -o, a format other than raw, or output to a file,
    // exits 2 and writes nothing to standard output, which keeps it apart from the not-found code
    // 1.
    for (const std::string args : {"", "-extract a raw", "-extract a xml1 -o - -", "-extract a raw -o out.txt -"}) {
        writeFile(input, R"({"a":1})");
        Outcome result = runCommand(shellQuoted(VT_PLUTIL_PATH) + " " + args + " < " + shellQuoted(input.string()) + " 2>/dev/null");
        EXPECT_EQ(result.status, 2) << args;
        EXPECT_EQ(result.out, "") << args;
    }
}

// ---------------------------------------------------------------------------------------
// Hook texts

TEST(ClaudeStatusLine, WrapperCommandAndScriptEscapeTheSupportPath) {
    // The path holds every character special inside double quotes: the quote, dollar, backtick and
    // backslash.
    const fs::path dir = R"(/tmp/a "b" $c `d` \e/)";
    // Each special character gets a backslash, and the script name is appended to the path, which
    // already ends in a slash here.
    EXPECT_EQ(hook::wrapperCommand(dir), R"(bash "/tmp/a \"b\" \$c \`d\` \\e/claude-statusline.sh")");

    // The script's own dir line drops the trailing slash that the wrapper command kept.
    const std::string text = hook::script(dir, "/opt/vt/bin/vellumtide-plutil");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The script is pinned at exactly 18 lines, so any added or removed line must update the
    // indices checked below.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "#!/bin/bash");
    EXPECT_EQ(lines[4], R"(dir="/tmp/a \"b\" \$c \`d\` \\e")");
    // The helper path is double-quoted inside the script, and its stderr is silenced so a failed
    // lookup leaves the variable empty.
    EXPECT_EQ(lines[10],
              R"(  five=$(printf '%s' "$input" | "/opt/vt/bin/vellumtide-plutil" -extract )"
              R"(rate_limits.five_hour.used_percentage raw -o - - 2>/dev/null))");
    EXPECT_EQ(lines[17], "fi");
}

// ---------------------------------------------------------------------------------------
// Running the hook script as Claude Code does

namespace {

// Runs the installed hook's command with `document` on its standard input, as Claude Code
// would; the document goes through a file in `scratch`.
Outcome runHook(const fs::path& support, const std::string& document, const fs::path& scratch) {
    const fs::path input = scratch / "input.json";
    writeFile(input, document);
    return runCommand("LC_ALL=C " + hook::wrapperCommand(support) + " < " + shellQuoted(input.string()));
}

// Each test gets a fresh support folder holding only the generated script; whether a
// previous-command file exists is left to the test.
class HookScript : public ::testing::Test {
protected:
    void SetUp() override {
        support = temp.path() / "support";
        fs::create_directory(support);
        writeFile(support / hook::scriptName, hook::script(support, VT_PLUTIL_PATH));
    }

    // The temporary root is the scratch folder, so input.json never lands in the support folder
    // whose entries tests count.
    Outcome runScript(const std::string& document) { return runHook(support, document, temp.path()); }

    void setOriginal(const std::string& command) { writeFile(support / hook::originalName, command); }

    TempFolder temp;
    fs::path support;
};

// Holds both windows; 12.6 rounds to 13 and 40.2 to 40 in the fallback line.
const std::string kDocument =
    R"({"model":{"id":"claude-opus-4","display_name":"Opus 4"},"workspace":{"current_dir":"/src"},)"
    R"("rate_limits":{"five_hour":{"used_percentage":12.6,"resets_at":1700000000},)"
    R"("seven_day":{"used_percentage":40.2,"resets_at":1700500000}}})";

}  // namespace

// Without a previous command the script prints the display name, or Claude, then " · 5h N%" and "
// · 7d N%" for each present window, rounded (99.5 shows as 100), with no trailing newline. It
// saves the document verbatim even when it isn't JSON.
TEST_F(HookScript, SavesTheDocumentAndDrawsTheFallbackLine) {
    struct Case {
        std::string document, line;
    };
    const std::vector<Case> cases = {
        {kDocument, "Opus 4 \u00b7 5h 13% \u00b7 7d 40%"},
        {"{}", "Claude"},
        {R"({"model":{"display_name":"Sonnet"},"rate_limits":{"seven_day":{"used_percentage":7}}})",
         "Sonnet \u00b7 7d 7%"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":99.5}}})", "Claude \u00b7 5h 100%"},
        {"not json at all", "Claude"},
    };
    for (const auto& c : cases) {
        for (const std::string original : {"", "\n"}) {  // missing and empty both mean no command
            // The loop value only picks the branch: the empty value removes the file, and the
            // other writes an empty one.
            if (original.empty())
                fs::remove(support / hook::originalName);
            else
                setOriginal("");
            Outcome result = runScript(c.document);
            EXPECT_EQ(result.status, 0) << c.document;
            EXPECT_EQ(result.out, c.line) << c.document;
            EXPECT_EQ(readFile(support / ClaudeStatus::fileName), c.document);
        }
    }
    // The previous-command file is expected because the last loop iteration wrote it empty.
    const std::set<std::string> expected = {std::string(hook::scriptName), std::string(hook::originalName),
                                            std::string(ClaudeStatus::fileName)};
    EXPECT_EQ(entriesOf(support), expected);  // no temporary file left behind
}

TEST_F(HookScript, DocumentsOfAnApiKeyUserFromClaudeCode2346And2347) {
    // An API-key user's documents hold no limits; 2.1.347 adds fields such as
    // "scratchpad_dir", which change nothing.
    std::size_t documents = 0;
    // Only API-key documents are run; each must give no parsed status and draw only the model name
    // the documents carry.
    for (const std::string version : {"2.1.346", "2.1.347"}) {
        const fs::path folder = fs::path(VT_REAL_CORPUS) / ("claude/cli-" + version + "-offline/status");
        // GTEST_SKIP inside the loop ends the whole test if either folder is missing, not just
        // that iteration.
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no status documents at " << folder;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.path().filename().string().starts_with("status-apikey-")) continue;
            SCOPED_TRACE(entry.path().string());
            const std::string document = readFile(entry.path());
            ASSERT_FALSE(document.empty());
            EXPECT_FALSE(ClaudeStatus::parse(document, Date{1797270000}));
            const Outcome result = runScript(document);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "Opus 5.5");
            // The hook keeps the document without trailing line feeds, so the expected saved text
            // has them stripped.
            std::string saved = document;  // as the hook keeps it, without the final line feed
            while (saved.ends_with('\n')) saved.pop_back();
            EXPECT_EQ(readFile(support / ClaudeStatus::fileName), saved);
            ++documents;
        }
    }
    // Four API-key documents come from the first folder and nine from the second; a changed corpus
    // shows up here.
    EXPECT_EQ(documents, 4u + 9u);
}

// The saved command reads the same stdin (tee copies it to seen.json) and its output replaces the
// fallback line.
TEST_F(HookScript, ThePreviousCommandGetsTheSameInputAndDrawsTheLine) {
    const fs::path seen = temp.path() / "seen.json";
    setOriginal("tee " + shellQuoted(seen.string()) + " >/dev/null; printf 'my line'");
    Outcome result = runScript(kDocument);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "my line");
    EXPECT_EQ(readFile(seen), kDocument);
    EXPECT_EQ(readFile(support / ClaudeStatus::fileName), kDocument);

    // The file the hook saved is the same one load reads, closing the loop from hook to parser.
    auto status = ClaudeStatus::load(support);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->fiveHour, window(12.6, 300, 1700000000));
    EXPECT_EQ(status->sevenDay, window(40.2, 10080, 1700500000));
}

// The command true prints nothing, so only the saving of the document matters here.
TEST_F(HookScript, ReplacesTheStatusFileRatherThanRewritingIt) {
    setOriginal("true");
    runScript(R"({"old":1})");
    // A reader that opened the old file keeps reading the whole old document.
    std::ifstream reader(support / ClaudeStatus::fileName, std::ios::binary);
    runScript(kDocument);
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), R"({"old":1})");
    EXPECT_EQ(readFile(support / ClaudeStatus::fileName), kDocument);
}

TEST_F(HookScript, ConcurrentRunsLeaveOneWholeDocument) {
    setOriginal("true");
    std::set<std::string> documents;
    // cd makes the relative in$i paths resolve; each run is started in the background with & and
    // wait blocks until all eight finish.
    std::string command = "cd " + shellQuoted(temp.path().string()) + " && for i in 1 2 3 4 5 6 7 8; do ";
    for (int i = 1; i <= 8; ++i) {
        // Each document is about 200 KB and padded with its own letter ('a' + i gives b through
        // i), so a mix of two runs or a truncated write would match no input.
        std::string document = "{\"run\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200000, 'a' + i) + "\"}";
        writeFile(temp.path() / ("in" + std::to_string(i)), document);
        documents.insert(document);
    }
    command += hook::wrapperCommand(support) + " < in$i & done; wait";
    for (int round = 0; round < 3; ++round) {
        runCommand(command);
        // After each round the status file must equal exactly one whole input document.
        EXPECT_TRUE(documents.count(readFile(support / ClaudeStatus::fileName)));
    }
    EXPECT_EQ(entriesOf(support).size(), 3u);  // script, original and status file only
}

// ---------------------------------------------------------------------------------------
// Installing and removing the hook

namespace {

// Only the home folder exists at first; settings, backup and support are paths for install to
// create. wrapper is derived from support, so a test that changes support must recompute it.
class Hook : public ::testing::Test {
protected:
    void SetUp() override {
        home = temp.path() / "home";
        fs::create_directory(home);
        settings = home / ".claude" / "settings.json";
        backup = settings.string() + ".vellumtide-backup";
        support = home / ".local" / "share" / "Vellumtide";
        wrapper = hook::wrapperCommand(support);
    }

    // chmod runs after the write so the file has exactly the given mode whatever the umask.
    void writeSettingsText(const std::string& text, mode_t mode = 0600) {
        fs::create_directories(settings.parent_path());
        writeFile(settings, text);
        ::chmod(settings.c_str(), mode);
    }

    // Parsing throws on invalid JSON, so a test using this also fails if the file was left
    // malformed.
    Json settingsJson() const { return Json::parse(readFile(settings)); }
    void install() { hook::install(settings, support, VT_PLUTIL_PATH); }
    void uninstall() { hook::uninstall(settings, support); }
    bool installed() const { return hook::isInstalled(settings, support); }
    // The saved previous status-line command; an empty file means there was none.
    std::string original() const { return readFile(support / hook::originalName); }

    TempFolder temp;
    fs::path home, settings, backup, support;
    std::string wrapper;
};

}  // namespace

TEST_F(Hook, InstallsWithoutASettingsFileAndUninstallRemovesWhatItMade) {
    // With umask 0 the modes checked below are the ones install sets explicitly: 0600 for the
    // settings, 0700 for the folder, 0755 for the script.
    const mode_t mask = ::umask(0);  // the modes below must not depend on the umask
    install();
    ::umask(mask);

    // A settings file created from nothing holds only statusLine, with two-space indent and a
    // final newline.
    EXPECT_EQ(readFile(settings),
              "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": " + Json(wrapper).dump() + "\n  }\n}\n");
    EXPECT_EQ(modeOf(settings), 0600u);
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / hook::scriptName), 0755u);
    EXPECT_EQ(readFile(support / hook::scriptName), hook::script(support, VT_PLUTIL_PATH));
    // No backup is made when there was no file to back up.
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(fs::exists(support / hook::originalName));
    EXPECT_EQ(original(), "");
    EXPECT_TRUE(installed());

    // Uninstall deletes the settings file it created and the previous-command file, but keeps the
    // script.
    uninstall();
    EXPECT_FALSE(installed());
    EXPECT_FALSE(fs::exists(support / hook::originalName));
    EXPECT_TRUE(fs::exists(support / hook::scriptName));
    EXPECT_EQ(entriesOf(settings.parent_path()), std::set<std::string>{});
}

// A file the install made is the user's once they add to it.
TEST_F(Hook, UninstallKeepsAFileTheInstallMadeWhenTheUserAddedToIt) {
    install();
    const std::string made = readFile(settings);
    // Cutting the last two characters removes the closing brace and its newline, so the added
    // member lands after statusLine's own closing brace.
    writeSettingsText(made.substr(0, made.size() - 2) + ",\n  \"model\": \"opus\"\n}\n");
    uninstall();
    // Only statusLine is removed; the file stays because the user's member remains.
    EXPECT_EQ(readFile(settings), "{\n  \"model\": \"opus\"\n}\n");
}

TEST_F(Hook, AnEmptySettingsFileIsBackedUp) {
    // An empty file counts as existing, so it is backed up even though it holds no JSON.
    writeSettingsText("");
    install();
    EXPECT_TRUE(fs::is_regular_file(backup));
    EXPECT_EQ(readFile(backup), "");
    EXPECT_TRUE(installed());
}

TEST_F(Hook, KeepsTheUsersCommandAndEverythingElseInPlace) {
    const std::string before =
        R"({"env":{"API_TOKEN":"secret"},"statusLine":{"type":"command","command":"my-line \"$x\"","padding":0},)"
        R"("model":"opus"})";
    writeSettingsText(before);
    install();

    // ordered_json keeps document order, so the check proves install kept the members where they
    // were.
    const nlohmann::ordered_json after = nlohmann::ordered_json::parse(readFile(settings));
    std::vector<std::string> keys;
    for (const auto& [key, value] : after.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"env", "statusLine", "model"}));
    EXPECT_EQ(after["env"], Json({{"API_TOKEN", "secret"}}));
    // Only the command is replaced; other statusLine members such as padding stay.
    EXPECT_EQ(Json(after["statusLine"]), Json({{"type", "command"}, {"command", wrapper}, {"padding", 0}}));
    EXPECT_EQ(original(), "my-line \"$x\"");
    EXPECT_EQ(readFile(backup), before);

    uninstall();
    // Uninstall gives back the original bytes, and the backup is kept afterwards.
    EXPECT_EQ(readFile(settings), before);
    EXPECT_FALSE(fs::exists(support / hook::originalName));
    EXPECT_EQ(readFile(backup), before);
}

// Connecting and disconnecting give back the file byte for byte: the other members keep
// their order, the file its indent and final newline.
TEST_F(Hook, InstallAndUninstallKeepTheFilesLayout) {
    const std::string line = "\"command\": \"my-line\"";
    for (const std::string& before : {
             "{\n  \"model\": \"opus\",\n  \"statusLine\": {\n    \"type\": \"command\",\n    " + line +
                 "\n  },\n  \"env\": {}\n}\n",
             "{\n\t\"statusLine\": {\"type\": \"command\", " + line + "},\n\t\"b\": [1.50, 2e3]\n}",
             "{\"z\":1,\"statusLine\":{" + line + ",\"type\":\"command\"}}",
         }) {
        // Each layout needs its own first backup, since a backup already present is never
        // replaced.
        fs::remove(backup);
        writeSettingsText(before);
        install();
        std::string expected = before;
        // find gives the start of my-line, so minus one is its opening quote; 9 characters cover
        // the quote, the seven letters and the closing quote, and are replaced by the JSON-quoted
        // wrapper.
        expected.replace(expected.find("my-line") - 1, 9, Json(wrapper).dump());
        EXPECT_EQ(readFile(settings), expected);
        uninstall();
        EXPECT_EQ(readFile(settings), before);
    }
}

// A broken file is named, with where it breaks and what to do, in our own words.
TEST_F(Hook, ASettingsFileThatIsNotJsonIsReportedWithItsPlace) {
    writeSettingsText("{\n  \"a\": 1,\n  \"b\": tru\n}\n");
    try {
        install();
        ADD_FAILURE() << "a broken file was accepted";
    } catch (const hook::Error& error) {
        EXPECT_EQ(std::string(error.what()), settings.string() +
                                                 " isn't valid JSON (line 3, column 11), so Vellumtide left it unchanged. "
                                                 "Correct the file there, or move it aside, then try again.");
        // Code 2 marks a file that isn't JSON at all, as opposed to code 1 for JSON that isn't an
        // object.
        EXPECT_EQ(error.code, 2);
    }
}

TEST_F(Hook, ASecondInstallOnlyRefreshesTheScript) {
    writeSettingsText(R"({"statusLine":{"type":"command","command":"mine"}})");
    install();
    const std::string settingsText = readFile(settings), backupText = readFile(backup), originalText = original();
    // Removing the script shows the second install rewrites it while leaving settings, backup and
    // saved command as they were.
    fs::remove(support / hook::scriptName);

    install();
    EXPECT_EQ(modeOf(support / hook::scriptName), 0755u);
    EXPECT_EQ(readFile(settings), settingsText);
    EXPECT_EQ(readFile(backup), backupText);
    EXPECT_EQ(original(), originalText);
    // The saved command stays the user's, not the wrapper that the settings held by then.
    EXPECT_EQ(original(), "mine");
}

// A program that moved or was rebuilt elsewhere finds a script calling a helper that is
// gone or another copy's; the script is rewritten to call its own, but never to call
// one that is missing.
TEST_F(Hook, ARefreshPointsTheScriptAtThisProgramsHelper) {
    // install accepts a helper path that doesn't exist, which sets up a stale script for the
    // refresh checks.
    const fs::path gone = temp / "old-prefix" / "vellumtide-plutil";
    hook::install(settings, support, gone);
    const std::string settingsText = readFile(settings);

    // refreshScript returns false and leaves the script untouched for a missing helper or a
    // folder.
    EXPECT_FALSE(hook::refreshScript(support, temp / "missing" / "vellumtide-plutil"));
    EXPECT_FALSE(hook::refreshScript(support, temp.path()));  // a folder is no helper
    EXPECT_EQ(readFile(support / hook::scriptName), hook::script(support, gone));

    EXPECT_TRUE(hook::refreshScript(support, VT_PLUTIL_PATH));
    EXPECT_EQ(readFile(support / hook::scriptName), hook::script(support, VT_PLUTIL_PATH));
    EXPECT_EQ(modeOf(support / hook::scriptName), 0755u);
    EXPECT_EQ(readFile(settings), settingsText);  // the settings are not touched
    // Once the script matches, a refresh returns false because there is nothing to rewrite.
    EXPECT_FALSE(hook::refreshScript(support, VT_PLUTIL_PATH));  // already current

    fs::remove(support / hook::scriptName);
    // A missing script is recreated, which is enough for isInstalled to be true again.
    EXPECT_TRUE(hook::refreshScript(support, VT_PLUTIL_PATH));
    EXPECT_TRUE(installed());
}

TEST_F(Hook, TheFirstBackupIsNeverOverwritten) {
    writeSettingsText(R"({"first":1})");
    // Install, uninstall, then install over different content: the backup must still hold the
    // first content.
    install();
    uninstall();
    writeSettingsText(R"({"second":2})");
    install();
    EXPECT_EQ(readFile(backup), R"({"first":1})");
    EXPECT_TRUE(installed());
}

TEST_F(Hook, AStatusLineWithoutAUsableCommandIsTakenOver) {
    struct Case {
        std::string before;
        Json statusLine;
    };
    // A statusLine that isn't an object, whose command isn't a string, or whose type isn't command
    // counts as having no previous command; other members such as padding are kept.
    const std::vector<Case> cases = {
        {R"({"statusLine":"echo hi"})", Json({{"type", "command"}, {"command", wrapper}})},
        {R"({"statusLine":{"command":5,"padding":2}})",
         Json({{"command", wrapper}, {"padding", 2}, {"type", "command"}})},
        {R"({"statusLine":{"type":"static"}})", Json({{"type", "command"}, {"command", wrapper}})},
    };
    for (const auto& c : cases) {
        fs::remove(backup);
        writeSettingsText(c.before);
        install();
        EXPECT_EQ(settingsJson()["statusLine"], c.statusLine) << c.before;
        EXPECT_EQ(original(), "") << c.before;
        uninstall();
        // Uninstall then drops statusLine entirely, leaving the compact object "{}" without a
        // newline.
        EXPECT_EQ(readFile(settings), "{}") << c.before;
    }
}

TEST_F(Hook, UninstallLeavesACommandTheUserSetSinceAlone) {
    writeSettingsText(R"({"statusLine":{"type":"command","command":"mine"}})");
    // The user replaces the wrapper after install, which means the hook is no longer theirs to
    // undo.
    install();
    Json changed = settingsJson();
    changed["statusLine"]["command"] = "theirs";
    writeSettingsText(changed.dump());

    // Uninstall changes nothing in the file, and the saved command is kept rather than deleted.
    uninstall();
    EXPECT_EQ(readFile(settings), changed.dump());
    EXPECT_EQ(original(), "mine");
    EXPECT_FALSE(installed());
}

TEST_F(Hook, UninstallWithoutASavedCommandRemovesTheStatusLine) {
    writeSettingsText(R"({"a":true,"statusLine":{"type":"command","command":"mine"}})");
    install();
    // Without the saved command, uninstall can only remove statusLine; the other members stay.
    fs::remove(support / hook::originalName);
    uninstall();
    EXPECT_EQ(settingsJson(), Json({{"a", true}}));
}

TEST_F(Hook, ASettingsFileThatIsNotAJsonObjectIsNeverRewritten) {
    // JSON that isn't an object makes both install and uninstall throw with code 1 and leave the
    // file's bytes alone.
    for (const std::string text : {"[1, 2]", "\"text\"", "3", "null"}) {
        writeSettingsText(text);
        for (bool installing : {true, false}) {
            try {
                installing ? install() : uninstall();
                ADD_FAILURE() << text << " was accepted";
            } catch (const hook::Error& error) {
                EXPECT_EQ(std::string(error.what()), settings.string() + " isn't a JSON object; not changing it.");
                EXPECT_EQ(error.domain, "Vellumtide");
                EXPECT_EQ(error.code, 1);
            }
        }
        EXPECT_FALSE(installed()) << text;
        EXPECT_EQ(readFile(settings), text);
    }
    // Malformed text, namely an unclosed brace, a trailing comma, a byte that isn't valid UTF-8
    // and trailing garbage, is refused by both operations.
    for (const std::string text : {"{", R"({"a":1,})", "{\"a\":\"\xff\"}", R"({"a":1} x)"}) {
        writeSettingsText(text);
        EXPECT_ANY_THROW(install()) << text;
        EXPECT_ANY_THROW(uninstall()) << text;
        EXPECT_FALSE(installed()) << text;
        EXPECT_EQ(readFile(settings), text);
    }
    // No backup or saved command was written by any refused attempt, so refusal happens before
    // anything is written.
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(support / hook::originalName));
}

TEST_F(Hook, KeepsPermissionBitsAndNeverWidensTheBackup) {
    // Even 0400, which the user cannot write, is updated and keeps its mode; the backup copies the
    // mode rather than using a wider default.
    for (mode_t mode : {0600, 0640, 0644, 0400}) {
        fs::remove(backup);
        writeSettingsText(R"({"env":{"API_TOKEN":"secret"}})", mode);
        install();
        EXPECT_EQ(modeOf(settings), mode);
        EXPECT_EQ(modeOf(backup), mode);
        uninstall();
        EXPECT_EQ(modeOf(settings), mode);
        // Only the settings and backup remain, so no temporary file was left in the folder.
        EXPECT_EQ(entriesOf(settings.parent_path()),
                  (std::set<std::string>{"settings.json", "settings.json.vellumtide-backup"}));
    }
}

TEST_F(Hook, ASymlinkedSettingsFileStaysALink) {
    const fs::path real = home / "dotfiles" / "claude-settings.json";
    fs::create_directories(real.parent_path());
    writeFile(real, R"({"a":1})");
    ::chmod(real.c_str(), 0640);
    fs::create_directories(settings.parent_path());
    // A relative link, so the check below also proves the link text itself was never rewritten.
    fs::create_symlink("../dotfiles/claude-settings.json", settings);

    install();
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(fs::read_symlink(settings), "../dotfiles/claude-settings.json");
    // The edit goes through the link to the real file, which keeps its 0640 mode.
    EXPECT_EQ(Json::parse(readFile(real))["statusLine"]["command"], wrapper);
    EXPECT_EQ(modeOf(real), 0640u);
    // symlink_status shows the backup is a regular file holding the target's content and mode, not
    // a copy of the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup)));
    EXPECT_EQ(readFile(backup), R"({"a":1})");
    EXPECT_EQ(modeOf(backup), 0640u);
    EXPECT_TRUE(installed());

    uninstall();
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(Json::parse(readFile(real)), Json({{"a", 1}}));
    // Nothing beside the real file is left over from writing through the link.
    EXPECT_EQ(entriesOf(real.parent_path()), std::set<std::string>{"claude-settings.json"});
}

// Links planted at the names of our own files in the support folder are never written
// through: neither the refresh at start nor an install writes, or makes executable, the
// file a link points to. The settings stay as they were when an install is refused.
TEST_F(Hook, LinksAtTheNamesOfItsOwnFilesAreNotFollowed) {
    const fs::path victim = home / "victim.txt";
    // Each of the two names gets a link to the same victim file in turn, starting from an empty
    // support folder.
    for (const std::string_view name : {hook::scriptName, hook::originalName}) {
        SCOPED_TRACE(name);
        fs::remove_all(support);
        fs::create_directories(support);
        writeFile(victim, "keep me");
        ::chmod(victim.c_str(), 0600);
        fs::create_symlink(victim, support / name);
        writeSettingsText(R"({"statusLine":{"type":"command","command":"mine"}})");

        // Install fails with a system error before touching the settings.
        EXPECT_THROW(install(), std::system_error);
        if (name == hook::scriptName) {
            EXPECT_FALSE(hook::refreshScript(support, VT_PLUTIL_PATH));
        }
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_EQ(modeOf(victim), 0600u);
        // symlink_status does not follow the link, so this proves the link itself is still in
        // place.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(support / name)));
        EXPECT_EQ(readFile(settings), R"({"statusLine":{"type":"command","command":"mine"}})");
    }

    // A dangling link is not made into a file where it points either.
    fs::remove_all(support);
    fs::create_directories(support);
    // The link points at a file that doesn't exist yet.
    fs::create_symlink(home / "planted.sh", support / hook::scriptName);
    EXPECT_FALSE(hook::refreshScript(support, VT_PLUTIL_PATH));
    EXPECT_FALSE(fs::exists(home / "planted.sh"));
}

TEST_F(Hook, AFailedInstallLeavesTheSettingsAsTheyWere) {
    writeSettingsText(R"({"statusLine":{"type":"command","command":"mine"}})");
    fs::create_directories(support.parent_path());
    // A regular file at the support path makes creating the folder fail.
    writeFile(support, "a file where the support folder should be");
    EXPECT_THROW(install(), std::system_error);
    // The settings, backup and installed state are unchanged, so the support folder is set up
    // before the settings are written.
    EXPECT_EQ(readFile(settings), R"({"statusLine":{"type":"command","command":"mine"}})");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(installed());
}

TEST_F(Hook, TheInstalledScriptRunsFromAPathThatNeedsEscaping) {
    // The path holds a quote, dollar, backtick, backslash and spaces; wrapper is recomputed
    // because SetUp derived it from the old path.
    support = temp.path() / R"(odd "dir" $HOME `x` \ end)";
    wrapper = hook::wrapperCommand(support);
    install();
    EXPECT_TRUE(installed());
    // The installed script must run from that path and draw the same line as from a plain one.
    Outcome result = runHook(support, kDocument, temp.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Opus 4 \u00b7 5h 13% \u00b7 7d 40%");
    EXPECT_EQ(readFile(support / ClaudeStatus::fileName), kDocument);
}

TEST(ClaudeStatusLineDefaults, SettingsLiveInTheHomeFolderAndTheToolBesideTheProgram) {
    {
        // The inner block limits the variable's lifetime, so HOME is set only for this check.
        vt::test::ScopedVariable home("HOME", "/home/someone");
        EXPECT_EQ(hook::defaultSettingsURL(), fs::path("/home/someone/.claude/settings.json"));
    }
    // The helper is expected beside the running executable, located through the /proc/self/exe
    // link.
    EXPECT_EQ(hook::defaultPlutilPath(), fs::read_symlink("/proc/self/exe").parent_path() / "vellumtide-plutil");
}
