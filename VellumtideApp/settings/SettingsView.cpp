/*
 * Builds the settings window: a fixed-width form of sections inside a vertically scrolling area.
 * Each control is wired straight to a `SettingsViewModel` action, and every value label starts
 * empty. `render` then writes the model's current values into all of them, once at construction
 * and again on each `changed` signal, so the widgets hold no state the model lacks. The price
 * section is a separate widget that writes to the application state's defaults and reports through
 * `AppState::pricesChanged`. An application-wide focus hook keeps the control reached by Tab
 * wholly in view.
 */
#include "VellumtideApp/settings/SettingsView.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/settings/CostPricesSection.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideApp/state/LoginItem.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

// This is only the first height; the user may resize it, while the width stays fixed.
constexpr int kDefaultHeight = 640;
constexpr int kFocusMargin = 12;  // kept between a control reached by Tab and the window's edge

// Shown as a faint note at the end of the Claude limits section.
const QString kClaudeExplanation = QStringLiteral(
    "Claude's 5-hour and weekly limits aren't in its session logs, but Claude Code shows them to your status line. "
    "Connecting adds a small step in front of your status-line command in ~/.claude/settings.json that saves those "
    "numbers for Vellumtide \u2014 your status line looks the same, and a backup of settings.json is kept. Limits "
    "update while a Claude Code session is open.");

const QString kPrivacyNote = QStringLiteral(
    "Vellumtide reads local AI session logs only, and your usage data never leaves your computer. Its only use of "
    "the network is checking for updates. No telemetry.");

// Every text of the form tells the user something: it reads at 4.5:1, however faint its
// style.
ElidedLabel* value(const QString& text, Color colour, QWidget* parent) {
    // Right-aligned so that values line up at the form's trailing edge.
    auto* label = new ElidedLabel(text, parent);
    label->setColor(colour.legible());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Word wrap lets a long note grow in height within the form's fixed width.
TextLabel* note(const QString& text, Color colour, QWidget* parent) {
    auto* label = new TextLabel(text, TextStyle::caption, colour.legible(), parent);
    label->setWordWrap(true);
    return label;
}

// A button at the leading edge of its own row.
QHBoxLayout* buttonRow(QPushButton* button) {
    // The stretch after the button takes the spare width, keeping the button at its natural size.
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    return row;
}

}  // namespace

