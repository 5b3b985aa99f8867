// Runs inside a private session bus (dbus-run-session) with a mock notification server.
#include "VellumtideApp/state/Notifier.hpp"

#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "app/FakeEngine.hpp"
#include "core/TempFolder.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>


using namespace vt;

namespace {

// Well-known bus name of the desktop notification server; every check for a running server asks
// whether something owns it.
const QString kService = "org.freedesktop.Notifications";

// False when the connection has no bus interface; otherwise a blocking query to the bus daemon for
// an owner of kService.
bool serverOnBus() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kService).value();
}

// The three Notify arguments the tests compare: replaces_id, summary and body. The defaulted
// equality lets EXPECT_EQ compare whole vectors of calls.
struct NotifyCall {
    uint replacesId = 0;
    std::string title;
    std::string body;
    bool operator==(const NotifyCall&) const = default;
};

// Lets gtest print a mismatching call readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const NotifyCall& call) {
    return out << "{" << call.replacesId << ", " << call.title << ", " << call.body << "}";
}

class Notifications : public ::testing::Test {
protected:
    // Both skips keep the tests from posting to a real desktop's server. Every test needs a
    // session bus of its own with no notification server on it yet.
    void SetUp() override {
        test::qtApp();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        // A server already present is a real desktop's: run only on a private bus.
        if (serverOnBus()) GTEST_SKIP() << "a notification server already runs; run under dbus-run-session";
    }
    // The state goes first, before the server it may be posting to. Waiting until the name leaves
    // the bus matters because the next test's SetUp skips while any server owns it.
    void TearDown() override {
        state_.reset();
        // Tests that never called startServer stop here.
        if (server_.state() == QProcess::NotRunning) return;
        server_.kill();
        server_.waitForFinished();
        test::processEventsUntil([] { return !serverOnBus(); });
    }

    // The mock server of python-dbusmock, which records every call it receives.
    void startServer() {
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // python-dbusmock's notification_daemon template registers kService and records each
        // method call it receives, which GetCalls later returns.
        server_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon"});
        ASSERT_TRUE(server_.waitForStarted()) << "python3-dbusmock is needed";
        // A process that has started has not yet taken its name, so events are processed until the
        // bus reports an owner.
        ASSERT_TRUE(test::processEventsUntil(serverOnBus)) << "the mock notification server did not start";
    }

    // Reads the mock's call log, an array of (timestamp, method, arguments) structures, and keeps
    // the Notify calls in the order received. An error reply, as when no server runs, gives an
    // empty list.
    std::vector<NotifyCall> notifyCalls() {
        QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            kService, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetCalls"));
        std::vector<NotifyCall> calls;
        if (reply.type() != QDBusMessage::ReplyMessage) return calls;
        // The reply's single argument holds the whole array, walked by hand below; every begin
        // must be matched by its end.
        const QDBusArgument all = reply.arguments().at(0).value<QDBusArgument>();
        all.beginArray();
        while (!all.atEnd()) {
            qulonglong time = 0;
            QString method;
            QVariantList args;
            all.beginStructure();
            all >> time >> method;
            // Each argument arrives wrapped in a D-Bus variant and is unwrapped into a QVariant.
            all.beginArray();
            while (!all.atEnd()) {
                QDBusVariant value;
                all >> value;
                args << value.variant();
            }
            all.endArray();
            all.endStructure();
            // Notify's arguments follow the notification specification (app name, replaces_id,
            // icon, summary, body, …), so indices 1, 3 and 4 are taken; calls of other methods are
            // dropped.
            if (method == "Notify")
                calls.push_back({args[1].toUInt(), args[3].toString().toStdString(), args[4].toString().toStdString()});
        }
        all.endArray();
        return calls;
    }

    // An installed notifier that has asked the server.
    void authorize(Notifier& notifier) {
        // Returns only once the notifier has run its callback. The tests rely on this also
        // happening with no server, and for a notifier built with false.
        bool answered = false;
        notifier.requestAuthorizationIfNeeded([&] { answered = true; });
        ASSERT_TRUE(test::processEventsUntil([&] { return answered; }));
    }

    // Waits until the server has answered every identifier given.
    void awaitIds(const Notifier& notifier, const std::vector<std::string>& identifiers) {
        // A server identifier exists only once the server has replied to Notify, so by then the
        // call is already in the mock's log for notifyCalls.
        ASSERT_TRUE(test::processEventsUntil([&] {
            for (const auto& identifier : identifiers)
                if (!notifier.serverId(identifier)) return false;
            return true;
        }));
    }

