// The shell over a fake engine, on a private session bus: windows, status, menu commands
// and the single-instance service.
#include "VellumtideApp/AppShell.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QMenuBar>

#include "VellumtideApp/popover/BudgetRing.hpp"
#include "VellumtideApp/popover/PopoverWindow.hpp"
#include "VellumtideApp/settings/SettingsView.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/SingleInstance.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "app/FakeEngine.hpp"
#include "app/WidgetsApp.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

// Runs `call` on a thread with a bus connection of its own, as a second launch would,
// while this thread keeps serving the bus.
template <typename Result>
Result fromSecondProcess(std::function<Result(const QDBusConnection&)> call) {
    auto answer = std::async(std::launch::async, [call] {
        const QString name = QStringLiteral("second-launch");
        // connectToBus opens a connection separate from the shared session bus, so the running
        // instance sees the call as coming from another client.
        Result result = call(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        // Qt returns any existing connection that has the same name, so the connection is closed
        // here to give the next call a fresh one under "second-launch".
        QDBusConnection::disconnectFromBus(name);
        return result;
    });
    // The main thread must keep serving its own session-bus connection while the other thread
    // calls it, so it polls the future with a zero wait and processes events in between; a
    // blocking get() here could leave the second thread's call waiting on a reply this thread
    // never sends.
    test::processEventsUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

// A property of the running instance, read as another process would.
QVariant propertyOverTheBus(const char* name) {
    return fromSecondProcess<QVariant>([name](const QDBusConnection& bus) {
        // This uses the standard Properties.Get call, whose first argument is the interface name;
        // here the service name is passed in that place.
        QDBusMessage get = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << SingleInstance::serviceName << QString::fromLatin1(name);
        const QDBusMessage reply = bus.call(get);
        // An error reply or a timeout turns into the text "no answer", which no expected value
        // equals, so a missing property fails the comparison instead of throwing.
        if (reply.type() != QDBusMessage::ReplyMessage) return QVariant(QStringLiteral("no answer"));
        // Get wraps the value in a D-Bus variant, which is unwrapped here so tests can compare it
        // with a plain QVariant.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    });
}

class AppShellTest : public ::testing::Test {
protected:
    // A QApplication must exist before any widget is made, so widgetsApp comes first; without a
    // session bus the single-instance tests cannot run at all.
    void SetUp() override {
        test::widgetsApp();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        AppEnvironment environment;
        // The fake engine writes into the same EngineLog the test reads, and the shell takes
        // ownership of the engine.
        environment.engine = std::make_unique<test::FakeEngine>(engine);
        environment.supportDir = support.path();
        environment.claudeSettings = support / "settings.json";
        // This connection points at a socket that does not exist, so the environment's own bus
        // reaches nothing; only `instance` uses the real session bus.
        environment.bus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "vellumtide-no-bus");
        environment.defaults = &defaults;
        // The shell is made last and declared last, so it is destroyed before `defaults`,
        // `updater` and `instance`, which it was given by pointer.
        shell.emplace(std::move(environment), updater, &instance);
        // Queued start-up work, such as showing the dashboard, runs here before each test body
        // begins.
        test::drainEvents();
    }

    // The dashboard's menu-bar command titled `title`; none when it has none.
    QAction* menuCommand(const QString& title) {
        // The search goes two levels deep, first the menu bar's menus and then their items, and
        // returns the first item whose text matches exactly, including any ellipsis character.
        for (QAction* menu : shell->dashboard().menuBar()->actions())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == title) return action;
        return nullptr;
    }

    test::TempFolder support;
    UserDefaults defaults{support / "defaults.json"};
    std::shared_ptr<test::EngineLog> engine = std::make_shared<test::EngineLog>();
    UpdaterViewModel updater{false, QUrl(), false};
    SingleInstance instance;
    std::optional<AppShell> shell;
};

// The offscreen platform has no tray, so the dashboard shows at start. Closing it only hides it,
// and the shell keeps handing out the same window.
TEST_F(AppShellTest, WithoutATrayTheDashboardOpensAndClosingOnlyHidesIt) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    EXPECT_EQ(shell->tray(), nullptr);
    QMainWindow& dashboard = shell->dashboard();
    EXPECT_TRUE(dashboard.isVisible());
    EXPECT_EQ(dashboard.windowTitle(), "Vellumtide");
    EXPECT_EQ(dashboard.size(), QSize(AppShell::dashboardWidth, AppShell::dashboardHeight));
    dashboard.close();
    test::drainEvents();
    EXPECT_FALSE(dashboard.isVisible());
    EXPECT_EQ(&shell->dashboard(), &dashboard);
}

TEST_F(AppShellTest, PublishedFiguresReachThePopoverAndNoTrayMeansNoToolTip) {
    PopoverWindow& popover = shell->popover();
    auto* ring = popover.findChild<BudgetRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->isVisibleTo(&popover)) << "the scanning placeholder comes first";
    RateLimitInfo weekly;
    weekly.usedPercent = 72.4;
    // This completes the engine's waiting scan with a weekly reading of 72.4, which the ring shows
    // rounded as "72%".
    test::finishScan(*engine, test::snapshotOf({}, weekly));
    // The publish ends once the usage history, on a thread of its own, has answered.
    EXPECT_TRUE(test::processEventsUntil([&] { return ring->isVisibleTo(&popover); }));
    EXPECT_EQ(ring->centreText(), "72%");
    EXPECT_EQ(shell->toolTip(), "");
}

