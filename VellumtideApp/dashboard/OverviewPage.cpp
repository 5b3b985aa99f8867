/*
 * Builds the dashboard's Overview page once and redraws it from an OverviewContent. The
 * constructor stacks the format-warning banner, the gradient hero with its limit column, four stat
 * cards, the daily-usage card, the trend and insights cards side by side, and the top-consumers
 * list. It keeps pointers to every widget a redraw touches. refresh runs on each publish and on
 * each change of the Overview choices, but only while the page is visible and the model holds a
 * derived result. render then works out the content once and passes it to each render step. The
 * warning lines and the limit widgets are cleared and rebuilt on every render; the other widgets
 * only change text, values or visibility.
 */
#include "VellumtideApp/dashboard/OverviewPage.hpp"

#include <algorithm>
#include <functional>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/InsightsPage.hpp"
#include "VellumtideApp/dashboard/OverviewCharts.hpp"
#include "VellumtideApp/dashboard/ToolLimitRow.hpp"
#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Fixed white, the same in light and dark, at the given opacity.
Color white(double opacity) { return Color::fixed(Qt::white).withOpacity(opacity); }

// A rounded rectangle behind the panel's children, filled as `fill` gives it for the
// panel's palette.
class RoundedPanel : public QWidget {
public:
    using Fill = std::function<QBrush(const QPalette&)>;

    RoundedPanel(double radius, Fill fill, QWidget* parent) : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fill is asked for a brush on every paint, with the current palette, so a
        // palette-dependent fill such as the warning tint follows light and dark.
        painter.setBrush(fill_(palette()));
        // Drawn as a QRectF with antialiasing, so the rounded corners are smooth.
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double radius_;
    Fill fill_;
};

// The hero's blue gradient, from the top-leading to the bottom-trailing corner.
const QColor kHeroTopLeading = QColor::fromRgbF(0.22f, 0.26f, 0.85f);
const QColor kHeroBottomTrailing = QColor::fromRgbF(0.10f, 0.55f, 0.85f);

QBrush heroGradient(const QPalette&) {
    // In object mode, 0,0 to 1,1 spans the widget's own box corner to corner, so the gradient
    // stretches with the card whatever its size.
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, kHeroTopLeading);
    gradient.setColorAt(1, kHeroBottomTrailing);
    return gradient;
}

// The hero's blue at `point` of the card: the gradient runs along the diagonal of the
// card's box, so a point is as far along it as the mean of its shares of the width and
// the height.
QColor heroBlueAt(const QWidget& hero, const QPointF& point) {
    // Worked example: the centre of a 400×100 card gives (200/400 + 50/100) / 2 = 0.5, and the
    // bottom-trailing corner gives 1. The max(1, …) guards a card that has not been laid out yet
    // and still has zero size.
    const double along = (point.x() / std::max(1, hero.width()) + point.y() / std::max(1, hero.height())) / 2;
    QColor far = kHeroBottomTrailing;
    // Points outside the card are clamped to 0…1. The share along the diagonal becomes the alpha
    // of the bottom-trailing colour, which is then composed over the top-leading one.
    far.setAlphaF(float(std::clamp(along, 0.0, 1.0)));
    return Contrast::over(far, kHeroTopLeading);
}

// White text on the hero. The hero is no one colour: its texts are as bright as reading
// 4.5:1 on the lighter end of its blue takes, which is all the way to white.
Color heroText(double opacity) {
    return white(opacity).legibleOn(Color::fixed(kHeroBottomTrailing), Color::fixed(Qt::white));
}

// The light yellow behind the format warnings, and the grey of their texts on it.
Color warningTint() { return DesignSystem::named(Named::yellow).withOpacity(0.12); }
// Resolved against the palette handed to the panel, so the tint is worked out for light or dark at
// paint time.
QBrush warningFill(const QPalette& palette) { return warningTint().resolve(palette); }
// The secondary grey, adjusted until it reads on the yellow tint, not on the page behind it.
Color warningText() { return DesignSystem::secondary().legibleOn(warningTint()); }

