/*
 * Tests how the Codex log source classifies files, names copies of rollouts and derives session
 * ids, and how CodexThreadNames builds its map of display names. The file-name and id tests run
 * tables of path and expected-result pairs through one shared LogSource reference. The thread-name
 * tests write a SQLite "threads" table and a session_index.jsonl into a temporary home, then
 * compare the whole map that load returns. The final test checks that a root's thread names come
 * from the folder above that root.
 */
#include "VellumtideCore/CodexLogSource.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VellumtideCore/CodexThreadNames.hpp"
#include "VellumtideCore/Sqlite.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// The Codex source is fetched once and shared by every test below.
const LogSource& codex = LogSource::of(ToolKind::codex);

// ---------------------------------------------------------------------------------------
// Which files are logs

TEST(CodexLogSource, TakesJsonLinesAndCompressedRollouts) {
    // Only rollouts count as logs in compressed form, while any visible .jsonl counts in plain
    // form. The last assertion shows that another tool's source rejects a compressed rollout.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl", true},
        {"rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl.zst", true},
        {"notes.jsonl", true},
        {"notes.jsonl.zst", false},  // only rollouts are kept compressed
        {".jsonl", false},           // a hidden file without an extension
        {"rollout-x.json", false},
        {"session_index.jsonl.bak", false},
    };
    for (const auto& [name, isLog] : cases) EXPECT_EQ(codex.isLogName(name), isLog) << name;
    EXPECT_FALSE(LogSource::of(ToolKind::claudeCode).isLogName("rollout-x.jsonl.zst"));
}

// Codex sessions are single files, so neither mapping direction yields a result.
TEST(CodexLogSource, KeepsNoPartsOfSessions) {
    EXPECT_EQ(codex.partOfSessionLog("/s/rollout-a.jsonl"), std::nullopt);
    EXPECT_EQ(codex.sessionLogOfPart("/s/rollout-a/subagents/model-calls/calls.jsonl.record"), std::nullopt);
}

// Both roots sit under "<home>/.codex": the dated sessions tree and the flat archive.
TEST(CodexLogSource, KeepsItsLogsInItsSessionsAndItsArchive) {
    EXPECT_EQ(codex.defaultRoots("/home/someone"),
              (std::vector<std::string>{"/home/someone/.codex/sessions", "/home/someone/.codex/archived_sessions"}));
}

TEST(CodexLogSource, EveryCopyOfARolloutBearsItsPlainName) {
    const std::string name = "rollout-2026-01-02T00-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc122.jsonl";
    struct Case {
        std::string path;
        std::optional<std::string> copyName;
        bool compressed;
    };
    // The copy name is the rollout's file name with any ".zst" dropped, whether it lives under a
    // dated folder or in the archive. Non-rollouts and folders get no copy name.
    const std::vector<Case> cases = {
        {"/h/.codex/sessions/2026/01/02/" + name, name, false},
        {"/h/.codex/sessions/2026/01/02/" + name + ".zst", name, true},
        {"/h/.codex/archived_sessions/" + name, name, false},  // archived: flat, unchanged
        {"/h/.codex/archived_sessions/" + name + ".zst", name, true},
        {"/h/.codex/sessions/2026/01/02/notes.jsonl", std::nullopt, false},  // not a rollout
        {"/h/.codex/sessions/2026", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codex.copyName(c.path), c.copyName) << c.path;
        EXPECT_EQ(codex.isCompressedCopy(c.path), c.compressed) << c.path;
    }
    EXPECT_EQ(LogSource::of(ToolKind::claudeCode).copyName("/h/.claude/projects/p/" + name), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Session ids

TEST(CodexLogSource, SessionIDIsTheThreadIdOfARolloutNameAndThePathOtherwise) {
    // In these cases the id is the 36 characters after "rollout-" and the 20-character timestamp,
    // so a trailing "-excerpt" and ".zst" do not matter. A name too short for that, or one not
    // starting with "rollout-", keeps its whole path as the id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/h/.codex/sessions/2026/02/23/rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl",
         "019c8a4c-ed82-79a1-aa28-7738fc5ab61a"},
        {"/x/rollout-2026-09-28T13-01-37-01a0e81b-4af7-7330-a113-bad47ba77c3e-excerpt.jsonl",
         "01a0e81b-4af7-7330-a113-bad47ba77c3e"},
        {"/x/rollout-2025-10-29-excerpt.jsonl", "/x/rollout-2025-10-29-excerpt.jsonl"},  // under 46
        {"/x/tui-rollout-01a0e95a-44f2-74e3-b8ab-c0726ad2c52c-excerpt.jsonl",
         "/x/tui-rollout-01a0e95a-44f2-74e3-b8ab-c0726ad2c52c-excerpt.jsonl"},  // no "rollout-" start
        {"/x/4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl", "/x/4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl"},
        {"rollout-2026-01-01T00-00-00-abcdefghijklmnopqrstuvwxyz0123456789.jsonl",
         "abcdefghijklmnopqrstuvwxyz0123456789"},  // no UUID: the 36 characters before ".jsonl"
        {"/h/.codex/sessions/2026/12/14/rollout-2026-12-14T18-15-45-01a275c4-8e1b-73e3-b542-06a0a37fc122.jsonl.zst",
         "01a275c4-8e1b-73e3-b542-06a0a37fc122"},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(codex.sessionID(path), id) << path;
}

// ---------------------------------------------------------------------------------------
// Codex thread names

TEST(CodexThreadNames, ShortensTitlesToTheirFirstLineAnd80Characters) {
    // Width is counted in user-perceived characters, not bytes. So 80 copies of a multi-codepoint
    // emoji still fit, and an 81st triggers the cut with "..." appended.
    const std::string eighty(80, 'a');
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
    std::string eightyFamilies;
    for (int i = 0; i < 80; ++i) eightyFamilies += family;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fix the build\nand more", "Fix the build"},
        {std::string(100, 'b'), std::string(80, 'b') + "..."},
        {eighty, eighty},
        {eighty + "\n" + eighty, eighty},
        {"\nstarts with a line feed", ""},
        {"carriage\r\nreturn", "carriage\r\nreturn"},  // CR LF is one character, not a line feed
        {eightyFamilies, eightyFamilies},
        {eightyFamilies + family, eightyFamilies + "..."},
    };
    for (const auto& [title, expected] : cases) EXPECT_EQ(CodexThreadNames::shortenTitle(title), expected) << title;
}

