// The shell over a fake engine, on a private session bus: windows, status, menu commands
// and the single-instance service.
#include "VellumtideApp/AppShell.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <QDBusInterface>
#include <QMenuBar>

#include "VellumtideApp/SingleInstance.hpp"
#include "VellumtideApp/Updater.hpp"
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
        Result result = call(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        QDBusConnection::disconnectFromBus(name);
        return result;
    });
    test::processEventsUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::widgetsApp();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        AppEnvironment environment;
        environment.engine = std::make_unique<test::FakeEngine>(engine);
        environment.supportDir = support.path();
        environment.claudeSettings = support / "settings.json";
        environment.bus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "vellumtide-no-bus");
        environment.defaults = &defaults;
        shell.emplace(std::move(environment), updater, &instance);
        test::drainEvents();
    }

    test::TempFolder support;
    UserDefaults defaults{support / "defaults.json"};
    std::shared_ptr<test::EngineLog> engine = std::make_shared<test::EngineLog>();
    UpdaterViewModel updater{false, QUrl(), false};
    SingleInstance instance;
    std::optional<AppShell> shell;
};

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

TEST_F(AppShellTest, StatusReachesTheToolTip) {
    EXPECT_EQ(shell->toolTip(), "\u2026");
    RateLimitInfo weekly;
    weekly.usedPercent = 72.4;
    test::finishScan(*engine, test::snapshotOf({}, weekly));
    EXPECT_EQ(shell->toolTip(), "72%");
}

TEST_F(AppShellTest, RescanNowFromTheMenuBarReachesTheState) {
    test::finishScan(*engine);
    test::finishScan(*engine);
    engine->events.clear();
    QAction* rescan = nullptr;
    for (QAction* menu : shell->dashboard().menuBar()->actions()) {
        for (QAction* action : menu->menu()->actions()) {
            if (action->text() == "Rescan Now") rescan = action;
        }
    }
    ASSERT_NE(rescan, nullptr);
    rescan->trigger();
    EXPECT_EQ(engine->events, std::vector<std::string>{"full scan"});
}

TEST_F(AppShellTest, SecondLaunchShowsTheDashboardOfTheFirst) {
    ASSERT_TRUE(instance.registerOn());
    const bool secondTookTheName =
        fromSecondProcess<bool>([](const QDBusConnection& bus) { return SingleInstance().registerOn(bus); });
    EXPECT_FALSE(secondTookTheName);
    shell->dashboard().hide();
    EXPECT_TRUE(fromSecondProcess<bool>(SingleInstance::askRunningInstanceToShow));
    EXPECT_TRUE(test::processEventsUntil([&] { return shell->dashboard().isVisible(); }));

    RateLimitInfo weekly;
    weekly.usedPercent = 81;
    test::finishScan(*engine, test::snapshotOf({}, weekly));
    const QString toolTip = fromSecondProcess<QString>([](const QDBusConnection& bus) {
        QDBusInterface running(SingleInstance::serviceName, SingleInstance::objectPath,
                               SingleInstance::serviceName, bus);
        return running.property("ToolTip").toString();
    });
    EXPECT_EQ(toolTip, "81%");
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
}

}  // namespace
