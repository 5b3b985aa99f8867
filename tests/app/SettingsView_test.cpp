// The settings window over an application state whose support folder and Claude settings
// file lie in a temporary folder: what each row shows and what each control does.
#include "VellumtideApp/settings/SettingsView.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "VellumtideApp/popover/PopoverModel.hpp"
#include "VellumtideApp/popover/PopoverWindow.hpp"
#include "VellumtideApp/settings/CostPricesSection.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/LoginItem.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "VellumtideCore/ClaudeStatus.hpp"
#include "VellumtideCore/Paths.hpp"
#include "app/NamesAsWritten.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/StateFixture.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"
#include "core/ScopedVariable.hpp"

using namespace vt;
using namespace vt::test;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Thursday 2026-06-18 12:00 UTC.
constexpr double kNoon = 1781784000;

TEST(SettingsRules, FolderTexts) {
    const struct {
        const char* folder;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/ana/.local/share/Vellumtide", "/home/ana", "~/.local/share/Vellumtide/"},
        {"/home/ana/.local/share/Vellumtide/", "/home/ana/", "~/.local/share/Vellumtide/"},
        {"/data/xdg/Vellumtide", "/home/ana", "/data/xdg/Vellumtide/"},
        {"/home/anabel/Vellumtide", "/home/ana", "/home/anabel/Vellumtide/"},
        {"/home/ana", "/home/ana", "~/"},
        {"/srv/Vellumtide", "", "/srv/Vellumtide/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsRules::folderText(c.folder, c.home), QString::fromUtf8(c.shown)) << c.folder;
}

RateLimitInfo reading(double percent, std::optional<std::string> plan) {
    RateLimitInfo info;
    info.usedPercent = percent;
    info.planType = std::move(plan);
    return info;
}

// `sessions` sessions, the first a Codex one with a request of gpt-5 an hour ago, and
// the overall latest reading `latest`.
Engine::Snapshot snapshotWith(int sessions, std::optional<RateLimitInfo> latest, Date now) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    for (int i = 0; i < sessions; ++i) {
        SessionResult session;
        session.path = "/logs/" + std::to_string(i) + ".jsonl";
        session.tool = ToolKind::codex;
        session.model = "gpt-5";
        session.lastTs = now - 3600;
        if (i == 0) {
            RequestDelta request;
            request.ts = now - 3600;
            request.d.set(TokenKey::input, 1'000'000);
            request.d.set(TokenKey::total, 1'000'000);
            session.requests.push_back(request);
            session.totals.add(request.d);
        }
        data->sessions.push_back(std::move(session));
    }
    data->aggregates.latestRateLimit = std::move(latest);
    data->generatedAt = now;
    return Engine::Snapshot(data);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.now = Date{kNoon};
        fixture.start();
    }

    SettingsView& open(UpdaterViewModel& with) {
        SettingsActions actions;
        actions.loginEnabled = [this] { ++loginReads; return loginItem; };
        actions.setLoginEnabled = [this](bool enabled) { loginWrites.push_back(enabled); };
        actions.openFolder = [this](const std::filesystem::path& folder) { opened.push_back(folder); };
        view.emplace(*fixture.state, with, actions);
        return *view;
    }
    SettingsView& open() { return open(updater); }

    template <typename T = QWidget>
    T* child(const char* name) {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    bool shows(const char* name) { return child(name)->isVisibleTo(&*view); }
    QString text(const char* name) { return child<ElidedLabel>(name)->text(); }

    StateFixture fixture;
    UpdaterViewModel updater{false, {}, false};
    std::optional<SettingsView> view;
    bool loginItem = true;
    int loginReads = 0;
    std::vector<bool> loginWrites;
    std::vector<std::filesystem::path> opened;
};

TEST_F(Settings, ConnectAndDisconnectFlipStatusAndButtons) {
    open();
    AppState& state = *fixture.state;
    const std::filesystem::path claudeSettings = fixture.support / "settings.json";
    std::ofstream(claudeSettings) << R"({"statusLine":{"type":"command","command":"my-line"}})";
    EXPECT_EQ(text("claudeStatus"), "Not connected");
    EXPECT_TRUE(shows("connectClaudeButton"));
    EXPECT_FALSE(shows("disconnectClaudeButton"));
    EXPECT_FALSE(shows("claudeError"));

    child<QPushButton>("connectClaudeButton")->click();
    EXPECT_TRUE(state.claudeLimitsConnected());
    EXPECT_TRUE(ClaudeStatusLine::isInstalled(claudeSettings, fixture.support));
    EXPECT_EQ(text("claudeStatus"), "Connected") << "at once, before any Claude reading";
    EXPECT_FALSE(shows("connectClaudeButton"));
    EXPECT_TRUE(shows("disconnectClaudeButton"));

    child<QPushButton>("disconnectClaudeButton")->click();
    EXPECT_FALSE(state.claudeLimitsConnected());
    EXPECT_FALSE(ClaudeStatusLine::isInstalled(claudeSettings, fixture.support));
    EXPECT_EQ(text("claudeStatus"), "Not connected");
    EXPECT_TRUE(shows("connectClaudeButton"));
    std::ifstream restored(claudeSettings);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(restored), {}).find("my-line"), std::string::npos)
        << "the user's own status line is back";
}

