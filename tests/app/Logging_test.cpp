// The core's notes and the application's own warnings reach standard error through the
// application's logging categories, unless the logging rules turn them off.
#include "VellumtideApp/state/Logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VellumtideApp/state/SnapshotStore.hpp"
#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "core/FullDisk.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

using namespace vt;

namespace {

std::vector<std::pair<std::string, std::string>> captured;  // category, text

void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    captured.emplace_back(context.category ? context.category : "", text.toStdString());
}

struct Capturing {
    QtMessageHandler previous = qInstallMessageHandler(capture);
    Capturing() {
        captured.clear();
        Logging::routeCoreDiagnostics();
    }
    ~Capturing() {
        Diagnostics::setHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
    }
};

// Standard error goes to a file while it lives; text() gives what was written there.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* out = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(out), STDERR_FILENO);
        std::fclose(out);
    }
    ~StandardErrorToFile() { restore(); }
    std::string text() {
        restore();
        return test::readFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// A batch of cache writes far larger than the process may write: a full disk, as the
// store meets it.
void writeIntoAFullDisk(FileCacheStore& store) {
    test::FullDisk disk(256 * 1024);
    store.beginBatch();
    for (int i = 0; i < 200; ++i) {
        CachedFile record;
        record.path = "/logs/" + std::to_string(i) + ".jsonl";
        record.tool = "codex";
        record.v = CachedFile::kVersion;
        record.firstMessage = std::string(20000, char('a' + i % 26));
        store.upsert(record, 1, 1, 1);
    }
    store.commitBatch();
}

}  // namespace

TEST(Logging, EachTopicHasItsCategoryAndTheRulesCanTurnThemOff) {
    Capturing capturing;
    Diagnostics::report(Diagnostics::Topic::cache, "parse cache not opened: /x: disk I/O error");
    Diagnostics::report(Diagnostics::Topic::logs, "session log skipped: /y.jsonl: out of memory");
    Diagnostics::report(Diagnostics::Topic::hook, "status-line script not written: /z: read-only");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"vellumtide.cache", "parse cache not opened: /x: disk I/O error"},
        {"vellumtide.logs", "session log skipped: /y.jsonl: out of memory"},
        {"vellumtide.hook", "status-line script not written: /z: read-only"},
    };
    EXPECT_EQ(captured, expected);

    captured.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("vellumtide.*.warning=false"));
    Diagnostics::report(Diagnostics::Topic::cache, "parse cache not opened: /x: disk I/O error");
    EXPECT_TRUE(captured.empty());
}

// With the default rules and Qt's own message handler, as the application runs: a parse
// cache and a usage history set aside, and cache and history writes that found no room,
// are told on standard error.
TEST(Logging, FailuresReachStandardErrorByDefault) {
    test::TempFolder folder;
    for (const char* name : {"filecache.sqlite", "snapshots.sqlite"})
        test::writeFile(folder / name, std::string(4096, 'x'));
    Logging::routeCoreDiagnostics();
    StandardErrorToFile standardError(folder / "stderr.txt");
    {
        FileCacheStore cache((folder / "filecache.sqlite").string());
        writeIntoAFullDisk(cache);
        SnapshotStore history((folder / "snapshots.sqlite").string());
        test::FullDisk disk(8 * 1024);  // room for what standard error gets, not for the history's row
        history.recordClaudeIfDue(40, std::nullopt, Date{1'750'000'000});
    }
    const std::string text = standardError.text();
    Diagnostics::setHandler(nullptr);

    for (const std::string& expected :
         {"vellumtide.cache: parse cache unreadable, set aside as " + (folder / "filecache.sqlite.corrupt").string(),
          std::string("vellumtide.cache: parse cache not written: "),
          "vellumtide.cache: usage history unreadable, set aside as " + (folder / "snapshots.sqlite.corrupt").string(),
          std::string("vellumtide.cache: usage history not written: disk I/O error; ")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
}

// A report names a path as it is, and one whose name holds a line break, a tab, a
// terminal's escape or a right-to-left override still makes one line on standard error,
// with those written out.
TEST(Logging, AReportNamingAPathWithControlsIsOneLineOnStandardError) {
    test::TempFolder folder;
    Logging::routeCoreDiagnostics();
    StandardErrorToFile standardError(folder / "stderr.txt");
    Diagnostics::report(Diagnostics::Topic::logs,
                        "session log skipped: /logs/a\nb\tc  d\x1b[2J\u202Egnp.exe: Permission denied");
    const std::string text = standardError.text();
    Diagnostics::setHandler(nullptr);
    EXPECT_EQ(text,
              "vellumtide.logs: session log skipped: /logs/a<U+000A>b<U+0009>c  d<U+001B>[2J<U+202E>gnp.exe: "
              "Permission denied\n");
}
