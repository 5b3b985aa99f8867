/*
 * Draws the popover's widgets and the popover window itself. BudgetRing and SparklineView paint
 * from a percent and a trend, with colours chosen by limit level. HeaderSection and
 * WeekProjectSection rebuild child widgets from one PopoverContent part on each setContent call.
 * PopoverWindow builds every section once, then calls render on each model change to switch
 * between the scanning placeholder and the content and to resize to fit. When shown at a tray
 * anchor, it returns beside that anchor after each resize, and closeAnd hides a popup before an
 * action that opens another window.
 */
#include "VellumtideApp/Views.hpp"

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

#include "VellumtideApp/AppState.hpp"
#include "VellumtideApp/LoginItem.hpp"
#include "VellumtideApp/Symbols.hpp"
#include "VellumtideApp/UpdateToast.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

// A horizontal layout with no margins and the given spacing, used by the tool lines, the project
// heading, the warning line and the footer.
QHBoxLayout* row(int spacing) {
    auto* result = new QHBoxLayout;
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(spacing);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The ring

BudgetRing::BudgetRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ring"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// critical and high use the named red or orange, with the gradient's start at 0.7 or 0.65 opacity
// and its end opaque. normal breaks out of the switch to the accent gradient's two fixed colours.
std::array<Color, 2> BudgetRing::ringColors(double percent) {
    switch (limitLevel(percent)) {
    case LimitLevel::critical: {
        const Color red = DesignSystem::named(Named::red);
        return {red.withOpacity(0.7), red};
    }
    case LimitLevel::high: {
        const Color orange = DesignSystem::named(Named::orange);
        return {orange.withOpacity(0.65), orange};
    }
    case LimitLevel::normal: break;
    }
    const auto& accent = DesignSystem::accentGradient();
    return {Color::fixed(accent[0]), Color::fixed(accent[1])};
}

// Clamps to 0.001…1. For example, 42 gives 0.42, 150 gives 1, and a negative or NaN percent gives
// 0.001, so the arc never has zero length. NaN is tested first so the min/max comparisons never
// see it.
double BudgetRing::arcFraction(double percent) {
    if (std::isnan(percent)) return 0.001;
    return std::max(std::min(percent / 100, 1.0), 0.001);
}

void BudgetRing::setPercent(double percent) {
    percent_ = percent;
    // percent_ changes at once for the colours and the centre text, while the arc moves toward the
    // new fraction through shownFraction_, which paintEvent reads with shown().
    shownFraction_.moveTo(arcFraction(percent));
}

QString BudgetRing::centreText() const { return DesignSystem::percentText(percent_); }

// The arc's stroke is centred on the circle, so half of it lies outside the 84-pixel
// frame: the widget leaves room for that half all round.
QSize BudgetRing::sizeHint() const { return {side + int(stroke), side + int(stroke)}; }

void BudgetRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Offset by half a stroke, so the arc's outer half still falls inside the area that sizeHint
    // reserves.
    const QRectF frame(stroke / 2, stroke / 2, side, side);

    // The track lies inside the frame.
    painter.setPen(QPen(DesignSystem::quaternary().resolve(palette()), stroke));
    painter.setBrush(Qt::NoBrush);
    // Inset by another half stroke, the track's stroke lies wholly inside frame, under the arc's
    // inner half.
    painter.drawEllipse(frame.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));

    // Clockwise from the top, the gradient turned with it: from the lower leading corner
    // to the upper trailing one.
    const auto colours = ringColors(percent_);
    QLinearGradient gradient(frame.bottomLeft(), frame.topRight());
    gradient.setColorAt(0, colours[0].resolve(palette()));
    gradient.setColorAt(1, colours[1].resolve(palette()));
    painter.setPen(QPen(QBrush(gradient), stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are sixteenths of a degree. 90*16 starts at twelve o'clock, and a negative span
    // runs clockwise: a fraction of 0.25 gives -1440, a quarter turn, and 0.001 gives -6.
    painter.drawArc(frame, 90 * 16, -static_cast<int>(std::lround(shownFraction_.shown() * 360 * 16)));

    painter.setFont(DesignSystem::font(TextStyle::title2, QFont::Bold));
    painter.setPen(DesignSystem::primary().resolve(palette()));
    painter.drawText(frame, Qt::AlignCenter, centreText());
}

// ---------------------------------------------------------------------------------------
// The sparkline

namespace AreaPath {

// Closes the area under the line by going down from the last point to the bottom at rect.height(),
// across to the first point's x, and back up. Empty points give an empty path.
QPainterPath path(const std::vector<QPointF>& points, const QRectF& rect) {
    QPainterPath area;
    if (points.empty()) return area;
    area.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) area.lineTo(points[i]);
    area.lineTo(points.back().x(), rect.height());
    area.lineTo(points.front().x(), rect.height());
    area.closeSubpath();
    return area;
}

}  // namespace AreaPath