TEST_F(Settings, FailedConnectShowsItsErrorUntilASuccess) {
    open();
    const std::filesystem::path claudeSettings = fixture.support / "settings.json";
    std::ofstream(claudeSettings) << "[]";
    child<QPushButton>("connectClaudeButton")->click();
    EXPECT_FALSE(fixture.state->claudeLimitsConnected());
    EXPECT_EQ(text("claudeStatus"), "Not connected");
    EXPECT_TRUE(shows("connectClaudeButton"));
    ASSERT_TRUE(shows("claudeError"));
    EXPECT_EQ(child<TextLabel>("claudeError")->plainText(),
              QString::fromStdString(claudeSettings.string()) + " isn't a JSON object; not changing it.");

    std::filesystem::remove(claudeSettings);
    child<QPushButton>("connectClaudeButton")->click();
    EXPECT_TRUE(fixture.state->claudeLimitsConnected());
    EXPECT_FALSE(shows("claudeError"));
}

TEST_F(Settings, FailedDisconnectKeepsTheConnection) {
    open();
    const std::filesystem::path claudeSettings = fixture.support / "settings.json";
    child<QPushButton>("connectClaudeButton")->click();
    ASSERT_TRUE(fixture.state->claudeLimitsConnected());
    std::ofstream(claudeSettings) << "not json";
    child<QPushButton>("disconnectClaudeButton")->click();
    EXPECT_TRUE(fixture.state->claudeLimitsConnected());
    EXPECT_EQ(text("claudeStatus"), "Connected");
    EXPECT_TRUE(shows("claudeError"));
}

TEST_F(Settings, CheckForUpdatesOnlyWhileACheckCanRun) {
    open();
    EXPECT_FALSE(child<QPushButton>("checkForUpdatesButton")->isEnabled()) << "a development build cannot check";

    std::ofstream(fixture.support / "feed.json") << R"({"version":"0.1","url":"https://example.org/r"})";
    UpdaterViewModel started(true, QUrl::fromLocalFile(QString::fromStdString((fixture.support / "feed.json").string())),
                             false);
    open(started);
    auto* button = child<QPushButton>("checkForUpdatesButton");
    ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); })) << "once the first check is done";
    button->click();
    EXPECT_FALSE(button->isEnabled()) << "while the check runs";
    EXPECT_TRUE(processEventsUntil([&] { return button->isEnabled(); }));
}

TEST_F(Settings, PlanAndSessionsFollowTheSnapshot) {
    open();
    EXPECT_EQ(text("planValue"), QStringLiteral("\u2014"));
    EXPECT_EQ(text("sessionsScanned"), "0");
    fixture.publish(snapshotWith(3, reading(40, "pro"), fixture.now));
    EXPECT_EQ(text("planValue"), "pro");
    EXPECT_EQ(text("sessionsScanned"), "3");
    // The newest reading of any agent, whatever the tool filter.
    fixture.state->setToolFilter(ToolKind::claudeCode);
    EXPECT_EQ(text("planValue"), "pro");
    fixture.publish(snapshotWith(1234, reading(40, std::nullopt), fixture.now));
    EXPECT_EQ(text("planValue"), QStringLiteral("\u2014"));
    EXPECT_EQ(text("sessionsScanned"), "1234");
}

