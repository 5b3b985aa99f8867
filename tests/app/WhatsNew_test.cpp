// What's New: the notes table, when the sheet opens by itself over a window, which ways
// of closing it record the release, and the menu command's sheet that records nothing.
#include "VellumtideApp/settings/WhatsNew.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "app/QtApp.hpp"
#include "app/WidgetsApp.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

// An unknown version string gets the single fallback note, including a partial version, a newer
// one, an empty one and one with a leading space, so the lookup only matches the exact release
// text.
TEST(WhatsNewNotes, TheCurrentReleaseAndTheFallback) {
    EXPECT_EQ(WhatsNew::currentRelease(), "1.6.0");
    const QStringList current = WhatsNew::notes("1.6.0");
    ASSERT_EQ(current.size(), 4);
    EXPECT_EQ(current[0], "The menu bar now shows your percentage, next to a gauge that fills as your closest limit fills.");
    EXPECT_EQ(current[2], QStringLiteral("Insights cards lead with the key number, and \u201cShow sessions\u201d jumps to "
                                         "the sessions behind each one."));
    EXPECT_EQ(WhatsNew::notes("1.0.0").front(), QStringLiteral("First public release \U0001F389"));
    EXPECT_EQ(WhatsNew::notes("1.2.0").size(), 6);
    for (const char* unknown : {"1.6", "9.0.0", "", " 1.6.0"})
        EXPECT_EQ(WhatsNew::notes(unknown), QStringList{"Bug fixes and improvements."}) << unknown;
}

// Any recorded release other than the running one is due, including an empty record and a newer
// release; only "1.6.0" is not.
TEST(WhatsNewNotes, DueForAnyOtherRecordedRelease) {
    const struct {
        const char* seen;
        bool due;
    } cases[] = {{"", true}, {"1.5.0", true}, {"2.0.0", true}, {"1.6.0", false}};
    for (const auto& c : cases) EXPECT_EQ(WhatsNew::isDue(c.seen), c.due) << c.seen;
}

// "0.9.9" has no notes of its own, so the sheet shows exactly one "note" label with the fallback
// text; Continue is the default button, which is what lets Return close the sheet.
TEST(WhatsNewView, HeaderAndNotes) {
    test::widgetsApp();
    WhatsNewView sheet("0.9.9");
    EXPECT_EQ(sheet.findChild<ElidedLabel*>("version")->text(), "Version 0.9.9");
    const auto notes = sheet.findChildren<TextLabel*>("note");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->plainText(), "Bug fixes and improvements.");
    EXPECT_EQ(sheet.width(), WhatsNewView::fixedWidth);
    EXPECT_TRUE(sheet.findChild<QPushButton*>("continueButton")->isDefault());
}

// A dashboard window with its own settings file and command router.
struct Dashboard {
    // An empty `seen` leaves the key unset, so the store has no record at all rather than a stored
    // value.
    explicit Dashboard(const std::string& seen) {
        if (!seen.empty()) store.set(WhatsNew::seenVersionKey, seen);
        window.resize(600, 400);
    }
    QString seen() const { return WhatsNew::seenVersion(store); }

    test::TempFolder folder;
    // Members are built in declaration order: the folder exists before the store opens its file in
    // it.
    UserDefaults store{folder / "defaults.json"};
    DashboardCommandRouter router;
    QMainWindow window;
    // Declared last so that the window, store and router it is given are already built.
    WhatsNewPresenter presenter{window, store, router};
};

class WhatsNewPresenting : public ::testing::Test {
protected:
    void SetUp() override { test::widgetsApp(); }
};

