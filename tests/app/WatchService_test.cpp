// The file watcher on real temporary folders. The waits are the watcher's own quiet
// period; upper limits are generous so that a slow machine does not fail them.
#include "VellumtideApp/state/WatchService.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QElapsedTimer>

#include "app/QtApp.hpp"
#include "core/PlainUser.hpp"
#include "core/TempFolder.hpp"

using namespace vt;
namespace fs = std::filesystem;

namespace {

void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app);
    out << text;
}

class WatchServiceTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    void startWatching(std::vector<std::string> paths) {
        watcher_ = std::make_unique<WatchService>(std::move(paths), [this](FileChanges changes) {
            ++calls_;
            changes_.push_back(std::move(changes));
        });
        watcher_->start();
    }
    void startWatchingRoot() { startWatching({root_.path().string()}); }
    // Stops watching and forgets the calls so far: the next case of a table starts afresh.
    void stopWatching() {
        watcher_.reset();
        calls_ = 0;
        changes_.clear();
    }

    bool waitForCalls(int count) {
        return test::processEventsUntil([&] { return calls_ >= count; }, 15000);
    }
    // Exactly one call comes, no sooner than the quiet period after the last write.
    void expectOneCallAfterQuietPeriod(const QElapsedTimer& sinceLastWrite) {
        ASSERT_TRUE(waitForCalls(1));
        EXPECT_GE(sinceLastWrite.elapsed(), WatchService::debounceMs - 100);
        runFor(WatchService::debounceMs + 1000);
        EXPECT_EQ(calls_, 1);
    }
    // Lets the event loop run for a while, so that a call that should not come would.
    void runFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        test::processEventsUntil([&] { return clock.elapsed() >= ms; });
    }

    test::TempFolder root_;
    std::unique_ptr<WatchService> watcher_;
    int calls_ = 0;
    std::vector<FileChanges> changes_;  // what each call said
};

std::set<std::string> paths(std::initializer_list<fs::path> list) {
    std::set<std::string> texts;
    for (const fs::path& path : list) texts.insert(path.string());
    return texts;
}

TEST_F(WatchServiceTest, OneChangeGivesOneCallAfterTheQuietPeriod) {
    startWatchingRoot();
    QElapsedTimer sinceChange;
    sinceChange.start();
    append(root_ / "rollout.jsonl", "{}\n");
    expectOneCallAfterQuietPeriod(sinceChange);
    EXPECT_FALSE(changes_[0].everything);
    EXPECT_EQ(changes_[0].paths, paths({root_ / "rollout.jsonl"}));
}

TEST_F(WatchServiceTest, ChangesEveryHalfSecondHoldTheCallBackUntilTheyStop) {
    startWatchingRoot();
    QElapsedTimer sinceLastWrite;
    for (int i = 0; i < 6; ++i) {
        append(root_ / "rollout.jsonl", "{}\n");
        sinceLastWrite.restart();
        runFor(500);
    }
    EXPECT_EQ(calls_, 0);
    expectOneCallAfterQuietPeriod(sinceLastWrite);
    EXPECT_EQ(changes_[0].paths, paths({root_ / "rollout.jsonl"}));
}

TEST_F(WatchServiceTest, SeesWritesDeepInFoldersMadeAfterStart) {
    startWatchingRoot();
    fs::create_directories(root_ / "2026/12/14");
    ASSERT_TRUE(waitForCalls(1));
    // The new folder is named, not what was made inside it before it was watched.
    EXPECT_TRUE(changes_[0].paths.contains((root_ / "2026").string()));
    append(root_ / "2026/12/14/rollout.jsonl", "{}\n");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(changes_[1].paths, paths({root_ / "2026/12/14/rollout.jsonl"}));
}

TEST_F(WatchServiceTest, ChangesBeforeStartAndReadsGiveNoCall) {
    fs::create_directories(root_ / "project");
    append(root_ / "project/session.jsonl", "{\"a\":1}\n");
    startWatchingRoot();
    {
        std::ifstream in(root_ / "project/session.jsonl");
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "{\"a\":1}");
    }
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(root_.path())) {
    }
    runFor(WatchService::debounceMs + 1500);
    EXPECT_EQ(calls_, 0);
}

TEST_F(WatchServiceTest, RootDeletedAndMadeAgainIsWatchedAgain) {
    const fs::path logs = root_ / "sessions";
    fs::create_directories(logs / "old");
    startWatching({logs.string()});
    fs::remove_all(logs);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(changes_[0].everything);  // a log folder itself went
    fs::create_directories(logs);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_TRUE(changes_[1].everything);
    append(logs / "rollout.jsonl", "{}\n");
    EXPECT_TRUE(waitForCalls(3));
}