// The popover's switch changes the login item too: the window shows what the login item
// says each time it opens, and only the user's clicks here change it.
TEST_F(Settings, LoginSwitchIsReadEachTimeTheWindowOpens) {
    open();
    auto* login = child<QCheckBox>("loginCheckBox");
    view->show();
    EXPECT_TRUE(login->isChecked());
    loginItem = false;  // turned off in the popover meanwhile
    view->hide();
    view->show();
    EXPECT_FALSE(login->isChecked());
    EXPECT_TRUE(loginWrites.empty()) << "reading writes nothing";

    login->click();
    EXPECT_EQ(loginWrites, std::vector<bool>{true});
    // The login item did not take it (a failure): the switch keeps the user's position
    // until the window opens again.
    EXPECT_TRUE(login->isChecked());
    view->hide();
    view->show();
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ(loginWrites, std::vector<bool>{true});
}

// Both windows switch the real login item, written into a temporary config home: what the
// popover changes shows here while this window is open, and a switch here that the login
// item does not take keeps the user's position.
TEST_F(Settings, LoginSwitchFollowsThePopoversWhileOpen) {
    const std::filesystem::path config = fixture.support / "config";
    const ScopedVariable configHome("XDG_CONFIG_HOME", config.c_str());
    LoginItem::setEnabled(true);
    view.emplace(*fixture.state, updater, SettingsView::desktopActions());
    view->show();
    auto* login = child<QCheckBox>("loginCheckBox");
    ASSERT_TRUE(login->isChecked());

    PopoverWindow popover(*fixture.state, updater, PopoverWindow::desktopActions({}, {}), false);
    auto* popoverLogin = popover.findChild<QCheckBox*>(QStringLiteral("loginCheckBox"));
    popoverLogin->click();
    EXPECT_FALSE(std::filesystem::exists(config / "autostart/vellumtide.desktop"));
    EXPECT_FALSE(login->isChecked()) << "unticked in the popover";
    popoverLogin->click();
    EXPECT_TRUE(login->isChecked()) << "ticked in the popover";
    popoverLogin->click();

    // The entry's folder cannot be made: the login item stays off, the switch stays on.
    std::filesystem::remove_all(config / "autostart");
    std::ofstream(config / "autostart") << "not a folder";
    login->click();
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_TRUE(login->isChecked());
}

// Connect and Disconnect replace each other: the focus moves to the replacement and the
// form stays where it was, so the user sees "Connected" where they pressed.
TEST_F(Settings, ConnectingKeepsTheFocusAndTheViewWhereTheUserActed) {
    open();
    view->resize(view->width(), 400);
    view->show();
    QApplication::setActiveWindow(&*view);
    auto* connectButton = child<QPushButton>("connectClaudeButton");
    auto* disconnectButton = child<QPushButton>("disconnectClaudeButton");
    auto* scroll = view->findChild<QScrollArea*>();
    scroll->ensureWidgetVisible(connectButton);
    const int scrolled = scroll->verticalScrollBar()->value();
    connectButton->setFocus(Qt::TabFocusReason);

    QTest::keyClick(connectButton, Qt::Key_Space);
    ASSERT_TRUE(fixture.state->claudeLimitsConnected());
    EXPECT_TRUE(disconnectButton->hasFocus());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);

    QTest::keyClick(disconnectButton, Qt::Key_Space);
    ASSERT_FALSE(fixture.state->claudeLimitsConnected());
    EXPECT_TRUE(connectButton->hasFocus());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

TEST_F(Settings, AnErrorGoesWhenTheConnectionChangesElsewhere) {
    open();
    const std::filesystem::path claudeSettings = fixture.support / "settings.json";
    std::ofstream(claudeSettings) << "[]";
    child<QPushButton>("connectClaudeButton")->click();
    ASSERT_TRUE(shows("claudeError"));
    std::filesystem::remove(claudeSettings);
    fixture.state->connectClaudeLimits();  // from the popover
    EXPECT_EQ(text("claudeStatus"), "Connected");
    EXPECT_FALSE(shows("claudeError"));
}

