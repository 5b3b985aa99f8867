/*
 * Builds, fills and places the popover window: a scanning placeholder, and a content column of
 * header, sparkline, tool filter, project bars, footer and notices, all fed by the `PopoverModel`
 * it owns. Each `changed` signal runs `render`, which takes one `PopoverContent`, pushes it into
 * every section and resizes the window to fit. `showNextTo` records an anchor rectangle. Later
 * resizes start a zero-interval single-shot timer that moves the window back beside that anchor.
 * Controls that open another window go through `closeAnd`, which hides a popup first.
 * `desktopActions` builds the default `PopoverActions`.
 */
#include "VellumtideApp/popover/PopoverWindow.hpp"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/design/UpdateAvailablePill.hpp"
#include "VellumtideApp/popover/HeaderSection.hpp"
#include "VellumtideApp/popover/SparklineView.hpp"
#include "VellumtideApp/popover/WeekProjectSection.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideApp/state/LoginItem.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

PopoverActions PopoverWindow::desktopActions(std::function<void()> openDashboard, std::function<void()> quit) {
    PopoverActions actions;
    actions.openDashboard = std::move(openDashboard);
    actions.quit = std::move(quit);
    actions.loginEnabled = [] { return LoginItem::isEnabled(); };
    actions.setLoginEnabled = [](bool enabled) { LoginItem::setEnabled(enabled); };
    // The dialog is application-modal and is raised and activated so that it comes to the front.
    // It returns true only for a click on Connect: Cancel or closing the dialog give false.
    actions.confirmConnect = [] {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Vellumtide"),
                        QStringLiteral("Show Claude's 5-hour and weekly limits?"));
        ask.setInformativeText(QStringLiteral(
            "Vellumtide will add a small step in front of your Claude Code status-line command "
            "(~/.claude/settings.json) that saves the limit numbers Claude Code already shows it. Your status line "
            "looks the same, settings.json is backed up, and you can undo this in Settings \u2192 Claude limits."));
        QPushButton* connectButton = ask.addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
        ask.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        ask.setDefaultButton(connectButton);
        ask.setWindowModality(Qt::ApplicationModal);
        ask.raise();
        ask.activateWindow();
        ask.exec();
        return ask.clickedButton() == connectButton;
    };
    actions.showError = [](const QString& description) {
        // The description may name a file: plain text, never markup.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Vellumtide"), description);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    return actions;
}

// `Qt::Popup` closes on a click outside the window, while `Qt::Tool` stays open until it is
// hidden. The model is built in the initializer, before `buildContent` connects controls to it.
PopoverWindow::PopoverWindow(AppState& state, UpdaterViewModel& updater, PopoverActions actions, bool asPopup,
                             std::function<Date()> clock, QWidget* parent)
    : QWidget(parent, asPopup ? Qt::Popup : Qt::Tool), model_(state, std::move(actions), std::move(clock)) {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Vellumtide"));
    // A press on the tray icon that closes the popup must not reach the icon and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    buildContent(updater);

    // Ctrl+R rescans while the popover window is active.
    auto* rescan = new QAction(this);
    rescan->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    rescan->setShortcutContext(Qt::WindowShortcut);
    connect(rescan, &QAction::triggered, &model_, &PopoverModel::refresh);
    addAction(rescan);

    connect(&model_, &PopoverModel::changed, this, &PopoverWindow::render);
    // A zero interval runs the move after the pending events. Several resizes in one burst restart
    // the same timer and end in a single move.
    replace_.setSingleShot(true);
    replace_.setInterval(0);
    connect(&replace_, &QTimer::timeout, this, [this] {
        if (anchor_ && isVisible()) move(placeNextTo(*anchor_, size()));
    });
    // The login switch starts at the login item's state; only the user's changes and the
    // re-reads on showing set the login item.
    login_->blockSignals(true);
    // Blocking the signals keeps `toggled` from writing the value just read back to the login
    // item.
    login_->setChecked(model_.loginEnabled());
    login_->blockSignals(false);
    // The first render shows the current state: the placeholder when there is no snapshot yet.
    render();
}

