// The update check against feeds in a temporary folder, read through file:// addresses.
#include "VellumtideApp/state/UpdaterViewModel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>


#include "app/QtApp.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

TEST(UpdaterVersions, CompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.6.0", "1.6.0", 0}, {"1.6", "1.6.0", 0},    {"v1.6.0", "1.6.0", 0}, {"1.6.1", "1.6.0", 1},
        {"1.10.0", "1.9.9", 1}, {"1.5.9", "1.6.0", -1}, {"2", "1.99.99", 1},   {"1.7.0-beta", "1.6.0", 1},
    };
    for (const Case& c : cases) {
        int order = UpdaterViewModel::compareVersions(c.a, c.b);
        // Only the sign of compareVersions is checked, mapped to -1, 0 or 1. Missing parts count
        // as zero ("1.6" equals "1.6.0"), a leading "v" is ignored, and parts compare as numbers
        // (1.10 is newer than 1.9.9).
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(UpdaterFeed, OnlyAVersionWithAWebPageIsARelease) {
    auto release = UpdaterViewModel::parseFeed(R"({"version":"1.7.0","url":"https://example.org/r/1.7.0"})");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.7.0");
    EXPECT_EQ(release->page, QUrl("https://example.org/r/1.7.0"));
    // Each of these feeds yields no release: a missing field, a file or javascript address as the
    // page, a top level that is not an object, or text that is not JSON.
    for (const char* feed : {
             R"({"url":"https://example.org/r"})",
             R"({"version":"1.7.0"})",
             R"({"version":"1.7.0","url":"file:///usr/bin/xterm"})",
             R"x({"version":"1.7.0","url":"javascript:alert(1)"})x",
             R"(["1.7.0"])",
             "not json",
         }) {
        EXPECT_FALSE(UpdaterViewModel::parseFeed(feed)) << feed;
    }
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    QUrl feedWith(const std::string& version) {
        // Overwrites the one feed file, so each call replaces the release that the next check
        // reads; its page is the releases address followed by the version.
        std::ofstream(folder_ / "feed.json")
            << R"({"version":")" << version << R"(","url":"https://example.org/releases/)" << version << "\"}";
        return feed();
    }
    QUrl feed() const { return QUrl::fromLocalFile(QString::fromStdString((folder_ / "feed.json").string())); }

    // A started updater; its own first check has finished when this returns.
    std::unique_ptr<UpdaterViewModel> started(const QUrl& feed) {
        // Built with true first and false last, the updater starts and runs one check of its own;
        // this waits for that check to end.
        auto updater = std::make_unique<UpdaterViewModel>(true, feed, false);
        EXPECT_TRUE(updater->started());
        EXPECT_TRUE(test::processEventsUntil([&] { return updater->canCheckNow(); }));
        return updater;
    }

    test::TempFolder folder_;
};

TEST_F(UpdaterTest, NewerReleaseRaisesTheFlagOnce) {
    auto updater = std::make_unique<UpdaterViewModel>(true, feedWith("99.0.0"), false);
    int changed = 0;
    std::vector<std::pair<QString, QUrl>> found;
    QObject::connect(updater.get(), &UpdaterViewModel::updateAvailableChanged, [&] { ++changed; });
    QObject::connect(updater.get(), &UpdaterViewModel::updateFound,
                     [&](const QString& version, const QUrl& page) { found.emplace_back(version, page); });
    ASSERT_TRUE(test::processEventsUntil([&] { return updater->canCheckNow(); }));
    EXPECT_TRUE(updater->updateAvailable());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "99.0.0");
    EXPECT_EQ(found[0].second, QUrl("https://example.org/releases/99.0.0"));

    // A second check finds the same release again and reports it again, but the flag was already
    // up, so updateAvailableChanged still fires once.
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheckNow()) << "a check is running";
    ASSERT_TRUE(test::processEventsUntil([&] { return updater->canCheckNow(); }));
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(updater->updateAvailable());
}

TEST_F(UpdaterTest, SameOrOlderReleaseLeavesTheFlagDown) {
    // A feed carrying the build's own version counts as up to date, just as an older one does.
    for (const std::string& version : {std::string(VT_VERSION), std::string("1.0.0")}) {
        auto updater = started(feedWith(version));
        int upToDate = 0;
        QObject::connect(updater.get(), &UpdaterViewModel::upToDate, [&] { ++upToDate; });
        updater->checkForUpdates();
        ASSERT_TRUE(test::processEventsUntil([&] { return upToDate == 1; })) << version;
        EXPECT_FALSE(updater->updateAvailable()) << version;
    }
}

TEST_F(UpdaterTest, UnreadableFeedFailsTheUsersCheckOnly) {
    // feed() writes nothing, so the check reads a file that does not exist.
    auto updater = started(feed());  // no file there
    int failed = 0;
    QObject::connect(updater.get(), &UpdaterViewModel::checkFailed, [&] { ++failed; });
    updater->checkForUpdates();
    ASSERT_TRUE(test::processEventsUntil([&] { return failed == 1; }));
    EXPECT_FALSE(updater->updateAvailable());
}

TEST_F(UpdaterTest, NoFeedOrDevelopmentBuildStartsNothing) {
    // An empty feed address never starts, and no check can be made.
    UpdaterViewModel noFeed(true, QUrl(), false);
    EXPECT_FALSE(noFeed.started());
    EXPECT_FALSE(noFeed.canCheckNow());

    UpdaterViewModel notAsked(false, feedWith("99.0.0"), false);
    EXPECT_FALSE(notAsked.canCheckNow());

    // A development build (true as the last argument) prints its notice to stdout while it is
    // constructed, and asking it to check afterwards raises nothing.
    testing::internal::CaptureStdout();
    UpdaterViewModel development(true, feedWith("99.0.0"), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Updates are disabled because Vellumtide runs from its build folder.\n");
    EXPECT_FALSE(development.canCheckNow());
    development.checkForUpdates();
    test::drainEvents();
    EXPECT_FALSE(development.updateAvailable());
}

}  // namespace