// Five windows, and only the last has the running release recorded, so exactly four sheets should
// open.
TEST_F(WhatsNewPresenting, OpensAboutASecondAfterTheWindowAppearsWhenDue) {
    const char* const recorded[] = {"", "1.5.0", "2.0.0", "0.1.0", "1.6.0"};
    std::vector<std::unique_ptr<Dashboard>> dashboards;
    for (const char* seen : recorded) dashboards.push_back(std::make_unique<Dashboard>(seen));
    for (auto& dashboard : dashboards) dashboard->window.show();
    QElapsedTimer clock;
    clock.start();
    const auto open = [&] {
        int count = 0;
        for (auto& dashboard : dashboards) count += dashboard->presenter.sheet() != nullptr;
        return count;
    };
    test::processEventsUntil([&] { return open() > 0; });
    // The first sheet may appear no sooner than 1150 ms after the windows show, which leaves 50 ms
    // of slack below the 1.2 s in the message.
    EXPECT_GE(clock.elapsed(), 1150) << "not before 1.2 seconds";
    EXPECT_TRUE(test::processEventsUntil([&] { return open() == 4; }));
    // A further wait gives a wrongly scheduled fifth sheet time to appear before the next check.
    QTest::qWait(300);
    EXPECT_EQ(dashboards[4]->presenter.sheet(), nullptr) << "the running release was seen";
    for (int i = 0; i < 4; ++i) {
        WhatsNewView* sheet = dashboards[i]->presenter.sheet();
        ASSERT_NE(sheet, nullptr) << recorded[i];
        EXPECT_EQ(sheet->parentWidget(), &dashboards[i]->window);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->version(), "1.6.0");
        EXPECT_EQ(dashboards[i]->seen(), recorded[i]) << "nothing is recorded while it is open";
    }

    // Each way of closing records the running release: Continue, Return, Escape and the
    // sheet's own close button.
    const std::function<void(WhatsNewView&)> closings[] = {
        [](WhatsNewView& sheet) { sheet.findChild<QPushButton*>("continueButton")->click(); },
        [](WhatsNewView& sheet) { QTest::keyClick(&sheet, Qt::Key_Return); },
        [](WhatsNewView& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); },
        [](WhatsNewView& sheet) { sheet.close(); },
    };
    // Dashboard i is closed the i-th way, so each of the four ways is checked once, on its own
    // sheet.
    for (int i = 0; i < 4; ++i) {
        Dashboard& dashboard = *dashboards[i];
        closings[i](*dashboard.presenter.sheet());
        // Lets the queued close and recording finish before the sheet and the store are read.
        test::drainEvents();
        EXPECT_EQ(dashboard.presenter.sheet(), nullptr) << i;
        EXPECT_EQ(dashboard.seen(), "1.6.0") << i;
    }
}

TEST_F(WhatsNewPresenting, TheMenuCommandOpensItAtOnceAndRecordsNothing) {
    Dashboard dashboard("1.5.0");
    // The router's handler is installed only once the window has shown.
    EXPECT_FALSE(dashboard.router.onShowWhatsNew) << "nothing until the window has shown";
    dashboard.window.show();
    ASSERT_TRUE(dashboard.router.onShowWhatsNew);
    dashboard.router.onShowWhatsNew();
    WhatsNewView* sheet = dashboard.presenter.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->version(), "1.6.0");
    // The scheduled opening finds the sheet open and changes nothing.
    QTest::qWait(WhatsNew::delayMs + 300);
    EXPECT_EQ(dashboard.presenter.sheet(), sheet);
    // A second command while the sheet is open keeps the same sheet rather than opening another.
    dashboard.router.onShowWhatsNew();
    EXPECT_EQ(dashboard.presenter.sheet(), sheet);
    sheet->findChild<QPushButton*>("continueButton")->click();
    test::drainEvents();
    // A sheet opened by the menu command leaves the older record in place even when closed with
    // Continue.
    EXPECT_EQ(dashboard.seen(), "1.5.0");
}

// Quitting from the tray, the menu or on SIGTERM ends in the application's quit, which
// closes every window, the sheet included: the sheet was not read, and opens again at
// the next start.
TEST_F(WhatsNewPresenting, QuittingWithTheSheetOpenRecordsNothing) {
    Dashboard dashboard("1.5.0");
    dashboard.window.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return dashboard.presenter.sheet() != nullptr; }));
    // The quit is queued on a zero timer, so `exec()` starts its loop and then returns at once,
    // after the quit has closed every window.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    test::drainEvents();
    EXPECT_EQ(dashboard.presenter.sheet(), nullptr) << "the quit closed it";
    EXPECT_EQ(dashboard.seen(), "1.5.0");

    // A fresh dashboard with the same record stands for the next start; because the quit recorded
    // nothing, the sheet opens again.
    Dashboard nextStart("1.5.0");
    nextStart.window.show();
    EXPECT_TRUE(test::processEventsUntil([&] { return nextStart.presenter.sheet() != nullptr; }));
}

}  // namespace