TEST_F(AppShellTest, WithoutATrayTheSummaryIsAnOrdinaryWindowFromTheViewMenu) {
    PopoverWindow& popover = shell->popover();
    EXPECT_EQ(popover.windowType(), Qt::Tool);
    QAction* summary = menuCommand(QStringLiteral("Summary\u2026"));
    ASSERT_NE(summary, nullptr);
    summary->trigger();
    EXPECT_TRUE(popover.isVisible());
    EXPECT_EQ(popover.width(), PopoverWindow::fixedWidth);
}

// These two calls finish the quick and the full start-up passes; clearing the log afterwards
// leaves the rescan as the only recorded event.
TEST_F(AppShellTest, RescanNowFromTheMenuBarReachesTheState) {
    test::finishScan(*engine);
    test::finishScan(*engine);
    engine->events.clear();
    QAction* rescan = menuCommand("Rescan Now");
    ASSERT_NE(rescan, nullptr);
    rescan->trigger();
    EXPECT_EQ(engine->events, std::vector<std::string>{"full scan"});
}

TEST_F(AppShellTest, SettingsIsOneWindowRaisedFromTheFileMenu) {
    QAction* settings = menuCommand(QStringLiteral("Settings\u2026"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->trigger();
    SettingsView& window = shell->settings();
    EXPECT_TRUE(window.isVisible());
    window.close();
    // The second trigger shows the same window again rather than making a new one, so exactly one
    // visible SettingsView is counted.
    settings->trigger();
    EXPECT_TRUE(window.isVisible());
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) open += qobject_cast<SettingsView*>(top) && top->isVisible();
    EXPECT_EQ(open, 1);
}

TEST_F(AppShellTest, WhatsNewOpensOverTheDashboardOnceAndFromTheMenu) {
    // Without a tray the dashboard appeared at start, with nothing recorded yet.
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->whatsNew().sheet() != nullptr; }));
    EXPECT_EQ(shell->whatsNew().sheet()->parentWidget(), &shell->dashboard());
    shell->whatsNew().sheet()->accept();
    test::drainEvents();
    EXPECT_EQ(WhatsNew::seenVersion(defaults), WhatsNew::currentRelease());

    // The seen version is put back to an older one so the next check can show that the sheet
    // opened from the menu leaves it unchanged.
    defaults.set(WhatsNew::seenVersionKey, "1.5.0");
    menuCommand(QStringLiteral("What's New in Vellumtide\u2026"))->trigger();
    ASSERT_NE(shell->whatsNew().sheet(), nullptr);
    shell->whatsNew().sheet()->accept();
    test::drainEvents();
    EXPECT_EQ(WhatsNew::seenVersion(defaults), "1.5.0") << "the menu's sheet records nothing";
    EXPECT_FALSE(shell->dashboard().model().showWhatsNew()) << "the dashboard's request ended with the sheet";
    menuCommand(QStringLiteral("What's New in Vellumtide…"))->trigger();
    ASSERT_NE(shell->whatsNew().sheet(), nullptr) << "and the command works again";
    shell->whatsNew().sheet()->accept();
}