    // An application state as the application makes it, over a fake engine and files in
    // `support_`, posting to the session bus; its first scan publishes a Codex reading of
    // `firstPercent`, and its start-up full pass is waiting.
    AppState& startState(double firstPercent) {
        // The fake engine shares engine_, through which the test answers scans and sees the
        // engine's waiting requests.
        AppEnvironment environment;
        environment.engine = std::make_unique<test::FakeEngine>(engine_);
        environment.supportDir = support_.path();
        environment.claudeSettings = support_ / "settings.json";
        environment.bundled = true;
        environment.defaults = &defaults_;
        state_.emplace(std::move(environment));
        // Lets the state's start-up work run before the first scan is answered.
        test::drainEvents();
        test::finishScan(*engine_, test::snapshotOf({}, test::reading(firstPercent)));
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // reference.
        EXPECT_TRUE(test::processEventsUntil([&] { return engine_->waiting.size() == 1; })) << "no full pass";
        return *state_;
    }

    // Started only by startServer; TearDown tells from its state whether to stop it.
    QProcess server_;
    test::TempFolder support_;
    // Declared after support_, so the folder exists before this path is built from it; members
    // initialize in declaration order.
    UserDefaults defaults_{support_ / "defaults.json"};
    std::shared_ptr<test::EngineLog> engine_ = std::make_shared<test::EngineLog>();
    // Optional so the state can be built late from an environment and destroyed in TearDown before
    // the server is killed.
    std::optional<AppState> state_;
};

}  // namespace

TEST_F(Notifications, EachThresholdCrossedUpwardIsPostedInOrder) {
    startServer();
    Notifier notifier(true);
    authorize(notifier);
    ASSERT_TRUE(notifier.authorized());

    notifier.checkThresholds("codex.7d", "Codex weekly limit", 40, 96);
    notifier.checkThresholds("claude.5h", "Claude 5-hour limit", 79.6, 80.4);
    notifier.checkThresholds("claude.7d", "Claude weekly limit", 70, 94.5);  // the body rounds, the test does not
    notifier.checkThresholds("claude.7d", "Claude weekly limit", 50, 60);    // 50 is not above the previous
    notifier.checkThresholds("codex.7d", "Codex weekly limit", 96, 40);      // a fall
    notifier.checkThresholds("codex.7d", "Codex weekly limit", 40, 40);
    // Identifiers join a prefix, the key and the threshold; waiting for all five keeps the log
    // from being read before the last reply.
    awaitIds(notifier, {"vellumtide.codex.7d.50", "vellumtide.codex.7d.80", "vellumtide.codex.7d.95",
                        "vellumtide.claude.5h.80", "vellumtide.claude.7d.80"});

    const std::vector<NotifyCall> expected = {
        {0, "Codex weekly limit at 50%", "96% of the window used."},
        {0, "Codex weekly limit at 80%", "96% of the window used."},
        {0, "Codex weekly limit at 95%", "96% of the window used."},
        {0, "Claude 5-hour limit at 80%", "80% of the window used."},
        {0, "Claude weekly limit at 80%", "95% of the window used."},
    };
    EXPECT_EQ(notifyCalls(), expected);
}

// 49 to 50 posts because reaching a threshold counts. The later 10 to 55 crosses 50 again, and
// that post carries the first one's server identifier as replaces_id.
TEST_F(Notifications, ARepeatReplacesTheEarlierNotificationOfItsThreshold) {
    startServer();
    Notifier notifier(true);
    authorize(notifier);
    notifier.checkThresholds("codex.7d", "Codex weekly limit", 49, 50);
    awaitIds(notifier, {"vellumtide.codex.7d.50"});
    // The dereference relies on awaitIds having seen this identifier.
    const uint first = *notifier.serverId("vellumtide.codex.7d.50");

    notifier.checkThresholds("codex.7d", "Codex weekly limit", 10, 55);
    // The replacing post keeps the same identifier, so awaitIds cannot show it arrived; counting
    // the logged calls can.
    ASSERT_TRUE(test::processEventsUntil([&] { return notifyCalls().size() == 2; }));
    EXPECT_EQ(notifyCalls().back(), (NotifyCall{first, "Codex weekly limit at 50%", "55% of the window used."}));
}