// Each field may be null so the test can write SQL NULLs as well as empty strings.
struct Thread {
    std::optional<std::string> id, rolloutPath, title, name;
};

// ASSERT macros only return from this void helper, so a failed write stops the seeding but not the
// calling test.
void writeStateDatabase(const fs::path& file, const std::vector<Thread>& threads) {
    sqlite::Database db = sqlite::Database::open(file.string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.exec("CREATE TABLE threads(id TEXT, rollout_path TEXT, title TEXT, name TEXT);"));
    sqlite::Statement insert = db.prepare("INSERT INTO threads VALUES(?,?,?,?);");
    for (const Thread& thread : threads) {
        // The one prepared insert is reset before each row so it can run again.
        insert.reset();
        int column = 1;
        // SQLite parameters are numbered from 1, and an absent field is bound as NULL in the same
        // column order as the table.
        for (const auto& value : {thread.id, thread.rolloutPath, thread.title, thread.name})
            value ? insert.bindText(column++, *value) : insert.bindNull(column++);
        ASSERT_EQ(insert.step(), sqlite::Step::done);
    }
}

// Path keys prefer the database name, then the index name, then the shortened title. Id keys
// prefer the index name. Rows with no id, or with a null title, add nothing, and all-empty names
// are dropped. The invalid byte in "caf\xE9" comes back as U+FFFD.
TEST(CodexThreadNames, MergesTheStateDatabaseAndTheSessionIndex) {
    test::TempFolder home;
    writeStateDatabase(home / "state_5.sqlite",
                       {
                           {"t-named", "/r/named.jsonl", "Title N", "Database name"},
                           {"t-index", "/r/index.jsonl", "Title I", ""},
                           {"t-title", "/r/title.jsonl", "First line\nsecond line", std::nullopt},
                           {"t-empty", "/r/empty.jsonl", "", ""},
                           {std::nullopt, "/r/no-id.jsonl", "No id", "x"},
                           {"t-no-title", "/r/no-title.jsonl", std::nullopt, "No title"},
                           {"t-bytes", "/r/bytes.jsonl", "caf\xE9", ""},
                       });
    // Later index lines override earlier ones. Lines that are not JSON, are blank, or have a null
    // name, a non-string id or an array form are skipped, as is an empty name.
    writeFile(home / "session_index.jsonl",
              R"({"id":"t-named","thread_name":"Index name"})" "\n"
              R"({"id":"t-index","thread_name":"Early"})" "\n"
              "not json\n\n"
              R"({"id":"t-index","thread_name":"Later wins"})" "\n"
              R"({"id":"t-empty","thread_name":""})" "\n"
              R"({"id":"t-null","thread_name":null})" "\n"
              R"({"id":42,"thread_name":"numeric id"})" "\n"
              R"(["t-array","array"])" "\n"
              R"({"id":"t-only-index","thread_name":"Only in index"})");
    const std::map<std::string, std::string> expected = {
        {"/r/named.jsonl", "Database name"}, {"t-named", "Index name"},
        {"/r/index.jsonl", "Later wins"},    {"t-index", "Later wins"},
        {"/r/title.jsonl", "First line"},    {"t-title", "First line"},
        {"/r/bytes.jsonl", "caf\uFFFD"},      {"t-bytes", "caf\uFFFD"},
        {"t-only-index", "Only in index"},
    };
    EXPECT_EQ(CodexThreadNames::load(home.path().string()), expected);
}

// An empty home gives an empty map. A corrupt database is skipped while the index is still read,
// and a database alone yields both its path and its id keys.
TEST(CodexThreadNames, ReadsWhateverFileIsThere) {
    test::TempFolder home;
    EXPECT_TRUE(CodexThreadNames::load(home.path().string()).empty());

    writeFile(home / "session_index.jsonl", R"({"id":"t1","thread_name":"One"})" "\n");
    writeFile(home / "state_5.sqlite", "this is not a database");
    EXPECT_EQ(CodexThreadNames::load(home.path().string()), (std::map<std::string, std::string>{{"t1", "One"}}));

    fs::remove(home / "session_index.jsonl");
    fs::remove(home / "state_5.sqlite");
    writeStateDatabase(home / "state_5.sqlite", {{"t2", "/r/two.jsonl", "Two", std::nullopt}});
    EXPECT_EQ(CodexThreadNames::load(home.path().string()),
              (std::map<std::string, std::string>{{"/r/two.jsonl", "Two"}, {"t2", "Two"}}));
}

TEST(CodexLogSource, ReadsThreadNamesFromTheHomeAboveItsRoot) {
    test::TempFolder home;
    writeFile(home / "session_index.jsonl", R"({"id":"t1","thread_name":"One"})" "\n");
    // The "sessions" root is never created, and only its parent holds the index.
    EXPECT_EQ(codex.threadNames((home / "sessions").string()), (std::map<std::string, std::string>{{"t1", "One"}}));
}

}  // namespace
}  // namespace vt