TEST_F(Settings, EscapeAndControlWCloseTheWindow) {
    open();
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        view->show();
        QApplication::setActiveWindow(&*view);
        child<QCheckBox>("notificationsCheckBox")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
        EXPECT_FALSE(view->isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(Settings, NotificationsSwitchIsTheStatesOwn) {
    open();
    auto* notifications = child<QCheckBox>("notificationsCheckBox");
    EXPECT_TRUE(notifications->isChecked());
    notifications->click();
    EXPECT_FALSE(fixture.state->notificationsEnabled());
    fixture.state->setNotificationsEnabled(true);
    EXPECT_TRUE(notifications->isChecked());
}

TEST_F(Settings, DataFolderAndVersion) {
    open();
    EXPECT_EQ(child<TextLabel>("supportFolder")->plainText(),
              SettingsRules::folderText(fixture.support, Paths::home()));
    child<QPushButton>("showFolderButton")->click();
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{fixture.support});
    EXPECT_EQ(text("version"), WhatsNew::currentRelease());
    EXPECT_EQ(WhatsNew::currentRelease(), "1.6.0");
}

// Folder names, the plan's name and an error naming the Claude settings file show as they
// are: the cache folder and the error are copied so too.
TEST(SettingsNames, TheFolderTheHooksErrorAndThePlanShowAsTheyAre) {
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        StateFixture fixture;
        const std::string root = fixture.support.string();
        fixture.support /= "data " + name;
        std::filesystem::create_directories(fixture.support);
        fixture.now = Date{kNoon};
        fixture.start();
        UpdaterViewModel updater{false, {}, false};
        SettingsView view(*fixture.state, updater, SettingsActions{});
        view.show();
        drainEvents();
        const std::string folder = root + "/data " + shown + "/";
        expectShownAsWritten(*view.findChild<TextLabel*>(QStringLiteral("supportFolder")), QString::fromStdString(folder));

        std::ofstream(fixture.support / "settings.json") << "[]";
        view.findChild<QPushButton*>(QStringLiteral("connectClaudeButton"))->click();
        expectShownAsWritten(*view.findChild<TextLabel*>(QStringLiteral("claudeError")),
                             QString::fromStdString(folder + "settings.json isn't a JSON object; not changing it."));

        fixture.publish(snapshotWith(1, reading(40, name), fixture.now));
        drainEvents();
        EXPECT_EQ(view.findChild<ElidedLabel*>(QStringLiteral("planValue"))->shownText(), QString::fromStdString(shown));
    }
}

// Tab reads the form from the top: General, Claude limits, every price row in its order,
// the add row and Reset, then Data, each stop marked while the keyboard is on it; also
// for a row added while the window is open, which Qt would otherwise put last.
TEST_F(Settings, TabFollowsTheFormFromTopToBottom) {
    open().show();
    QApplication::setActiveWindow(&*view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*view));
    const auto expectChain = [&](const char* when) {
        drainEvents();
        const std::vector<QWidget*> stops = tabStops(*view);
        expectStopsInReadingOrder(stops, *view, when);
        expectStopsShowFocus(stops, when);
        std::vector<std::string> names;
        for (const QWidget* stop : stops) names.push_back(stop->objectName().toStdString());
        std::vector<std::string> expected = {"loginCheckBox", "notificationsCheckBox", "connectClaudeButton"};
        for (std::size_t i = 0; i < view->prices().rows().size(); ++i)
            expected.insert(expected.end(), {"inputField", "cachedField", "outputField", "removeModelButton"});
        expected.insert(expected.end(), {"newModelField", "addModelButton", "resetPricesButton", "showFolderButton"});
        EXPECT_EQ(names, expected) << when;
    };
    auto* newKey = child<QLineEdit>("newModelField");
    QTest::keyClicks(newKey, "aaa-first");
    expectChain("on opening");

    child<QPushButton>("addModelButton")->click();
    ASSERT_EQ(view->prices().rows().front()->key(), "aaa-first");
    QTest::keyClicks(newKey, "zzz-last");
    expectChain("after adding a row");

    // Each stop Tab or Shift+Tab reaches is scrolled wholly into view.
    auto* scroll = view->findChild<QScrollArea*>();
    for (const Qt::KeyboardModifier direction : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (int press = 0; press < 200; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &*view, Qt::Key_Tab, direction);
            const QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            const QRect seen(focused->mapTo(scroll->viewport(), QPoint(0, 0)), focused->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(seen)) << nameOf(focused) << " after " << press << " presses";
        }
    }
}