// A zero-margin column on `widget`, its items `spacing` apart.
QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

// A label in a fixed font and a colour resolved when painted.
ElidedLabel* label(const QString& shown, const QFont& font, Color colour, QWidget* parent) {
    auto* made = new ElidedLabel(shown, parent);
    made->setFont(font);
    made->setColor(colour);
    return made;
}

QFont boldFigure(int pixels) {
    // Body style in bold, with a pixel size that overrides the style's own size.
    QFont face = DesignSystem::font(TextStyle::body, QFont::Bold);
    face.setPixelSize(pixels);
    return face;
}

}  // namespace

OverviewPage::OverviewPage(DashboardModel& model, UpdaterViewModel& updater, QWidget* parent)
    : DashboardPage(parent), model_(model) {
    setObjectName(QStringLiteral("overviewPage"));
    // The content widget is the column's parent; the top-consumers list and its card are parented
    // to it directly.
    QVBoxLayout* stack = scrollingColumn(16);
    QWidget* content = stack->parentWidget();
    stack->addWidget(buildBanner(updater));
    stack->addWidget(buildHero());
    stack->addWidget(buildStatCards());
    stack->addWidget(buildUsageCard());
    // Trend and insights share one row with equal stretch; top alignment lets their heights differ
    // without stretching the shorter one.
    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    pair->addWidget(buildTrendCard(), 1, Qt::AlignTop);
    pair->addWidget(buildInsightsCard(), 1, Qt::AlignTop);
    stack->addLayout(pair);
    topTools_ = new TopToolsList(content);
    stack->addWidget(new Card(QStringLiteral("Top context consumers"), "flame.fill", topTools_, content));
    // The trailing stretch keeps the cards at the top when the page is taller than its content.
    stack->addStretch(1);

    // The limits, the trend and the warnings come with every publish; the picker and the
    // cost toggle redraw from the same figures.
    connect(&model_.state(), &AppState::published, this, &OverviewPage::refresh);
    connect(&model_, &DashboardModel::overviewChoicesChanged, this, &OverviewPage::refresh);
}

