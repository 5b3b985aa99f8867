/*
 * Builds the dashboard's Insights page and the look of each insight. The constructor lays out an
 * intro line, a "Nothing to fix" card and an empty `cards_` layout. `render` refills `cards_` with
 * one card per insight and shows the empty-state card only when there are none. Each card is a
 * fixed-width figure column (severity-coloured icon, metric, metric label) beside a text column
 * (title, detail, advice and, when the insight names sessions, a button). That button calls
 * `showSessions`, which sets the model's path filter, clears its search query and switches it to
 * the Sessions section, in that order.
 */
#include "VellumtideApp/dashboard/InsightsPage.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace InsightLook {

// Exact ids are tested first, then the two prefixes, so an id such as "consumer-Read" gets
// "flame.fill"; anything else falls to the lightbulb.
std::string_view icon(const Insight& insight) {
    const std::string& id = insight.id;
    if (id == "cache-breaks") return "arrow.triangle.2.circlepath";
    if (id == "startup-overhead") return "power";
    if (id == "long-contexts") return "text.line.last.and.arrowtriangle.forward";
    if (id == "subagents") return "person.2.fill";
    if (id.starts_with("consumer-")) return "flame.fill";
    if (id.starts_with("low-cache-")) return "bolt.slash.fill";
    return "lightbulb.fill";
}

Color color(const Insight& insight) {
    // The switch has no default: `info`, and any value outside the three cases, leaves it and gets
    // blue after it.
    switch (insight.severity) {
    case Insight::Severity::warning: return DesignSystem::named(Named::orange);
    case Insight::Severity::notice: return DesignSystem::named(Named::yellow);
    case Insight::Severity::info: break;
    }
    return DesignSystem::named(Named::blue);
}