// A price refused in a row says why right under that row, inside the visible part of the
// form, also when the row stands at the bottom edge of the view.
TEST_F(Settings, ARefusedPriceIsExplainedUnderItsRowInView) {
    for (const std::size_t index : {1, 20}) {
        open().show();
        QApplication::setActiveWindow(&*view);
        drainEvents();
        auto* scroll = view->findChild<QScrollArea*>();
        ModelPriceRow* row = view->prices().rows().at(index);
        // The row's bottom at the bottom edge of the view, or the form's top.
        const QRect place(row->mapTo(scroll->widget(), QPoint(0, 0)), row->size());
        scroll->verticalScrollBar()->setValue(place.bottom() + 1 - scroll->viewport()->height());
        QLineEdit* input = row->field(ModelPriceRow::Field::input);
        input->setFocus(Qt::TabFocusReason);
        input->selectAll();
        QTest::keyClicks(input, "abc");
        QTest::keyClick(input, Qt::Key_Return);
        drainEvents();

        auto* refusal = child<TextLabel>("priceRefusal");
        ASSERT_TRUE(refusal->isVisibleTo(&*view)) << row->key();
        EXPECT_TRUE(refusal->plainText().startsWith(QString::fromStdString(row->key()) + ", in:")) << row->key();
        const QRect rowSeen(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
        const QRect refusalSeen(refusal->mapTo(scroll->viewport(), QPoint(0, 0)), refusal->size());
        EXPECT_GE(refusalSeen.top(), rowSeen.bottom()) << row->key();
        EXPECT_LT(refusalSeen.top() - rowSeen.bottom(), 10) << row->key() << ": right under the row";
        EXPECT_TRUE(scroll->viewport()->rect().contains(refusalSeen)) << row->key() << ": in view";
        EXPECT_TRUE(scroll->viewport()->rect().contains(rowSeen)) << row->key() << ": the row stays in view";
    }
}

// Every text of the form, the notes under the sections and the errors included, stands
// out from what it is drawn on by 4.5:1, as rendered in the light and the dark palette.
TEST_F(Settings, EveryTextReadsInBothPalettes) {
    open();
    std::ofstream(fixture.support / "settings.json") << "[]";
    child<QPushButton>("connectClaudeButton")->click();  // shows the error
    view->show();
    QLineEdit* input = view->prices().rows().front()->field(ModelPriceRow::Field::input);
    input->setText(QStringLiteral("abc"));
    emit input->editingFinished();  // shows a refusal
    drainEvents();
    ASSERT_TRUE(shows("claudeError") && shows("priceRefusal"));
    QWidget* form = view->findChild<QScrollArea*>()->widget();
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        view->setPalette(palette);
        drainEvents();
        const QImage picture = form->grab().toImage();
        for (const QWidget* label : form->findChildren<QWidget*>()) {
            const auto* plain = qobject_cast<const QLabel*>(label);
            const auto* elided = qobject_cast<const ElidedLabel*>(label);
            const QString text = plain ? plain->text() : elided ? elided->text() : QString();
            // A lone sign ("$", "—") has no stroke wide enough to show its full colour.
            if (!text.contains(QRegularExpression(QStringLiteral("\\w"))) || !label->isVisibleTo(form)) continue;
            const QRect area(label->mapTo(form, QPoint(0, 0)), label->size());
            const QColor behind = backgroundOf(picture, area);
            EXPECT_GE(strongestContrast(picture, area, behind), Contrast::kText - 0.05)
                << look << ": " << text.toStdString();
        }
    }
}

TEST_F(Settings, AnEditedPriceChangesTodaysCostInThePopover) {
    PopoverModel popover(*fixture.state, {}, [this] { return fixture.now; });
    fixture.publish(snapshotWith(1, reading(40, "pro"), fixture.now));
    // One million input tokens of gpt-5 today, at the built-in $1.25.
    EXPECT_DOUBLE_EQ(fixture.state->publication().todayCostUSD, 1.25);
    EXPECT_EQ(popover.content().header.cost, QStringLiteral("today \u2248 $1.25"));

    open().show();
    ModelPriceRow* gpt5 = nullptr;
    for (ModelPriceRow* row : view->prices().rows())
        if (row->key() == "gpt-5") gpt5 = row;
    ASSERT_NE(gpt5, nullptr);
    QLineEdit* input = gpt5->field(ModelPriceRow::Field::input);
    input->clear();
    QTest::keyClicks(input, "4");
    QTest::keyClick(input, Qt::Key_Return);
    drainEvents();
    EXPECT_DOUBLE_EQ(fixture.state->publication().todayCostUSD, 4.0);
    EXPECT_EQ(popover.content().header.cost, QStringLiteral("today \u2248 $4.00"));
}

}  // namespace