TEST_F(AppShellTest, SecondLaunchShowsTheDashboardOfTheFirst) {
    // The shell's instance takes the service name first, so the second connection's registration
    // is refused.
    ASSERT_TRUE(instance.registerOn());
    const bool secondTookTheName =
        fromSecondProcess<bool>([](const QDBusConnection& bus) { return SingleInstance().registerOn(bus); });
    EXPECT_FALSE(secondTookTheName);
    shell->dashboard().hide();
    // The function is converted to a std::function of the connection. It asks the first instance
    // over the bus, and that instance shows its hidden dashboard once its events are processed.
    EXPECT_TRUE(fromSecondProcess<bool>(SingleInstance::askRunningInstanceToShow));
    EXPECT_TRUE(test::processEventsUntil([&] { return shell->dashboard().isVisible(); }));

    // Without a tray there is no tool tip to read; the end-to-end run reads a real one.
    EXPECT_EQ(propertyOverTheBus("ToolTip"), QVariant(QString()));
    // The object and name are removed from the shared session bus so the next test's new
    // SingleInstance can register them again.
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
}

TEST_F(AppShellTest, TheSessionsAndTheProjectTheDashboardShowsAreReadableOverTheBus) {
    ASSERT_TRUE(instance.registerOn());
    SessionResult session;
    session.path = "/logs/rollout.jsonl";
    session.project = "vellumtide";
    session.firstMessage = "Fix the flaky tray test";
    RequestDelta request;
    // The request is given a time one minute before now, and its totals and lastTs are kept
    // consistent with it.
    request.ts = Date::now() - 60;
    request.d.set(TokenKey::total, 1100);
    session.requests = {request};
    session.totals.add(request.d);
    session.lastTs = request.ts;
    test::finishScan(*engine, test::snapshotOf({session}));
    // The publish ends once the usage history, on a thread of its own, has answered.
    EXPECT_TRUE(test::processEventsUntil([&] { return shell->state().publication().snapshot.has_value(); }));
    // The session list is filled only after the sessions section is chosen, so the test waits for
    // it before reading it over the bus.
    shell->dashboard().model().setSection(DashboardSection::sessions);
    EXPECT_TRUE(test::processEventsUntil([&] { return !shell->dashboard().listedSessions().isEmpty(); }));
    EXPECT_EQ(propertyOverTheBus("DashboardSessions"), QVariant(QStringList{QStringLiteral("Fix the flaky tray test")}));
    EXPECT_EQ(propertyOverTheBus("DashboardProject"), QVariant(QString())) << "no project detail open";

    // The popover hands the project over: the detail opens on the Projects page.
    shell->state().handOffProject({"vellumtide", std::nullopt, false});
    // The project detail opens asynchronously, so the test polls the bus property until it lists
    // sessions; propertyOverTheBus processes events itself while it waits.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return !propertyOverTheBus("DashboardProjectSessions").toStringList().isEmpty(); }));
    EXPECT_EQ(propertyOverTheBus("DashboardProject"), QVariant(QStringLiteral("vellumtide")));
    EXPECT_EQ(propertyOverTheBus("DashboardProjectSessions"),
              QVariant(QStringList{QStringLiteral("Fix the flaky tray test")}));
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
}

}  // namespace