QString showSessionsText(std::size_t sessions) {
    // The count is written as given; `Text::forCount` picks the noun, with the size converted to
    // `int64_t` for it.
    return QStringLiteral("Show %1 %2")
        .arg(sessions)
        .arg(Text::forCount(int64_t(sessions), QStringLiteral("session"), QStringLiteral("sessions")));
}

}  // namespace InsightLook

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Labels made here wrap, so long insight text grows a card downward instead of widening it; a null
// `parent` leaves the label unowned until it is put into a widget.
TextLabel* wrapping(const QString& shown, TextStyle style, Color colour, QWidget* parent) {
    auto* label = new TextLabel(shown, style, colour, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

InsightsPage::InsightsPage(DashboardModel& model, QWidget* parent) : DashboardPage(parent), model_(model) {
    setObjectName(QStringLiteral("insightsPage"));
    QVBoxLayout* stack = scrollingColumn(12);
    // The column's parent widget is the scrolled content, used as the parent of the labels and
    // cards placed in it.
    QWidget* content = stack->parentWidget();
    stack->addWidget(wrapping(QStringLiteral("Patterns in the sessions in scope that cost you tokens \u2014 and what to "
                                             "change. Computed locally from your session logs."),
                              TextStyle::callout, DesignSystem::secondary(), content));
    nothingToFix_ = new Card(QStringLiteral("Nothing to fix"), "checkmark.seal.fill",
                             wrapping(QStringLiteral("No cache rebuild streaks, heavy startup overhead, or dominant "
                                                     "context consumers in this scope."),
                                      TextStyle::callout, DesignSystem::secondary(), nullptr),
                             content);
    nothingToFix_->setObjectName(QStringLiteral("nothingToFix"));
    stack->addWidget(nothingToFix_);
    // A nested layout holds just the insight cards, so `render` can empty and refill it while the
    // intro, the empty-state card and the trailing stretch stay put.
    cards_ = new QVBoxLayout;
    cards_->setSpacing(12);
    stack->addLayout(cards_);
    // The stretch keeps the cards packed at the top when they are shorter than the page.
    stack->addStretch(1);
}

void InsightsPage::render(const DashboardDerived& derived) {
    // Emptied first so that repeated renders replace the cards rather than add to them.
    DesignSystem::clearLayout(cards_);
    nothingToFix_->setVisible(derived.insights.empty());
    for (const Insight& insight : derived.insights) cards_->addWidget(card(insight));
}

void InsightsPage::showSessions(DashboardModel& model, const Insight& insight) {
    // The filter is named by the insight's title and holds a copy of its session paths.
    model.setSessionPathFilter(SessionPathFilter{insight.title, {insight.sessions.begin(), insight.sessions.end()}});
    model.setSearchQuery({});
    model.setSection(DashboardSection::sessions);
}

QWidget* InsightsPage::card(const Insight& insight) {
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* figure = new QWidget(body);
    figure->setFixedWidth(128);
    auto* figureColumn = new QVBoxLayout(figure);
    figureColumn->setContentsMargins(0, 0, 0, 0);
    figureColumn->setSpacing(2);
    // The icon is sized to the title3 font's line height, so it scales with that text style.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::title3)).height();
    auto* icon = new SymbolView(std::string(InsightLook::icon(insight)), glyph, InsightLook::color(insight), figure);
    icon->setObjectName(QStringLiteral("insightIcon"));
    icon->setFixedHeight(24);
    figureColumn->addWidget(icon, 0, Qt::AlignLeft);
    QFont metricFont = DesignSystem::font(TextStyle::largeTitle, QFont::Bold);
    // An eliding label, so a long metric is cut short within the 128-pixel figure column.
    auto* metric = new ElidedLabel(text(insight.metric), figure);
    metric->setObjectName(QStringLiteral("insightMetric"));
    metric->setFont(metricFont);
    figureColumn->addWidget(metric);
    figureColumn->addWidget(wrapping(text(insight.metricLabel), TextStyle::caption2, DesignSystem::secondary(), figure));
    figureColumn->addStretch(1);
    row->addWidget(figure, 0, Qt::AlignTop);

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(6);
    TextLabel* title = wrapping(text(insight.title), TextStyle::headline, DesignSystem::primary(), body);
    title->setFont(DesignSystem::font(TextStyle::headline));
    title->setObjectName(QStringLiteral("insightTitle"));
    textColumn->addWidget(title);
    textColumn->addWidget(wrapping(text(insight.detail), TextStyle::callout, DesignSystem::secondary(), body));
    auto* advice = new QHBoxLayout;
    advice->setSpacing(6);
    const int adviceGlyph = QFontMetrics(DesignSystem::font(TextStyle::callout)).height();
    advice->addWidget(new SymbolView("arrow.turn.down.right", adviceGlyph, Color::role(QPalette::Highlight), body), 0,
                      Qt::AlignTop);
    advice->addWidget(wrapping(text(insight.advice), TextStyle::callout, DesignSystem::primary(), body), 1);
    textColumn->addLayout(advice);
    // The button is added only when the insight lists sessions, so its count is always at least
    // one.
    if (!insight.sessions.empty()) {
        textColumn->addSpacing(2);
        auto* show = new QPushButton(InsightLook::showSessionsText(insight.sessions.size()), body);
        show->setObjectName(QStringLiteral("showSessions"));
        show->setFont(DesignSystem::font(TextStyle::subheadline));
        // The lambda holds its own copy of the insight, so the button still works after `render`
        // has replaced the data it was built from; using `this` as the context ends the connection
        // along with the page.
        connect(show, &QPushButton::clicked, this, [this, insight] { showSessions(model_, insight); });
        textColumn->addWidget(show, 0, Qt::AlignLeft);
    }
    textColumn->addStretch(1);
    row->addLayout(textColumn, 1);

    // A card with no title and no icon whose content is `body`; `render` adds it to `cards_`.
    auto* shown = new Card(std::nullopt, std::nullopt, body);
    shown->setObjectName(QStringLiteral("insightCard"));
    return shown;
}

}  // namespace vt