namespace {
const QString kTrendPlaceholder = QStringLiteral("budget trend appears as daily snapshots accumulate");
constexpr int kPlaceholderHeight = 14;
}  // namespace

SparklineView::SparklineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sparkline"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(DesignSystem::font(TextStyle::caption2));
}

Color SparklineView::lineColor(const Trend& points) {
    switch (SparklineRules::lineLevel(points)) {
    case LimitLevel::critical: return DesignSystem::named(Named::red);
    case LimitLevel::high: return DesignSystem::named(Named::orange);
    case LimitLevel::normal: break;
    }
    return DesignSystem::named(Named::blue);
}

void SparklineView::setPoints(Trend points) {
    points_ = std::move(points);
    // The height follows the placeholder test: 14 for the one-line text, chartHeight for the
    // chart. The popover's layout grows or shrinks when the trend starts or stops qualifying.
    setFixedHeight(showsPlaceholder() ? kPlaceholderHeight : chartHeight);
    update();
}

QSize SparklineView::sizeHint() const { return {200, showsPlaceholder() ? kPlaceholderHeight : chartHeight}; }

void SparklineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (showsPlaceholder()) {
        painter.setPen(DesignSystem::tertiary().resolve(palette()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(kTrendPlaceholder, Qt::ElideRight, width()));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const std::vector<QPointF> mapped = SparklineRules::mapPoints(points_, area.size());
    const QColor line = lineColor(points_).resolve(palette());
    QColor top = line, bottom = line;
    // The fill uses the line's colour, fading from 0.28 opacity at the top to 0.02 at the bottom.
    top.setAlphaF(0.28f);
    bottom.setAlphaF(0.02f);
    QLinearGradient fill(0, 0, 0, area.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(AreaPath::path(mapped, area), fill);

    // The line is stroked as its own open path, so the fill's closing edges along the bottom are
    // not drawn.
    QPainterPath stroke(mapped.front());
    for (std::size_t i = 1; i < mapped.size(); ++i) stroke.lineTo(mapped[i]);
    painter.strokePath(stroke, QPen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// ---------------------------------------------------------------------------------------
// The header

namespace {

const QString kPlanHelp = QStringLiteral(
    "Subscription plan reported by the server \u2014 usage is included, API-equivalent costs are a comparison only");

// The plan a reading names, on an indigo capsule.
class PlanBadge : public QWidget {
public:
    PlanBadge(const QString& plan, QWidget* parent) : QWidget(parent), plan_(plan) {
        setObjectName(QStringLiteral("plan"));
        // Monospace at 9 pixels, with TypeWriter as the style hint where no family of that name
        // exists.
        QFont face(QStringLiteral("monospace"));
        face.setStyleHint(QFont::TypeWriter);
        face.setPixelSize(9);
        face.setWeight(QFont::DemiBold);
        setFont(face);
        setToolTip(kPlanHelp);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return plan_; }
    // Four pixels of padding on each side of the text and one above and below.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(plan_) + 8, fontMetrics().height() + 2}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Color indigo = DesignSystem::named(Named::indigo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(indigo.withOpacity(0.12).resolve(palette()));
        const QRectF capsule(rect());
        // Radii of half the height round both ends into a capsule, whatever the text width.
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setPen(indigo.resolve(palette()));
        painter.drawText(rect(), Qt::AlignCenter, plan_);
    }

private:
    QString plan_;
};

// One agent's line, left to right: the name in DemiBold, then only the parts the line carries. The
// five-hour part turns orange when fiveHourHigh is set. The trailing stretch keeps the parts
// packed to the left.
QWidget* toolLineWidget(const HeaderRules::ToolLine& line, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("toolLine"));
    auto* parts = row(4);
    widget->setLayout(parts);
    const auto add = [&](const QString& text, const char* name, Color colour,
                         std::optional<QFont::Weight> weight = std::nullopt) {
        ElidedLabel* part = ElidedLabel::styled(text, TextStyle::caption, colour, widget, weight);
        part->setObjectName(QString::fromLatin1(name));
        parts->addWidget(part);
        return part;
    };
    add(line.agent, "agent", DesignSystem::primary(), QFont::DemiBold);
    if (line.percent) add(*line.percent, "percent", DesignSystem::primary());
    if (line.fiveHour)
        add(*line.fiveHour, "fiveHour",
            line.fiveHourHigh ? DesignSystem::named(Named::orange) : DesignSystem::secondary());
    if (line.plan) parts->addWidget(new PlanBadge(*line.plan, widget));
    if (line.reset) add(*line.reset, "reset", DesignSystem::secondary());
    parts->addStretch(1);
    return widget;
}

// A new block on each call, for one of three kinds. perAgent adds one tool line per entry under
// its title. codexWindow adds an optional reset caption, then the plan caption. none adds a single
// caption.
QWidget* limitBlockWidget(const PopoverContent::Header& header, QWidget* parent) {
    using HeaderRules::LimitBlock;
    auto* block = new QWidget(parent);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    const auto title = [&](const QString& text) {
        ElidedLabel* heading = ElidedLabel::styled(text, TextStyle::headline, DesignSystem::primary(), block);
        heading->setObjectName(QStringLiteral("limitTitle"));
        stack->addWidget(heading);
    };
    const auto caption = [&](const QString& text, const char* name) {
        ElidedLabel* line = ElidedLabel::styled(text, TextStyle::caption, DesignSystem::secondary(), block);
        line->setObjectName(QString::fromLatin1(name));
        stack->addWidget(line);
    };
    switch (header.block) {
    case LimitBlock::perAgent:
        title(QStringLiteral("Weekly windows"));
        for (const HeaderRules::ToolLine& line : header.lines) stack->addWidget(toolLineWidget(line, block));
        break;
    case LimitBlock::codexWindow:
        title(QStringLiteral("Codex weekly window"));
        if (header.codexResets) caption(*header.codexResets, "codexResets");
        caption(header.codexPlan, "codexPlan");
        break;
    case LimitBlock::none: caption(QStringLiteral("no rate-limit snapshot found"), "noRateLimit"); break;
    }
    return block;
}

}  // namespace

HeaderSection::HeaderSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // 14 between the ring's frame and the column, less the arc's half beyond that frame.
    layout->setSpacing(14 - int(BudgetRing::stroke / 2));
    ring_ = new BudgetRing(this);
    layout->addWidget(ring_, 0, Qt::AlignVCenter);
    column_ = new QVBoxLayout;
    column_->setSpacing(3);
    layout->addLayout(column_, 1);
    layout->setAlignment(column_, Qt::AlignVCenter);

    // The href is only a token; linkActivated is forwarded as connectClaudeRequested without
    // reading it.
    claudeLink_ = new QLabel(QStringLiteral("<a href=\"connect\">Show Claude limits\u2026</a>"), this);
    claudeLink_->setObjectName(QStringLiteral("claudeLink"));
    claudeLink_->setFont(DesignSystem::font(TextStyle::caption));
    claudeLink_->setToolTip(QStringLiteral("Adds Vellumtide to your Claude Code status line so it can read your "
                                           "5-hour and weekly limits. Undo in Settings."));
    connect(claudeLink_, &QLabel::linkActivated, this, &HeaderSection::connectClaudeRequested);
    budget_ = ElidedLabel::styled({}, TextStyle::caption2, DesignSystem::tertiary(), this);
    budget_->setObjectName(QStringLiteral("budgetLine"));
    cost_ = ElidedLabel::styled({}, TextStyle::caption2, DesignSystem::named(Named::green), this);
    cost_->setObjectName(QStringLiteral("costLine"));
    column_->addWidget(claudeLink_);
    column_->addWidget(budget_);
    column_->addWidget(cost_);
}

// The limit block is deleted and rebuilt at the top of the column on every call. The link, budget
// and cost labels stay, and only their text and visibility change.
void HeaderSection::setContent(const PopoverContent::Header& header) {
    ring_->setPercent(header.ringPercent);
    delete block_;
    block_ = limitBlockWidget(header, this);
    column_->insertWidget(0, block_);
    claudeLink_->setVisible(header.claudeLink);
    budget_->setText(header.budget.value_or(QString()));
    budget_->setVisible(header.budget.has_value());
    cost_->setText(header.cost.value_or(QString()));
    cost_->setVisible(header.cost.has_value());
}

// ---------------------------------------------------------------------------------------
// The projects

namespace {

// Fixed widths for the name and token columns; the bar takes whatever lies between them.
constexpr int kNameWidth = 104;
constexpr int kTotalWidth = 58;
constexpr int kBarHeight = 7;
constexpr int kRowSpacing = 6;

// One project: its name, a bar of its share of the bucket, its tokens. Pressing it opens
// the project in the dashboard.
class ProjectBar : public QAbstractButton {
public:
    ProjectBar(const ProjectRules::Row& project, QWidget* parent) : QAbstractButton(parent), project_(project) {
        setObjectName(QStringLiteral("projectRow"));
        setText(QString::fromStdString(project.name));
        setFont(DesignSystem::font(TextStyle::caption));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The hint leaves about 40 pixels for the bar beyond the two columns and their gaps; the
    // Expanding policy lets the row grow wider.
    QSize sizeHint() const override { return {kNameWidth + kTotalWidth + 2 * kRowSpacing + 40, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(rect());
        painter.setPen(DesignSystem::primary().resolve(palette()));
        const QRectF name(0, 0, kNameWidth, whole.height());
        painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, kNameWidth));
        const QRectF total(whole.width() - kTotalWidth, 0, kTotalWidth, whole.height());
        painter.drawText(total, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(fmtTokens(project_.total)));

        const double barLeft = kNameWidth + kRowSpacing;
        // Room is clamped at zero so a narrow row never gives a negative width. The bar is then at
        // least 2 wide, so a tiny share still shows. For example, a 300-wide row gives barLeft 110
        // and room 300-58-6-110 = 126, so a share of 0.5 draws a 63-pixel bar.
        const double room = std::max(0.0, total.left() - kRowSpacing - barLeft);
        const QRectF bar(barLeft, (whole.height() - kBarHeight) / 2, std::max(room * project_.share, 2.0), kBarHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(project_.color);
        painter.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
    }

private:
    ProjectRules::Row project_;
};

}  // namespace

WeekProjectSection::WeekProjectSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("projects"));
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
}