// Checks of 40 to 96 on a disabled notifier and on one built with false must post nothing.
// Re-enabling and rising from 79 to 81 then posts only 80, so a single logged call proves neither
// earlier check posted.
TEST_F(Notifications, NothingIsPostedWhenSwitchedOffOrNotInstalled) {
    startServer();
    Notifier switchedOff(true);
    authorize(switchedOff);
    switchedOff.setEnabled(false);
    switchedOff.checkThresholds("codex.7d", "Codex weekly limit", 40, 96);

    Notifier buildTree(false);  // never asks, even with a server on the bus
    authorize(buildTree);
    EXPECT_FALSE(buildTree.authorized());
    buildTree.checkThresholds("codex.7d", "Codex weekly limit", 40, 96);

    // A later rise posts again: readings passed while off are not remembered.
    switchedOff.setEnabled(true);
    switchedOff.checkThresholds("codex.7d", "Codex weekly limit", 79, 81);
    ASSERT_TRUE(test::processEventsUntil([&] { return !notifyCalls().empty(); }));
    // Once the first call shows up, the queue is drained so any further call would reach the log
    // before the exact comparison.
    test::drainEvents();
    EXPECT_EQ(notifyCalls(), (std::vector<NotifyCall>{{0, "Codex weekly limit at 80%", "81% of the window used."}}));
}

// With no server the callback still runs and leaves the notifier unauthorized. The check posts
// nothing, and nothing is held back for when a server appears.
TEST_F(Notifications, NoServerMeansNotAuthorizedAndNoCall) {
    Notifier notifier(true);
    authorize(notifier);
    EXPECT_FALSE(notifier.authorized());
    notifier.checkThresholds("codex.7d", "Codex weekly limit", 40, 96);
    test::drainEvents();

    startServer();
    test::drainEvents();
    EXPECT_TRUE(notifyCalls().empty());
}

// The state hands every publish's readings to the notifier: the first reading after
// launch is only remembered, a later rise posts each threshold it passes.
TEST_F(Notifications, PublishedReadingsPostTheThresholdsTheyCross) {
    // startState(96) only remembers 96. Answering the full pass with 40 is a fall, and the
    // refresh's scan of 96 then rises through 50, 80 and 95.
    startServer();
    AppState& app = startState(96);
    EXPECT_TRUE(app.notifier().authorized());
    test::finishScan(*engine_, test::snapshotOf({}, test::reading(40)));
    app.refresh();
    test::finishScan(*engine_, test::snapshotOf({}, test::reading(96)));
    // The 95 post is the last of the three in the log, so awaiting it covers all of them.
    awaitIds(app.notifier(), {"vellumtide.codex.7d.95"});

    const std::vector<NotifyCall> expected = {
        {0, "Codex weekly limit at 50%", "96% of the window used."},
        {0, "Codex weekly limit at 80%", "96% of the window used."},
        {0, "Codex weekly limit at 95%", "96% of the window used."},
    };
    EXPECT_EQ(notifyCalls(), expected);
}

// Each of the three readings the state decides on raises its own notifications: Claude
// Code's weekly and 5-hour readings from its status file, Codex's from the logs.
TEST_F(Notifications, TheStatePostsEachOfItsThreeReadings) {
    startServer();
    const std::time_t inAnHour = std::time(nullptr) + 3600;
    // Writes the status file with both windows resetting an hour from now, then sets its access
    // and modification times to `modified`. The two writes thus differ in time as well as in
    // content.
    const auto writeStatus = [&](double fiveHour, double sevenDay, std::time_t modified) {
        const std::filesystem::path file = support_ / "claude-status.json";
        std::ofstream(file) << R"({"rate_limits":{"five_hour":{"used_percentage":)" << fiveHour
                            << R"(,"resets_at":)" << inAnHour << R"(},"seven_day":{"used_percentage":)" << sevenDay
                            << R"(,"resets_at":)" << inAnHour << "}}}";
        const utimbuf times{modified, modified};
        ::utime(file.c_str(), &times);
    };
    // Every reading starts at 10: the file's two, the first scan's and the full pass's Codex
    // reading, so nothing is posted yet.
    writeStatus(10, 10, 1000);
    AppState& app = startState(10);
    test::finishScan(*engine_, test::snapshotOf({}, test::reading(10)));

    // Claude rises to 85 (5-hour) and 60 (weekly) in the file, and Codex to 55 in the scan. Weekly
    // crosses 50, the 5-hour window crosses 50 and 80, and Codex crosses 50.
    writeStatus(85, 60, 2000);
    app.timerStep();
    app.refresh();
    test::finishScan(*engine_, test::snapshotOf({}, test::reading(55)));
    // One identifier per reading: the highest threshold each one crosses.
    awaitIds(app.notifier(), {"vellumtide.claude.7d.50", "vellumtide.claude.5h.80", "vellumtide.codex.7d.50"});

    const std::vector<NotifyCall> expected = {
        {0, "Claude weekly limit at 50%", "60% of the window used."},
        {0, "Claude 5-hour limit at 50%", "85% of the window used."},
        {0, "Claude 5-hour limit at 80%", "85% of the window used."},
        {0, "Codex weekly limit at 50%", "55% of the window used."},
    };
    EXPECT_EQ(notifyCalls(), expected);
}
