/*
 * Builds the popover's header: the budget ring, and beside it a column holding a limit block,
 * claudeLink_ and two optional figure lines. The constructor lays out the ring and the fixed lines
 * once and computes the column's width. Each setContent call moves the ring and replaces the limit
 * block with a new one built from the header. It also shows or hides the link and figures.
 * toolLineWidget wraps each agent's parts into rows no wider than that column.
 */
#include "VellumtideApp/popover/HeaderSection.hpp"

#include <optional>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "VellumtideApp/popover/BudgetRing.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

const QString kPlanHelp = QStringLiteral(
    "Subscription plan reported by the server \u2014 usage is included, API-equivalent costs are a comparison only");

// The plan a reading names, on an indigo capsule.
class PlanBadge : public QWidget {
public:
    // A 9-pixel demi-bold monospace face, with a typewriter style hint for when that family is
    // missing.
    PlanBadge(const QString& plan, QWidget* parent) : QWidget(parent), plan_(plan) {
        setObjectName(QStringLiteral("plan"));
        QFont face(QStringLiteral("monospace"));
        face.setStyleHint(QFont::TypeWriter);
        face.setPixelSize(9);
        face.setWeight(QFont::DemiBold);
        setFont(face);
        setToolTip(kPlanHelp);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return plan_; }
    // Leaves 4 pixels of padding on each side of the text, and 1 above and below it.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(plan_) + 8, fontMetrics().height() + 2}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Color indigo = DesignSystem::named(Named::indigo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(indigo.withOpacity(0.12).resolve(palette()));
        const QRectF capsule(rect());
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        // The text colour is indigo passed through legibleOn with the capsule's own 12% fill as
        // the background.
        painter.setPen(indigo.legibleOn(indigo.withOpacity(0.12)).resolve(palette()));
        painter.drawText(rect(), Qt::AlignCenter, plan_);
    }

private:
    QString plan_;
};

// One agent's line. Its parts keep their whole text: those that do not fit beside the
// others go on to a line below ("Claude 130% · 5h 100%" leaves no room for the reset).
QWidget* toolLineWidget(const HeaderRules::ToolLine& line, int width, QWidget* parent) {
    constexpr int spacing = 4;
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("toolLine"));
    std::vector<QWidget*> parts;
    const auto add = [&](const QString& text, const char* name, Color colour,
                         std::optional<QFont::Weight> weight = std::nullopt) {
        ElidedLabel* part = ElidedLabel::styled(text, TextStyle::caption, colour, widget, weight);
        part->setObjectName(QString::fromLatin1(name));
        parts.push_back(part);
    };
    // The parts come in a fixed order: agent, percent, five-hour figure (orange when high), plan
    // badge, reset. Only the agent is always present.
    add(line.agent, "agent", DesignSystem::primary(), QFont::DemiBold);
    if (line.percent) add(*line.percent, "percent", DesignSystem::primary());
    if (line.fiveHour)
        add(*line.fiveHour, "fiveHour",
            (line.fiveHourHigh ? DesignSystem::named(Named::orange) : DesignSystem::secondary()).legible());
    if (line.plan) parts.push_back(new PlanBadge(*line.plan, widget));
    if (line.reset) add(*line.reset, "reset", DesignSystem::secondary().legible());

    auto* lines = new QVBoxLayout(widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    QHBoxLayout* current = nullptr;
    int used = 0;
    // Greedy wrapping by each part's size hint. A new row starts with used at -spacing, so its
    // first part adds only its own width. With a width of 200 and parts of 80, 60 and 70, the
    // first two share a row (144), and the third would need 218, so it starts a second row. A part
    // wider than width gets a row of its own.
    for (QWidget* part : parts) {
        const int needed = part->sizeHint().width();
        if (!current || used + spacing + needed > width) {
            if (current) current->addStretch(1);
            current = DesignSystem::row(spacing);
            lines->addLayout(current);
            used = -spacing;
        }
        current->addWidget(part);
        used += spacing + needed;
    }
    // The agent part is always added, so current is set by this point. The stretch packs each
    // row's parts to the left.
    current->addStretch(1);
    return widget;
}

// Returns a new widget on every call. Its contents depend on header.block, and the rows inside it
// wrap at width.
QWidget* limitBlockWidget(const PopoverContent::Header& header, int width, QWidget* parent) {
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
        ElidedLabel* line = ElidedLabel::styled(text, TextStyle::caption, DesignSystem::secondary().legible(), block);
        line->setObjectName(QString::fromLatin1(name));
        stack->addWidget(line);
    };
    switch (header.block) {
    case LimitBlock::perAgent:
        title(QStringLiteral("Weekly windows"));
        for (const HeaderRules::ToolLine& line : header.lines) stack->addWidget(toolLineWidget(line, width, block));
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

HeaderSection::HeaderSection(int width, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // 14 between the ring's frame and the column, less the arc's half beyond that frame.
    layout->setSpacing(14 - int(BudgetRing::stroke / 2));
    ring_ = new BudgetRing(this);
    layout->addWidget(ring_, 0, Qt::AlignVCenter);
    // This is the width left for the column. The ring hints 93 pixels (84 + 9), and the spacing is
    // 10 (14 − 4, with the half stroke truncated). A 320-pixel header therefore leaves 217.
    columnWidth_ = width - ring_->sizeHint().width() - layout->spacing();
    column_ = new QVBoxLayout;
    column_->setSpacing(3);
    layout->addLayout(column_, 1);
    layout->setAlignment(column_, Qt::AlignVCenter);

    claudeLink_ = new LinkLabel(QStringLiteral("Show Claude limits\u2026"), QStringLiteral("connect"), this);
    claudeLink_->setObjectName(QStringLiteral("claudeLink"));
    claudeLink_->setFont(DesignSystem::font(TextStyle::caption));
    claudeLink_->setToolTip(QStringLiteral("Adds Vellumtide to your Claude Code status line so it can read your "
                                           "5-hour and weekly limits. Undo in Settings."));
    // The link's activation is passed on as this section's own signal, without acting on it here.
    connect(claudeLink_, &QLabel::linkActivated, this, &HeaderSection::connectClaudeRequested);
    // The figures under the heading tell the user something: they read at 4.5:1.
    budget_ = ElidedLabel::styled({}, TextStyle::caption2, DesignSystem::tertiary().legible(), this);
    budget_->setObjectName(QStringLiteral("budgetLine"));
    cost_ = ElidedLabel::styled({}, TextStyle::caption2, DesignSystem::named(Named::green).legible(), this);
    cost_->setObjectName(QStringLiteral("costLine"));
    column_->addWidget(claudeLink_);
    column_->addWidget(budget_);
    column_->addWidget(cost_);
}

void HeaderSection::setContent(const PopoverContent::Header& header) {
    ring_->setPercent(header.ringPercent);
    // Each update discards the previous block and builds a new one. Deleting a widget also takes
    // it out of column_. Inserting at index 0 puts the new block above the link and the figure
    // lines.
    delete block_;
    block_ = limitBlockWidget(header, columnWidth_, this);
    column_->insertWidget(0, block_);
    claudeLink_->setVisible(header.claudeLink);
    budget_->setText(header.budget.value_or(QString()));
    // An absent figure is both emptied and hidden, so its line takes no room in the column.
    budget_->setVisible(header.budget.has_value());
    cost_->setText(header.cost.value_or(QString()));
    cost_->setVisible(header.cost.has_value());
}

}  // namespace vt