// clearLayout empties the rows first, so each call replaces the whole list. With no scope or no
// rows, only a placeholder label is shown.
void WeekProjectSection::setContent(const PopoverContent::Projects& projects) {
    DesignSystem::clearLayout(rows_);
    if (!projects.scope || projects.rows.empty()) {
        ElidedLabel* none = ElidedLabel::styled(QStringLiteral("no usage recorded for this scope"),
                                                TextStyle::caption, DesignSystem::tertiary(), this);
        none->setObjectName(QStringLiteral("noUsage"));
        rows_->addWidget(none);
        return;
    }
    auto* heading = row(6);
    ElidedLabel* scope =
        ElidedLabel::styled(projects.scopeLabel, TextStyle::caption, DesignSystem::secondary(), this, QFont::Bold);
    scope->setObjectName(QStringLiteral("scopeLabel"));
    ElidedLabel* total = ElidedLabel::styled(projects.total, TextStyle::caption, DesignSystem::primary(), this);
    total->setObjectName(QStringLiteral("scopeTotal"));
    heading->addWidget(scope);
    heading->addWidget(total);
    heading->addStretch(1);
    rows_->addLayout(heading);
    for (const ProjectRules::Row& project : projects.rows) {
        auto* bar = new ProjectBar(project, this);
        connect(bar, &QAbstractButton::clicked, this,
                [this, name = project.name, scope = *projects.scope] { emit projectChosen(name, scope); });
        rows_->addWidget(bar);
    }
}