// Each action calls straight through to the login item or the desktop's URL handler; a folder is
// opened as a local-file URL.
SettingsActions SettingsView::desktopActions() {
    SettingsActions actions;
    actions.loginEnabled = [] { return LoginItem::isEnabled(); };
    actions.setLoginEnabled = [](bool enabled) { LoginItem::setEnabled(enabled); };
    actions.openFolder = [](const std::filesystem::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    return actions;
}

SettingsView::SettingsView(AppState& state, UpdaterViewModel& updater, SettingsActions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(state, updater, std::move(actions)) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Vellumtide Settings"));

    form_ = new QWidget;
    form_->setObjectName(QStringLiteral("settingsForm"));
    form_->setFont(DesignSystem::font(TextStyle::body));
    // The width is fixed because the window's own width is derived from it further down.
    form_->setFixedWidth(formWidth);
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(18);
    sections->addWidget(general());
    sections->addWidget(claudeLimits());
    // The lambda holds `state` by reference, so the state must outlive this window.
    prices_ = new CostPricesSection(state.defaults(), [&state] { state.pricesChanged(); }, form_);
    sections->addWidget(prices_);
    sections->addWidget(data());
    sections->addWidget(about());
    sections->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the form's width fixed, this only lets the form fill the viewport's height when its
    // content is shorter.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always on, so its width is always part of the window's fixed width and never
    // covers or squeezes the form as the content grows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(form_);
    // Tab goes from control to control, scrolling each into view; the scroll area itself
    // is no stop, as it shows no mark of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The whole control comes into view: the scroll area's own scrolling stops once a text
    // field's cursor shows, which leaves the field cut at the edge.
    connect(qApp, &QApplication::focusChanged, this, [this, scroll](QWidget*, QWidget* focused) {
        // The signal is application-wide, so focus moving into another window, or to nothing, is
        // ignored.
        if (!focused || !form_->isAncestorOf(focused)) return;
        // `ensureVisible` takes a point in the form's coordinates, which is why the centre is
        // mapped into them.
        const QPoint centre = focused->mapTo(form_, focused->rect().center());
        // The margins are half the control's size plus 12, so the whole control and 12 pixels
        // around it come into view. For a 24-pixel-high field centred at y 900, the span from 876
        // to 924 stays visible.
        scroll->ensureVisible(centre.x(), centre.y(), focused->width() / 2 + kFocusMargin,
                              focused->height() / 2 + kFocusMargin);
    });
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(scroll);
    // The form keeps its width; the scroll bar stands beside it.
    setFixedWidth(formWidth + scroll->verticalScrollBar()->sizeHint().width());
    // Only the height is chosen here; the width keeps the fixed value set above.
    resize(width(), kDefaultHeight);

    // Closed like any other window from the keyboard.
    auto* close = new QAction(this);
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    // The shortcuts work only while this window is the active one, so the keys never close it from
    // another window.
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    // The action must belong to the window for its shortcuts to be live.
    addAction(close);

    connect(&model_, &SettingsViewModel::changed, this, &SettingsView::render);
    // The first render fills in the labels that were left empty while the sections were built.
    render();
}

void SettingsView::showEvent(QShowEvent* event) {
    // The popover may have turned the login item on or off since the last opening.
    model_.readLoginEnabled();
    QWidget::showEvent(event);
}

FormSection* SettingsView::general() {
    auto* section = new FormSection(QStringLiteral("General"), "gearshape.fill",
                                    {DesignSystem::named(Named::blue), DesignSystem::named(Named::cyan)}, form_);
    login_ = new QCheckBox(QStringLiteral("Launch Vellumtide at login"));
    login_->setObjectName(QStringLiteral("loginCheckBox"));
    // The model acts only on the user's own toggles, because `render` blocks the checkbox's
    // signals when it sets it.
    connect(login_, &QCheckBox::toggled, &model_, &SettingsViewModel::setLoginEnabled);
    section->addRow(login_);
    notifications_ = new QCheckBox(QStringLiteral("Budget threshold notifications"));
    notifications_->setObjectName(QStringLiteral("notificationsCheckBox"));
    connect(notifications_, &QCheckBox::toggled, &model_, &SettingsViewModel::setNotificationsEnabled);
    section->addRow(notifications_);
    checkForUpdates_ = new QPushButton(QStringLiteral("Check for Updates\u2026"));
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdatesButton"));
    connect(checkForUpdates_, &QPushButton::clicked, &model_, &SettingsViewModel::checkForUpdates);
    section->addRow(buttonRow(checkForUpdates_));
    // Left empty here; `render` sets the plan text.
    plan_ = value({}, DesignSystem::secondary(), section);
    plan_->setObjectName(QStringLiteral("planValue"));
    section->addLabelledRow(QStringLiteral("Plan"), plan_);
    return section;
}

FormSection* SettingsView::claudeLimits() {
    auto* section = new FormSection(QStringLiteral("Claude limits"), "gauge.with.needle.fill",
                                    {DesignSystem::named(Named::purple), DesignSystem::named(Named::pink)}, form_);
    claudeStatus_ = value({}, DesignSystem::secondary(), section);
    claudeStatus_->setObjectName(QStringLiteral("claudeStatus"));
    section->addLabelledRow(QStringLiteral("Status"), claudeStatus_);
    connectButton_ = new QPushButton(QStringLiteral("Connect Claude limits"));
    connectButton_->setObjectName(QStringLiteral("connectClaudeButton"));
    // Only one of the two buttons is visible at a time, chosen by `render` from the connection
    // state.
    connect(connectButton_, &QPushButton::clicked, &model_, &SettingsViewModel::connectClaude);
    disconnectButton_ = new QPushButton(QStringLiteral("Disconnect"));
    disconnectButton_->setObjectName(QStringLiteral("disconnectClaudeButton"));
    connect(disconnectButton_, &QPushButton::clicked, &model_, &SettingsViewModel::disconnectClaude);
    QHBoxLayout* buttons = buttonRow(connectButton_);
    // Index 1 puts the second button before the row's stretch, so both buttons sit at the leading
    // edge.
    buttons->insertWidget(1, disconnectButton_);
    section->addRow(buttons);
    claudeError_ = note({}, DesignSystem::named(Named::orange), section);
    claudeError_->setObjectName(QStringLiteral("claudeError"));
    // Selectable so that the message can be copied.
    claudeError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addRow(claudeError_);
    section->addRow(note(kClaudeExplanation, DesignSystem::tertiary(), section));
    return section;
}

FormSection* SettingsView::data() {
    auto* section = new FormSection(QStringLiteral("Data"), "internaldrive.fill",
                                    {DesignSystem::named(Named::teal), DesignSystem::named(Named::mint)}, form_);
    sessions_ = value({}, DesignSystem::primary(), section);
    sessions_->setObjectName(QStringLiteral("sessionsScanned"));
    section->addLabelledRow(QStringLiteral("Sessions scanned"), sessions_);
    folder_ = new TextLabel({}, TextStyle::caption, DesignSystem::secondary().legible(), section);
    folder_->setObjectName(QStringLiteral("supportFolder"));
    // Selectable so that the path can be copied.
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long folder path is cut at the edge rather than widening the form.
    folder_->setMinimumWidth(1);
    section->addLabelledRow(QStringLiteral("Cache database"), folder_);
    auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("showFolderButton"));
    // Opens the folder through the `openFolder` action; nothing happens if there is none.
    connect(reveal, &QPushButton::clicked, &model_, &SettingsViewModel::showSupportFolder);
    section->addRow(buttonRow(reveal));
    return section;
}