QWidget* OverviewPage::buildBanner(UpdaterViewModel& updater) {
    // Kept in banner_ so that renderBanner can show or hide it and parent the warning lines to it.
    banner_ = new RoundedPanel(12, warningFill, this);
    banner_->setObjectName(QStringLiteral("formatWarningBanner"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    // The warning glyph is as tall as one line of title2 text.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::title2)).height();
    row->addWidget(new SymbolView("exclamationmark.triangle.fill", glyph, DesignSystem::named(Named::yellow), banner_),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new TextLabel(QStringLiteral("Vellumtide may need an update"), TextStyle::headline,
                                   DesignSystem::primary(), banner_));
    // Left empty here; renderBanner fills it with one line per format warning.
    warnings_ = new QVBoxLayout;
    warnings_->setSpacing(4);
    texts->addLayout(warnings_);
    auto* explanation =
        new TextLabel(QStringLiteral("Totals for those sessions may be missing until Vellumtide supports the new format."),
                      TextStyle::caption, warningText(), banner_);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    row->addLayout(texts, 1);
    auto* check = new QPushButton(QStringLiteral("Check for Updates"), banner_);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    // The updater itself does nothing while it cannot check.
    connect(check, &QPushButton::clicked, &updater, &UpdaterViewModel::checkForUpdates);
    row->addWidget(check, 0, Qt::AlignTop);
    return banner_;
}

QWidget* OverviewPage::buildHero() {
    // The hero is not kept as a member. renderLimits reaches it as heroTotal_'s parent, so
    // heroTotal_ must stay a direct child of this panel.
    auto* hero = new RoundedPanel(16, heroGradient, this);
    hero->setObjectName(QStringLiteral("heroCard"));
    auto* row = new QHBoxLayout(hero);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(20);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(
        label(QStringLiteral("Tokens this cycle"), DesignSystem::font(TextStyle::caption), heroText(0.85), hero));
    heroTotal_ = label({}, boldFigure(36), heroText(1), hero);
    heroTotal_->setObjectName(QStringLiteral("heroTotal"));
    left->addWidget(heroTotal_);
    heroCounts_ = label({}, DesignSystem::font(TextStyle::caption), heroText(0.85), hero);
    heroCounts_->setObjectName(QStringLiteral("heroCounts"));
    left->addWidget(heroCounts_);
    row->addLayout(left);
    row->addStretch(1);

    // Left empty here; renderLimits fills it with the agent columns or the single gauge.
    limits_ = new QVBoxLayout;
    limits_->setSpacing(8);
    row->addLayout(limits_);
    return hero;
}

QWidget* OverviewPage::buildStatCards() {
    struct Look {
        const char* icon;
        Named from, to;
        const char* label;
        const char* help;
    };
    // This order (input, cache hit, output, cost) must match StatFigures, because renderHero
    // assigns the values by index.
    static const std::array<Look, 4> looks = {{
        {"arrow.up.to.line.compact", Named::blue, Named::cyan, "input tokens",
         "Tokens uploaded to the models (prompts, context, tool results)"},
        {"bolt.fill", Named::green, Named::mint, "cache hit", nullptr},
        {"tray.and.arrow.down.fill", Named::orange, Named::pink, "output", "Tokens returned by the models"},
        {"dollarsign.circle.fill", Named::yellow, Named::orange, "at API prices",
         "What these tokens would cost at API list prices. On a Claude or ChatGPT subscription you don't pay this "
         "per token. Edit rates in Settings."},
    }};
    auto* cards = new QWidget(this);
    auto* row = new QHBoxLayout(cards);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const Look& look = looks[i];
        // Created without a value; the first render sets it.
        stats_[i] = new StatCard(look.icon, {DesignSystem::named(look.from), DesignSystem::named(look.to)}, {},
                                 QString::fromUtf8(look.label), cards);
        stats_[i]->setObjectName(QStringLiteral("statCard%1").arg(i));
        // The cache-hit card has no help text, so it gets no tooltip.
        if (look.help) stats_[i]->setToolTip(QString::fromUtf8(look.help));
        row->addWidget(stats_[i], 1);
    }
    return cards;
}

QWidget* OverviewPage::buildUsageCard() {
    auto* body = new QWidget(this);
    QVBoxLayout* stack = column(body, 12);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addStretch(1);
    QStringList segments;
    // The segments follow kAllBreakdowns, so a segment index maps straight back to its breakdown.
    for (const Breakdown breakdown : kAllBreakdowns) segments << text(std::string(rawValue(breakdown)));
    breakdown_ = new SegmentedControl(QString(), segments, SegmentedControl::Size::small, body);
    breakdown_->setObjectName(QStringLiteral("breakdownPicker"));
    breakdown_->setFixedWidth(170);
    connect(breakdown_, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { model_.setBreakdown(kAllBreakdowns[std::size_t(index)]); });
    pickerRow->addWidget(breakdown_);
    stack->addLayout(pickerRow);
    usageChart_ = new UsageChart(body);
    stack->addWidget(usageChart_);
    usageLegend_ = new LegendRows(body);
    usageLegend_->setObjectName(QStringLiteral("usageLegend"));
    stack->addWidget(usageLegend_);
    return new Card(QStringLiteral("Daily usage"), "chart.bar.fill", body, this);
}

QWidget* OverviewPage::buildTrendCard() {
    auto* body = new QWidget(this);
    QVBoxLayout* stack = column(body, 0);

    // The placeholder and trendBody_ share the column, and renderTrend shows exactly one of them.
    auto* placeholder = label(QStringLiteral("accumulates daily"), DesignSystem::font(TextStyle::caption),
                              DesignSystem::tertiary(), body);
    placeholder->setObjectName(QStringLiteral("trendPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setMinimumHeight(40);
    trendPlaceholder_ = placeholder;
    stack->addWidget(trendPlaceholder_);

    trendBody_ = new QWidget(body);
    QVBoxLayout* chartStack = column(trendBody_, 8);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->addStretch(1);
    showCost_ = new QCheckBox(QStringLiteral("Cost"), trendBody_);
    showCost_->setObjectName(QStringLiteral("showCost"));
    showCost_->setFont(DesignSystem::font(TextStyle::caption2));
    showCost_->setToolTip(QStringLiteral("Overlay estimated daily cost (accumulates daily)"));
    // The box writes to the model. renderTrend sets the box back from the model under a signal
    // blocker, so that update does not echo back.
    connect(showCost_, &QCheckBox::toggled, &model_, &DashboardModel::setShowCostOnTrend);
    toggleRow->addWidget(showCost_);
    chartStack->addLayout(toggleRow);
    trendChart_ = new TrendChart(trendBody_);
    chartStack->addWidget(trendChart_);

    agentLegend_ = new QWidget(trendBody_);
    agentLegend_->setObjectName(QStringLiteral("agentLegend"));
    auto* agents = new QHBoxLayout(agentLegend_);
    agents->setContentsMargins(0, 0, 0, 0);
    agents->setSpacing(10);
    const QFont caption2 = DesignSystem::font(TextStyle::caption2);
    // Codex takes the colour of the main session kind and Claude that of the claude kind, as in
    // the trend chart's legend.
    for (const auto& [name, kind] : {std::pair{"Codex", SessionKind::main}, std::pair{"Claude", SessionKind::claude}}) {
        auto* entry = new QHBoxLayout;
        entry->setSpacing(4);
        // The dot is two units shorter than a caption2 line, so it sits inside the text height.
        entry->addWidget(new SymbolView("circle.fill", QFontMetrics(caption2).height() - 2,
                                        DesignSystem::kindColor(kind), agentLegend_));
        entry->addWidget(label(QString::fromUtf8(name), caption2, DesignSystem::primary(), agentLegend_));
        agents->addLayout(entry);
    }
    agents->addStretch(1);
    chartStack->addWidget(agentLegend_);
    stack->addWidget(trendBody_);
    return new Card(QStringLiteral("Weekly limit trend"), "gauge.with.needle", body, this);
}

QWidget* OverviewPage::buildInsightsCard() {
    auto* body = new QWidget(this);
    QVBoxLayout* stack = column(body, 0);

    // nothingToFix_ and insight_ take turns by whether there is a first insight. The kind legend
    // lives inside nothingToFix_, so it shows only when there is no insight.
    nothingToFix_ = new QWidget(body);
    nothingToFix_->setObjectName(QStringLiteral("nothingToFixThisCycle"));
    QVBoxLayout* nothing = column(nothingToFix_, 6);
    auto* seal = new QHBoxLayout;
    seal->setSpacing(4);
    const QFont caption = DesignSystem::font(TextStyle::caption);
    const Color green = DesignSystem::named(Named::green);
    seal->addWidget(new SymbolView("checkmark.seal.fill", QFontMetrics(caption).height(), green, nothingToFix_));
    seal->addWidget(label(QStringLiteral("Nothing to fix this cycle"), caption, green, nothingToFix_), 1);
    nothing->addLayout(seal);
    kindLegend_ = new LegendRows(nothingToFix_);
    kindLegend_->setObjectName(QStringLiteral("kindLegend"));
    nothing->addWidget(kindLegend_);
    stack->addWidget(nothingToFix_);

    insight_ = new QWidget(body);
    insight_->setObjectName(QStringLiteral("insightSummary"));
    QVBoxLayout* summary = column(insight_, 8);
    auto* figure = new QHBoxLayout;
    figure->setSpacing(8);
    // Sized to the ascent of the 22-pixel figure and bottom-aligned with it. renderInsights later
    // sets its symbol and colour from the insight.
    insightIcon_ = new SymbolView("lightbulb.fill", QFontMetrics(boldFigure(22)).ascent(), {}, insight_);
    figure->addWidget(insightIcon_, 0, Qt::AlignBottom);
    insightMetric_ = label({}, boldFigure(22), DesignSystem::primary(), insight_);
    insightMetric_->setObjectName(QStringLiteral("insightMetric"));
    figure->addWidget(insightMetric_, 0, Qt::AlignBottom);
    insightMetricLabel_ = label({}, caption, DesignSystem::secondary(), insight_);
    insightMetricLabel_->setObjectName(QStringLiteral("insightMetricLabel"));
    figure->addWidget(insightMetricLabel_, 1, Qt::AlignBottom);
    summary->addLayout(figure);
    insightTitle_ = new TextLabel({}, TextStyle::callout, DesignSystem::primary(), insight_);
    insightTitle_->setObjectName(QStringLiteral("insightTitle"));
    insightTitle_->setWordWrap(true);
    // Two lines at most.
    insightTitle_->setMaximumHeight(2 * QFontMetrics(DesignSystem::font(TextStyle::callout)).lineSpacing());
    summary->addWidget(insightTitle_);
    // Any activation of this link switches to the insights section, whatever the link's target.
    seeInsights_ = new LinkLabel({}, QStringLiteral("insights"), insight_);
    seeInsights_->setObjectName(QStringLiteral("seeInsights"));
    seeInsights_->setFont(caption);
    connect(seeInsights_, &QLabel::linkActivated, this, [this] { model_.setSection(DashboardSection::insights); });
    summary->addWidget(seeInsights_);
    stack->addWidget(insight_);
    return new Card(QStringLiteral("Insights"), "lightbulb.fill", body, this);
}

void OverviewPage::render(const DashboardDerived& derived) {
    // Stored as a member, because every render step reads content_; it must be computed before any
    // of them runs.
    content_ = OverviewRules::content(derived, model_);
    renderBanner();
    renderHero();
    renderUsage();
    renderTrend();
    renderInsights();
    topTools_->setTools(content_.topTools, content_.largestImpact);
}

void OverviewPage::refresh() {
    // A hidden page, or a model without a derived result yet, is left as it is.
    if (isVisible() && model_.derived()) render(*model_.derived());
}

void OverviewPage::renderBanner() {
    // The banner shows only when there are warnings; its old lines are dropped and rebuilt each
    // time.
    banner_->setVisible(!content_.formatWarnings.empty());
    DesignSystem::clearLayout(warnings_);
    for (const QString& warning : content_.formatWarnings) {
        auto* line = new TextLabel(warning, TextStyle::caption, warningText(), banner_);
        line->setWordWrap(true);
        warnings_->addWidget(line);
    }
}

void OverviewPage::renderHero() {
    heroTotal_->setText(content_.heroTotal);
    heroCounts_->setText(content_.heroCounts);
    const OverviewRules::StatFigures& stats = content_.stats;
    // Same order as the looks in buildStatCards: input, cache hit, output, cost.
    const std::array values = {stats.input, stats.cacheHit, stats.output, stats.cost};
    for (std::size_t i = 0; i < stats_.size(); ++i) stats_[i]->setValue(values[i]);
    renderLimits();
}

void OverviewPage::renderLimits() {
    // The previous columns or gauge are removed on every render before new ones are built.
    DesignSystem::clearLayout(limits_);
    QWidget* hero = heroTotal_->parentWidget();
    const OverviewRules::LimitColumns& limits = content_.limits;
    if (!limits.agents.empty()) {
        auto* agents = new QHBoxLayout;
        agents->setSpacing(28);
        // Maps a point in a limit bar into hero coordinates by adding the bar's origin, then
        // returns the gradient's blue there, so a row can learn which blue lies behind any of its
        // points.
        const Backdrop blue = [hero](const QWidget& bar, const QPointF& point) {
            return heroBlueAt(*hero, QPointF(bar.mapTo(hero, QPoint(0, 0))) + point);
        };
        for (const OverviewRules::LimitColumns::Agent& agent : limits.agents)
            agents->addWidget(new ToolLimitRow(agent.tool, agent.weekly, agent.fiveHour, content_.now, blue, hero), 0,
                              Qt::AlignTop);
        limits_->addLayout(agents);
        // With agent columns present, the single gauge is not drawn.
        return;
    }
    // Without any agent's reading: one gauge of the latest reading.
    auto* gauge = label(limits.gaugeText, DesignSystem::font(TextStyle::caption, QFont::DemiBold), heroText(1), hero);
    gauge->setObjectName(QStringLiteral("gaugeText"));
    gauge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    limits_->addWidget(gauge, 0, Qt::AlignRight);
    // The percentage becomes a fraction, so 73 fills 0.73 of a bar fixed at 190 wide.
    auto* bar = new ProgressBar(limits.gaugePercent / 100, {white(0.95), white(0.7)}, 8, hero);
    bar->setObjectName(QStringLiteral("gaugeBar"));
    bar->setFixedWidth(190);
    limits_->addWidget(bar, 0, Qt::AlignRight);
    if (limits.gaugeReset) {
        auto* reset = label(*limits.gaugeReset, DesignSystem::font(TextStyle::caption2), heroText(0.85), hero);
        reset->setObjectName(QStringLiteral("gaugeReset"));
        reset->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        limits_->addWidget(reset, 0, Qt::AlignRight);
    }
}

void OverviewPage::renderUsage() {
    // Index 0 is selected for Breakdown::kind and 1 for any other breakdown.
    breakdown_->setCurrentIndex(content_.breakdown == Breakdown::kind ? 0 : 1);
    usageChart_->setSeries(content_.bars);
    // The legend's dots take the chart's own colours, read only after the new series has been set.
    usageLegend_->setRows(content_.breakdownLegend, usageChart_->colours());
}

void OverviewPage::renderTrend() {
    trendPlaceholder_->setVisible(!content_.showsTrend);
    trendBody_->setVisible(content_.showsTrend);
    {
        // Blocked so that setting the box from the content does not call setShowCostOnTrend back.
        const QSignalBlocker quiet(showCost_);
        showCost_->setChecked(content_.showCost);
    }
    // Without any cost history the box is disabled, but it keeps its checked state.
    showCost_->setEnabled(content_.costToggleEnabled);
    agentLegend_->setVisible(content_.showsAgentLegend);
    // The chart is fed only while it is shown; otherwise it keeps its last trends.
    if (content_.showsTrend)
        trendChart_->setTrends(content_.codexTrend, content_.claudeTrend, content_.costTrend, content_.showCost);
}

void OverviewPage::renderInsights() {
    const std::optional<Insight>& first = content_.firstInsight;
    nothingToFix_->setVisible(!first);
    insight_->setVisible(first.has_value());
    std::vector<std::string> kinds;
    for (const LegendRow& row : content_.kindLegend) kinds.push_back(row.label);
    // The kind legend takes its colours from seriesColors of its own labels, not from the usage
    // chart.
    kindLegend_->setRows(content_.kindLegend, DesignSystem::seriesColors(kinds));
    // Without an insight, the summary's fields keep their previous texts while hidden.
    if (!first) return;
    insightIcon_->setName(std::string(InsightLook::icon(*first)));
    insightIcon_->setColor(InsightLook::color(*first));
    insightMetric_->setText(text(first->metric));
    insightMetricLabel_->setText(text(first->metricLabel));
    insightTitle_->setPlainText(text(first->title));
    seeInsights_->setLinkText(content_.seeInsights);
}

}  // namespace vt