// ---------------------------------------------------------------------------------------
// The window

PopoverActions PopoverWindow::desktopActions(std::function<void()> openDashboard, std::function<void()> quit) {
    PopoverActions actions;
    actions.openDashboard = std::move(openDashboard);
    actions.quit = std::move(quit);
    actions.loginEnabled = [] { return LoginItem::isEnabled(); };
    actions.setLoginEnabled = [](bool enabled) { LoginItem::setEnabled(enabled); };
    // Runs a blocking modal dialog and returns true only when Connect was clicked; Cancel or
    // closing the dialog gives false.
    actions.confirmConnect = [] {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Vellumtide"),
                        QStringLiteral("Show Claude's 5-hour and weekly limits?"));
        ask.setInformativeText(QStringLiteral(
            "Vellumtide will add a small step in front of your Claude Code status-line command "
            "(~/.claude/settings.json) that saves the limit numbers Claude Code already shows it. Your status line "
            "looks the same, settings.json is backed up, and you can undo this in Settings \u2192 Claude limits."));
        QPushButton* connectButton = ask.addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
        ask.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Connect is the default button, so Return accepts.
        ask.setDefaultButton(connectButton);
        ask.setWindowModality(Qt::ApplicationModal);
        ask.raise();
        ask.activateWindow();
        ask.exec();
        return ask.clickedButton() == connectButton;
    };
    actions.showError = [](const QString& description) {
        QMessageBox::warning(nullptr, QStringLiteral("Vellumtide"), description);
    };
    return actions;
}