FormSection* SettingsView::about() {
    auto* section = new FormSection(QStringLiteral("About"), "info.circle.fill",
                                    {DesignSystem::named(Named::indigo), DesignSystem::named(Named::purple)}, form_);
    // The version shown is the build's release string, the same one What's New uses.
    ElidedLabel* version = value(WhatsNew::currentRelease(), DesignSystem::secondary(), section);
    version->setObjectName(QStringLiteral("version"));
    section->addLabelledRow(QStringLiteral("Version"), version);
    section->addRow(note(kPrivacyNote, DesignSystem::tertiary(), section));
    return section;
}

// Every widget is rewritten from the model on each call, so this may run any number of times.
void SettingsView::render() {
    // The switches follow what they show, which other windows may change too; only the
    // user's clicks act on it.
    for (auto [box, checked] : {std::pair{login_, model_.loginEnabled()},
                                std::pair{notifications_, model_.notificationsEnabled()}}) {
        // Without blocking, `setChecked` would emit `toggled` and push the shown state back into
        // the model as if the user had clicked.
        box->blockSignals(true);
        box->setChecked(checked);
        box->blockSignals(false);
    }
    checkForUpdates_->setEnabled(model_.canCheckForUpdates());
    plan_->setText(model_.plan());

    const bool connected = model_.claudeConnected();
    claudeStatus_->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
    claudeStatus_->setColor((connected ? DesignSystem::named(Named::green) : DesignSystem::secondary()).legible());
    // The button that replaces the one just pressed takes its focus: a focused button
    // that hides would pass it on to the next control, far down the form, and the window
    // would scroll there.
    QPushButton* shown = connected ? disconnectButton_ : connectButton_;
    QPushButton* hidden = connected ? connectButton_ : disconnectButton_;
    shown->setVisible(true);
    // Focus moves while both buttons are still visible, before the old one hides.
    if (focusWidget() == hidden) shown->setFocus(Qt::OtherFocusReason);
    hidden->setVisible(false);
    claudeError_->setPlainText(model_.claudeError().value_or(QString()));
    // The note takes no space when there is no error.
    claudeError_->setVisible(model_.claudeError().has_value());

    sessions_->setText(model_.sessionsScanned());
    folder_->setPlainText(model_.supportFolder());
}

}  // namespace vt