void PopoverWindow::buildContent(UpdaterViewModel& updater) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(10);
    // 360 wide, as high as the content: resized with every publish.
    root->setSizeConstraint(QLayout::SetFixedSize);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("scanningPlaceholder"));
    auto* scanning = new QHBoxLayout(placeholder_);
    scanning->setContentsMargins(12, 12, 12, 12);
    scanning->setSpacing(8);
    auto* busy = new QProgressBar(placeholder_);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 8);
    scanning->addWidget(busy);
    scanning->addWidget(ElidedLabel::styled(QStringLiteral("Scanning AI session stores \u2026"), TextStyle::body,
                                            DesignSystem::secondary(), placeholder_));
    scanning->addStretch(1);
    // The width minus the root layout's left and right margins of 12 each.
    placeholder_->setFixedWidth(fixedWidth - 24);
    root->addWidget(placeholder_);

    content_ = new QWidget(this);
    content_->setFixedWidth(fixedWidth - 24);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* top = new QVBoxLayout;
    top->setSpacing(8);
    header_ = new HeaderSection(fixedWidth - 24, content_);
    sparkline_ = new SparklineView(content_);
    top->addWidget(header_);
    top->addWidget(sparkline_);
    stack->addLayout(top);
    stack->addWidget(DesignSystem::divider(content_));

    toolFilter_ = new SegmentedControl(QStringLiteral("Scope"), PopoverModel::toolSegments(),
                                       SegmentedControl::Size::small, content_);
    toolFilter_->setObjectName(QStringLiteral("toolFilter"));
    connect(toolFilter_, &SegmentedControl::currentIndexChanged, &model_, &PopoverModel::chooseTool);
    stack->addWidget(toolFilter_);
    projects_ = new WeekProjectSection(content_);
    connect(projects_, &WeekProjectSection::projectChosen, this,
            [this](const std::string& name, const ProjectRules::Scope& scope) {
                // The lambda captures `name` and `scope` by reference. This holds because
                // `closeAnd` runs the action before returning.
                closeAnd([&] { model_.openProject(name, scope); });
            });
    stack->addWidget(projects_);
    stack->addWidget(DesignSystem::divider(content_));
    buildFooter(stack, updater);

    // The notices tell the user something: their orange reads at 4.5:1 in both palettes.
    const Color orange = DesignSystem::named(Named::orange).legible();
    warningText_ = ElidedLabel::styled({}, TextStyle::caption2, orange, nullptr);
    warning_ = DesignSystem::notice(QStringLiteral("warningLine"), warningText_, TextStyle::caption2, content_);
    stack->addWidget(warning_);
    // The four notices are built alike, and each notice's line goes into the column in this order,
    // below the warning line.
    for (auto [notice, name] : {std::pair(&historyNotice_, "historyNotice"),
                                std::pair(&historyWriteNotice_, "historyWriteNotice"),
                                std::pair(&unreadableFoldersNotice_, "unreadableFoldersNotice"),
                                std::pair(&unreadableLogsNotice_, "unreadableLogsNotice")}) {
        *notice = WrappingNotice::make(QString::fromLatin1(name), TextStyle::caption2, orange, content_);
        stack->addWidget(notice->line);
    }
    root->addWidget(content_);

    // Hiding a popup first keeps it from being open behind the confirmation dialog.
    connect(header_, &HeaderSection::connectClaudeRequested, this,
            [this] { closeAnd([this] { model_.connectClaudeLimits(); }); });
}

void PopoverWindow::buildFooter(QVBoxLayout* stack, UpdaterViewModel& updater) {
    auto* footer = DesignSystem::row(10);
    footer->addWidget(new UpdateAvailablePill(updater, content_));
    login_ = new QCheckBox(QStringLiteral("Launch at login"), content_);
    login_->setObjectName(QStringLiteral("loginCheckBox"));
    login_->setFont(DesignSystem::font(TextStyle::caption));
    // Every change reaches the login item: the user's clicks and the re-read on showing.
    connect(login_, &QCheckBox::toggled, &model_, &PopoverModel::setLoginEnabled);
    footer->addWidget(login_);
    footer->addStretch(1);

    QFont small = font();
    small.setPixelSize(11);
    dashboard_ = new QPushButton(QStringLiteral("Dashboard"), content_);
    dashboard_->setObjectName(QStringLiteral("dashboardButton"));
    dashboard_->setToolTip(QStringLiteral("Open the full dashboard window"));
    dashboard_->setFont(small);
    connect(dashboard_, &QPushButton::clicked, this, [this] { closeAnd([this] { model_.openDashboard(); }); });
    refresh_ = new QToolButton(content_);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    refresh_->setAccessibleName(QStringLiteral("Rescan Now"));
    connect(refresh_, &QToolButton::clicked, &model_, &PopoverModel::refresh);
    quit_ = new QToolButton(content_);
    quit_->setObjectName(QStringLiteral("quitButton"));
    quit_->setAccessibleName(QStringLiteral("Quit"));
    connect(quit_, &QToolButton::clicked, &model_, &PopoverModel::quit);
    // The three buttons share the 14-pixel icon size that `paintButtonIcons` draws at.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{dashboard_, refresh_, quit_}) {
        button->setIconSize(QSize(14, 14));
        footer->addWidget(button);
    }
    paintButtonIcons();
    stack->addLayout(footer);
}