// `codex archive` makes its archive folder beside the sessions at the first archive and
// moves the thread's rollout into it.
TEST_F(WatchServiceTest, AFolderMadeAfterStartBesideAWatchedOneIsWatchedFromThen) {
    const fs::path sessions = root_ / "sessions", archive = root_ / "archived_sessions";
    fs::create_directories(sessions / "2026/12/14");
    const fs::path rollout = sessions / "2026/12/14/rollout.jsonl";
    append(rollout, "{}\n");
    startWatching({sessions.string(), archive.string()});
    append(root_ / "state.sqlite", "x");  // the parent's own files are not watched
    runFor(WatchService::debounceMs + 500);
    EXPECT_EQ(calls_, 0);

    fs::create_directories(archive);
    fs::rename(rollout, archive / "rollout.jsonl");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(changes_[0].everything);  // a log folder itself came
    append(archive / "rollout.jsonl", "{}\n");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(changes_[1].paths, paths({archive / "rollout.jsonl"}));
}

// A folder a user cannot read cannot be watched either: its logs are missing until it can
// be read again, which only its mode's change tells, in the folder it lies in.
TEST_F(WatchServiceTest, AFolderWhoseModeChangesIsToldAndWatchedFromWhenItCanBeRead) {
    struct Case {
        const char* name;
        const char* folder;  // below the log folder "sessions"; empty: the log folder itself
        bool unreadableAtStart;
    };
    const std::vector<Case> cases = {
        {"a folder below the log folder, unreadable at start", "2026/12", true},
        {"the log folder itself, unreadable at start", "", true},
        {"a watched folder made unreadable, then readable again", "2026/12", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        stopWatching();
        const fs::path logs = root_ / std::to_string(i) / "sessions";
        const fs::path folder = *c.folder ? logs / c.folder : logs;
        fs::create_directories(logs / "2026/12");
        test::giveToPlainUser(root_.path());
        test::AsPlainUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
        // The folder named as changed: the log folder itself stands for everything.
        const auto expectTold = [&](int call) {
            ASSERT_TRUE(waitForCalls(call));
            const FileChanges& told = changes_[call - 1];
            if (folder == logs)
                EXPECT_TRUE(told.everything);
            else
                EXPECT_EQ(told.paths, paths({folder}));
        };

        if (c.unreadableAtStart) fs::permissions(folder, fs::perms::none);
        startWatching({logs.string()});
        int calls = 0;
        if (!c.unreadableAtStart) {
            fs::permissions(folder, fs::perms::none);
            expectTold(++calls);
        }
        fs::permissions(folder, fs::perms(0755));
        expectTold(++calls);
        append(folder / "rollout.jsonl", "{}\n");
        ASSERT_TRUE(waitForCalls(++calls));
        EXPECT_EQ(changes_.back().paths, paths({folder / "rollout.jsonl"}));
    }
}

// A folder above the log folders whose mode keeps them out (Codex's own folder, after a
// first run under another account) cannot be watched itself: its mode's change is told by
// the folder above it (up to the first that can be watched), once for both log folders in
// it, which are watched from when they can be read. Made unreadable and readable again
// while watched, it tells of itself. A log's own mode change is told with its path.
TEST_F(WatchServiceTest, AModeChangeOfAFolderAboveTheLogFoldersIsTold) {
    for (const bool unreadableAtStart : {true, false}) {
        SCOPED_TRACE(unreadableAtStart ? "unreadable at start" : "made unreadable while watched");
        stopWatching();
        const fs::path agent = root_ / (unreadableAtStart ? "1" : "2") / ".codex";
        const fs::path logs = agent / "sessions", archive = agent / "archived_sessions";
        fs::create_directories(logs / "2026");
        test::giveToPlainUser(root_.path());
        test::AsPlainUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
        const auto expectEverything = [&](int call) {
            ASSERT_TRUE(waitForCalls(call));
            EXPECT_EQ(calls_, call);
            EXPECT_TRUE(changes_[call - 1].everything);
        };

        if (unreadableAtStart) fs::permissions(agent, fs::perms::none);
        startWatching({logs.string(), archive.string()});
        int calls = 0;
        if (!unreadableAtStart) {
            fs::permissions(agent, fs::perms::none);
            expectEverything(++calls);
        }
        fs::permissions(agent, fs::perms(0755));
        expectEverything(++calls);
        const fs::path rollout = logs / "2026/rollout.jsonl";
        append(rollout, "{}\n");
        ASSERT_TRUE(waitForCalls(++calls));
        EXPECT_EQ(changes_.back().paths, paths({rollout}));
        fs::permissions(rollout, fs::perms::none);
        ASSERT_TRUE(waitForCalls(++calls));
        EXPECT_EQ(changes_.back().paths, paths({rollout}));
    }
}

TEST_F(WatchServiceTest, EmptyPathListStartsNothing) {
    startWatching({});
    EXPECT_FALSE(watcher_->isWatching());
    append(root_ / "rollout.jsonl", "{}\n");
    runFor(500);
    EXPECT_EQ(calls_, 0);
}

TEST_F(WatchServiceTest, GoneWatcherCallsNothing) {
    startWatchingRoot();
    EXPECT_TRUE(watcher_->isWatching());
    append(root_ / "rollout.jsonl", "{}\n");
    watcher_.reset();
    runFor(WatchService::debounceMs + 1000);
    EXPECT_EQ(calls_, 0);
}

}  // namespace
