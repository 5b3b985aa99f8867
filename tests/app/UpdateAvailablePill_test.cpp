// The "Update" pill follows the update flag and starts a check when pressed.
#include "VellumtideApp/design/UpdateAvailablePill.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <QWidget>

#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/QtApp.hpp"
#include "app/WidgetsApp.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

TEST(UpdateAvailablePill, HiddenUntilAnUpdateIsFoundThenPressingChecksAgain) {
    test::widgetsApp();
    test::TempFolder folder;
    // The feed names version 99.0.0, newer than the build, so the updater's own first check finds
    // an update.
    std::ofstream(folder / "feed.json") << R"({"version":"99.0.0","url":"https://example.org/r"})";
    UpdaterViewModel updater(true, QUrl::fromLocalFile(QString::fromStdString((folder / "feed.json").string())), false);
    QWidget toolbar;
    // The toolbar is the pill's Qt parent and deletes it, so no other owner is needed.
    auto& pill = *new UpdateAvailablePill(updater, &toolbar);
    toolbar.show();
    EXPECT_FALSE(pill.isVisible());

    // Waits until the automatic check has both finished and raised the flag; the pill follows that
    // flag.
    ASSERT_TRUE(test::processEventsUntil([&] { return updater.updateAvailable() && updater.canCheckNow(); }));
    EXPECT_TRUE(pill.isVisible());
    // Polls until the capsule is painted: a pixel in the middle of the top row has any alpha.
    ASSERT_TRUE(test::processEventsUntil([&] {
        const QImage picture = pill.grab().toImage();
        return !picture.isNull() && picture.pixelColor(picture.width() / 2, 1).alpha() > 0;
    })) << "the capsule is painted";

    pill.click();
    // The click starts a check at once, so canCheckNow drops before events run.
    EXPECT_FALSE(updater.canCheckNow()) << "pressing started a check";
    EXPECT_TRUE(test::processEventsUntil([&] { return updater.canCheckNow(); }));
}

TEST(UpdateAvailablePill, PressWithoutAStartedUpdaterDoesNothing) {
    test::widgetsApp();
    // With an empty feed address the updater never starts, so a click can start nothing and the
    // pill stays hidden.
    UpdaterViewModel updater(true, QUrl(), false);
    UpdateAvailablePill pill(updater);
    pill.click();
    EXPECT_FALSE(updater.canCheckNow());
    EXPECT_FALSE(pill.isVisible());
}

}  // namespace