// asPopup picks Qt::Popup, which closes on any outside click, or Qt::Tool, a utility window that
// stays open.
PopoverWindow::PopoverWindow(AppState& state, UpdaterViewModel& updater, PopoverActions actions, bool asPopup,
                             std::function<Date()> clock, QWidget* parent)
    : QWidget(parent, asPopup ? Qt::Popup : Qt::Tool), model_(state, std::move(actions), std::move(clock)) {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Vellumtide"));
    // A press on the tray icon that closes the popup must not reach the icon and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    buildContent(updater);

    auto* rescan = new QAction(this);
    rescan->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    rescan->setShortcutContext(Qt::WindowShortcut);
    connect(rescan, &QAction::triggered, &model_, &PopoverModel::refresh);
    addAction(rescan);

    connect(&model_, &PopoverModel::changed, this, &PopoverWindow::render);
    // A zero-interval single-shot timer moves the window only after pending layout work has run.
    // Restarting it during a burst of resizes gives a single move.
    replace_.setSingleShot(true);
    replace_.setInterval(0);
    connect(&replace_, &QTimer::timeout, this, [this] {
        if (anchor_ && isVisible()) move(placeNextTo(*anchor_, size()));
    });
    // The login switch starts at the login item's state; only the user's changes and the
    // re-reads on showing set the login item.
    login_->blockSignals(true);
    login_->setChecked(model_.loginEnabled());
    login_->blockSignals(false);
    // First render, so the window has content and a size before it is first shown.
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
    // A 0..0 range makes the progress bar an indeterminate busy indicator.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 8);
    scanning->addWidget(busy);
    scanning->addWidget(ElidedLabel::styled(QStringLiteral("Scanning AI session stores \u2026"), TextStyle::body,
                                            DesignSystem::secondary(), placeholder_));
    scanning->addStretch(1);
    // fixedWidth less the root layout's 12-pixel margins on both sides.
    placeholder_->setFixedWidth(fixedWidth - 24);
    root->addWidget(placeholder_);

    content_ = new QWidget(this);
    content_->setFixedWidth(fixedWidth - 24);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* top = new QVBoxLayout;
    top->setSpacing(8);
    header_ = new HeaderSection(content_);
    sparkline_ = new SparklineView(content_);
    top->addWidget(header_);
    top->addWidget(sparkline_);
    stack->addLayout(top);
    stack->addWidget(DesignSystem::divider(content_));

    toolFilter_ = new SegmentedControl(QStringLiteral("Scope"), PopoverModel::toolSegments(),
                                       SegmentedControl::Size::small, content_);
    toolFilter_->setObjectName(QStringLiteral("toolFilter"));
    // The chosen segment goes to the model, and render sets the index back from content.toolIndex.
    connect(toolFilter_, &SegmentedControl::currentIndexChanged, &model_, &PopoverModel::chooseTool);
    stack->addWidget(toolFilter_);
    projects_ = new WeekProjectSection(content_);
    connect(projects_, &WeekProjectSection::projectChosen, this,
            [this](const std::string& name, const ProjectRules::Scope& scope) {
                // closeAnd calls the action before it returns, so the references to name and scope
                // stay valid.
                closeAnd([&] { model_.openProject(name, scope); });
            });
    stack->addWidget(projects_);
    stack->addWidget(DesignSystem::divider(content_));
    buildFooter(stack, updater);

    warning_ = new QWidget(content_);
    warning_->setObjectName(QStringLiteral("warningLine"));
    auto* warning = row(4);
    warning_->setLayout(warning);
    const QFont caption2 = DesignSystem::font(TextStyle::caption2);
    warning->addWidget(new SymbolView("exclamationmark.triangle.fill", QFontMetrics(caption2).height(),
                                      DesignSystem::named(Named::orange), warning_));
    warningText_ = ElidedLabel::styled({}, TextStyle::caption2, DesignSystem::named(Named::orange), warning_);
    warning->addWidget(warningText_, 1);
    stack->addWidget(warning_);
    root->addWidget(content_);

    // Also goes through closeAnd, so a popup is hidden before the model asks for confirmation.
    connect(header_, &HeaderSection::connectClaudeRequested, this,
            [this] { closeAnd([this] { model_.connectClaudeLimits(); }); });
}

