// The settings window with Claude's limits not connected, connected, and after a failed
// connect (a Claude settings file holding `[]`); the model price editor with the
// built-in table and with a refused entry; the window right after "Connect" from the
// keyboard, and with a price refused in a row reached by Tab; and the What's New sheet. The settings pictures show the whole form,
// as it reads when scrolled from top to bottom.
#include <fstream>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "VellumtideApp/settings/CostPricesSection.hpp"
#include "VellumtideApp/settings/SettingsView.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/StateFixture.hpp"
#include "gallery/Gallery.hpp"

namespace vt::gallery {

namespace {

// 2,418 sessions, the newest reading naming the plan "pro".
Engine::Snapshot scanned(Date now) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    for (int i = 0; i < 2418; ++i) {
        SessionResult session;
        session.path = "/home/dev/logs/session-" + std::to_string(i) + ".jsonl";
        session.lastTs = now;
        data->sessions.push_back(std::move(session));
    }
    RateLimitInfo reading;
    reading.usedPercent = 41;
    reading.planType = "pro";
    data->aggregates.latestRateLimit = reading;
    data->generatedAt = now;
    return Engine::Snapshot(data);
}

class SettingsStage : public Stage {
public:
    enum class Claude { notConnected, connected, failed };

    explicit SettingsStage(Claude claude) {
        AppState& state = fixture_.start();
        fixture_.publish(scanned(fixture_.now));
        if (claude == Claude::connected) state.connectClaudeLimits();
        SettingsActions actions;
        actions.loginEnabled = [] { return true; };
        view_.emplace(state, updater_, actions);
        if (claude == Claude::failed) {
            std::ofstream(fixture_.support / "settings.json") << "[]";
            view_->model().connectClaude();
        }
        // The whole form at once, out of the window's scroll area.
        form_ = view_->findChild<QScrollArea*>()->takeWidget();
    }
    ~SettingsStage() override { delete form_; }

    QWidget& widget() override { return *form_; }

private:
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    std::optional<SettingsView> view_;
    QWidget* form_;
};

// The settings window 420 pixels tall over a scanned state, for the keyboard to act in.
class SettingsWindowStage : public Stage {
public:
    SettingsWindowStage() {
        AppState& state = fixture_.start();
        fixture_.publish(scanned(fixture_.now));
        SettingsActions actions;
        actions.loginEnabled = [] { return true; };
        view_.emplace(state, updater_, actions);
        view_->resize(view_->width(), 420);
    }

    QWidget& widget() override { return *view_; }

protected:
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    std::optional<SettingsView> view_;
};

// The window as the user sees it after pressing "Connect Claude limits" from the keyboard:
// still at the Claude section, "Connected", the focus on "Disconnect".
class AfterConnectStage : public SettingsWindowStage {
public:
    AfterConnectStage() {
        auto* connectButton = view_->findChild<QPushButton*>(QStringLiteral("connectClaudeButton"));
        if (!tabTo(*view_, *connectButton)) return;
        view_->findChild<QScrollArea*>()->ensureWidgetVisible(connectButton, 0, 120);
        QTest::keyClick(connectButton, Qt::Key_Space);
    }
};

// The window as the user sees it after tabbing to a price row, typing a price the editor
// refuses and pressing Return: the reason under the row, the field still focused.
class RefusedInWindowStage : public SettingsWindowStage {
public:
    RefusedInWindowStage() {
        view_->show();  // the rows are read when the window opens
        ModelPriceRow* row = view_->prices().rows().at(4);
        QLineEdit* input = row->field(ModelPriceRow::Field::input);
        if (!tabTo(*view_, *input)) return;
        QTest::keyClicks(input, QStringLiteral("-1"));
        QTest::keyClick(input, Qt::Key_Return);
    }
};

class PriceEditorStage : public Stage {
public:
    // `refused`: the text typed into gpt-5's input price, which the editor refuses.
    explicit PriceEditorStage(std::optional<QString> refused = std::nullopt) {
        window_.setFixedWidth(SettingsView::formWidth);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* section = new CostPricesSection(fixture_.defaults, {}, &window_);
        layout->addWidget(section);
        if (refused) {
            section->model().reload();
            section->model().editPrice("gpt-5", CostPricesSectionModel::Field::input, *refused);
        }
    }

    QWidget& widget() override { return window_; }

private:
    test::StateFixture fixture_;
    QWidget window_;
};

class WhatsNewStage : public Stage {
public:
    QWidget& widget() override { return sheet_; }

private:
    WhatsNewView sheet_{WhatsNew::currentRelease()};
};

Screen settings(const char* name, SettingsStage::Claude claude) {
    return {name, SettingsView::formWidth, [claude] { return std::make_unique<SettingsStage>(claude); }};
}

const Registration notConnected(settings("settings-not-connected", SettingsStage::Claude::notConnected));
const Registration connected(settings("settings-connected", SettingsStage::Claude::connected));
const Registration failed(settings("settings-claude-error", SettingsStage::Claude::failed));
const Registration afterConnect({"settings-after-connect", 0, [] { return std::make_unique<AfterConnectStage>(); }});
const Registration refusedInWindow({"settings-price-refused", 0,
                                    [] { return std::make_unique<RefusedInWindowStage>(); }});
const Registration priceEditor({"price-editor", SettingsView::formWidth,
                                [] { return std::make_unique<PriceEditorStage>(); }});
const Registration priceRefused({"price-editor-refused", SettingsView::formWidth,
                                 [] { return std::make_unique<PriceEditorStage>(QStringLiteral("-1")); }});
const Registration whatsNew({"whats-new", WhatsNewView::fixedWidth, [] { return std::make_unique<WhatsNewStage>(); }});

}  // namespace

}  // namespace vt::gallery