// The icons are drawn in the palette's button text colour, so `changeEvent` draws them again on a
// palette change.
void PopoverWindow::paintButtonIcons() {
    const QColor ink = palette().color(QPalette::ButtonText);
    dashboard_->setIcon(Symbols::icon("macwindow.on.rect", 14, ink));
    refresh_->setIcon(Symbols::icon("arrow.clockwise", 14, ink));
    quit_->setIcon(Symbols::icon("power", 14, ink));
}

// While scanning, the sections are not updated and keep their earlier content, hidden.
// `adjustSize` runs every time, because the fixed-size root layout takes its height from the
// visible content.
void PopoverWindow::render() {
    const PopoverContent content = model_.content();
    placeholder_->setVisible(content.scanning);
    content_->setVisible(!content.scanning);
    if (!content.scanning) {
        header_->setContent(content.header);
        sparkline_->setPoints(content.trend);
        toolFilter_->setCurrentIndex(content.toolIndex);
        projects_->setContent(content.projects);
        warningText_->setText(content.warning.value_or(QString()));
        warning_->setVisible(content.warning.has_value());
        historyNotice_.show(content.historyNotice);
        historyWriteNotice_.show(content.historyWriteNotice);
        unreadableFoldersNotice_.show(content.unreadableFoldersNotice);
        unreadableLogsNotice_.show(content.unreadableLogsNotice);
    }
    adjustSize();
}

// The window is centred under the anchor, 4 pixels below it, and flips above when it would pass
// the screen's bottom. It is then clamped into the available area. An anchor centred at x 500 with
// width 360 gives x = 320. If the window is taller or wider than the room, `std::max` keeps each
// clamp's upper bound from falling below its lower one, and the window sits at the room's top or
// left edge. Without any screen, the room is the window's own rectangle at the anchor's top-left.
QPoint PopoverWindow::placeNextTo(const QRect& anchor, const QSize& size) {
    constexpr int gap = 4;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size);
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + gap;
    if (y + size.height() > room.bottom()) y = anchor.top() - gap - size.height();
    x = std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width()));
    y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height()));
    return {x, y};
}

void PopoverWindow::showNextTo(const QRect& anchor) {
    anchor_ = anchor;
    // The size is settled before placing, because `placeNextTo` uses it.
    adjustSize();
    move(placeNextTo(anchor, size()));
    show();
    activateWindow();
}

void PopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A publish while open changes the height in a few layout steps: once they are done,
    // the popover is placed next to its anchor again, so that it never runs off the screen.
    if (anchor_ && isVisible()) replace_.start();
}

void PopoverWindow::showEvent(QShowEvent* event) {
    // The login item may have changed outside: read it again on every showing.
    login_->setChecked(model_.loginEnabled());
    dropFocusOfHiddenControl();
    QWidget::showEvent(event);
}

void PopoverWindow::dropFocusOfHiddenControl() {
    // A control hidden while the popover was closed (a project row a publish no longer
    // needs, the Claude link once connected) is still the window's focus, and an opening
    // popup gives the focus back without asking whether it shows: a key would then reach
    // a control the user cannot see. The first Tab starts at the top instead.
    QWidget* focused = focusWidget();
    if (focused && !focused->isVisibleTo(this)) focused->clearFocus();
}

void PopoverWindow::changeEvent(QEvent* event) {
    // The icons are repainted before the base class handles the event.
    if (event->type() == QEvent::PaletteChange) paintButtonIcons();
    QWidget::changeEvent(event);
}

void PopoverWindow::closeAnd(const std::function<void()>& action) {
    // A `Qt::Tool` window stays open while the action runs.
    if (windowType() == Qt::Popup) hide();
    action();
}

}  // namespace vt