void PopoverWindow::buildFooter(QVBoxLayout* stack, UpdaterViewModel& updater) {
    auto* footer = row(10);
    footer->addWidget(new UpdateAvailablePill(updater, content_));
    login_ = new QCheckBox(QStringLiteral("Launch at login"), content_);
    login_->setObjectName(QStringLiteral("loginCheckBox"));
    login_->setFont(DesignSystem::font(TextStyle::caption));
    // Every change reaches the login item: the user's clicks and the re-read on showing.
    connect(login_, &QCheckBox::toggled, &model_, &PopoverModel::setLoginEnabled);
    footer->addWidget(login_);
    footer->addStretch(1);

    // An 11-pixel copy of the window's font for the Dashboard button.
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
    // All three buttons share a 14-pixel icon size and sit after the stretch, at the right end.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{dashboard_, refresh_, quit_}) {
        button->setIconSize(QSize(14, 14));
        footer->addWidget(button);
    }
    // The icons are drawn in the palette's button-text colour; changeEvent repaints them when the
    // palette changes.
    paintButtonIcons();
    stack->addLayout(footer);
}

void PopoverWindow::paintButtonIcons() {
    const QColor ink = palette().color(QPalette::ButtonText);
    dashboard_->setIcon(Symbols::icon("macwindow.on.rect", 14, ink));
    refresh_->setIcon(Symbols::icon("arrow.clockwise", 14, ink));
    quit_->setIcon(Symbols::icon("power", 14, ink));
}

void PopoverWindow::render() {
    const PopoverContent content = model_.content();
    // While scanning, only the placeholder shows, and the hidden sections keep their last content.
    placeholder_->setVisible(content.scanning);
    content_->setVisible(!content.scanning);
    if (!content.scanning) {
        header_->setContent(content.header);
        sparkline_->setPoints(content.trend);
        toolFilter_->setCurrentIndex(content.toolIndex);
        projects_->setContent(content.projects);
        warningText_->setText(content.warning.value_or(QString()));
        warning_->setVisible(content.warning.has_value());
    }
    // Under the fixed-size constraint this resizes to the new content. With an anchor, the resize
    // reaches resizeEvent, which places the popover again.
    adjustSize();
}

// Centres the popover under the anchor with a 4-pixel gap, flips it above when it would pass the
// screen's bottom, then clamps both axes into the available area. std::max keeps clamp's range
// valid when the popover is larger than the screen. For example, an anchor centred at x 1900 on a
// 0…1919 screen with a 360-wide popover gives x 1720, clamped to 1559.
QPoint PopoverWindow::placeNextTo(const QRect& anchor, const QSize& size) {
    constexpr int gap = 4;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    // Falls back to the primary screen. With no screen at all, the room is the popover's own
    // rectangle at the anchor.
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
    // Sized before placing, so the position uses the current content's height.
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
    QWidget::showEvent(event);
}

void PopoverWindow::changeEvent(QEvent* event) {
    // The icons bake their colour in, so a palette change, such as a switch between light and
    // dark, needs them drawn again.
    if (event->type() == QEvent::PaletteChange) paintButtonIcons();
    QWidget::changeEvent(event);
}

void PopoverWindow::closeAnd(const std::function<void()>& action) {
    // Only a popup is hidden; the Tool window used without a tray stays open while the action
    // runs.
    if (windowType() == Qt::Popup) hide();
    action();
}

}  // namespace vt
