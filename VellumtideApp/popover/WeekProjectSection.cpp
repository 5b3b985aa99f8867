/*
 * Shows the total of a scope and one bar per top project. The constructor builds the empty-scope
 * note, the heading and a fixed array of `ProjectBar` rows once. `setContent` fills those rows,
 * shows only the ones it needs and remembers the scope. A pressed row emits `projectChosen` with
 * its project's name and that scope. Each `ProjectBar` paints its name, bar and token total itself
 * rather than holding child widgets.
 */
#include "VellumtideApp/popover/WeekProjectSection.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "VellumtideApp/design/DesignSystem.hpp"

namespace vt {

using DesignSystem::TextStyle;

namespace {

// Name and total columns have fixed widths in pixels; the bar takes whatever width is left between
// them.
constexpr int kNameWidth = 104;
constexpr int kTotalWidth = 58;
constexpr int kBarHeight = 7;
constexpr int kRowSpacing = 6;
// Margin kept on each side of a row's content so the focus ring drawn on the row's edge does not
// cover it.
constexpr int kFocusRoom = 2;

// One project: its name, a bar of its share of the bucket, its tokens. Pressing it opens
// the project in the dashboard.
class ProjectBar : public QAbstractButton {
public:
    explicit ProjectBar(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("projectRow"));
        setFont(DesignSystem::font(TextStyle::caption));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    const ProjectRules::Row& project() const { return project_; }
    void setProject(const ProjectRules::Row& project) {
        project_ = project;
        setText(DesignSystem::nameText(project.name));
        update();
    }

    // Room above and below the text for the focus mark.
    QSize sizeHint() const override {
        // Width 104 + 58 + 2×6 + 40 = 214, height one text line plus 2 pixels above and below.
        return {kNameWidth + kTotalWidth + 2 * kRowSpacing + 40, fontMetrics().height() + 2 * kFocusRoom};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The content stands clear of the focus mark around the row.
        const QRectF whole = QRectF(rect()).adjusted(kFocusRoom + 1, 0, -kFocusRoom - 1, 0);
        painter.setPen(DesignSystem::primary().resolve(palette()));
        const QRectF name(whole.left(), 0, kNameWidth, whole.height());
        painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, kNameWidth));
        const QRectF total(whole.right() - kTotalWidth, 0, kTotalWidth, whole.height());
        painter.drawText(total, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(fmtTokens(project_.total)));

        // Worked example for a 300-pixel row: `whole` spans 3 to 297, the name 3 to 107, so the
        // bar starts at 113. The total begins at 239, leaving room = 239 − 6 − 113 = 120. A share
        // of 0.25 then draws 30 pixels. The 2-pixel floor keeps a tiny share visible, and `room`
        // never goes negative on a narrow row.
        const double barLeft = name.right() + kRowSpacing;
        const double room = std::max(0.0, total.left() - kRowSpacing - barLeft);
        const QRectF bar(barLeft, (whole.height() - kBarHeight) / 2, std::max(room * project_.share, 2.0), kBarHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(project_.color);
        // A corner radius of half the bar height gives the bar rounded ends.
        painter.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
        if (DesignSystem::showsFocus(*this))
            DesignSystem::paintFocusRing(painter, rect(), 4, DesignSystem::focusRingColor(palette()));
    }

private:
    ProjectRules::Row project_;
};

}  // namespace

WeekProjectSection::WeekProjectSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("projects"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    // The rows' focus margins add 2×2 pixels between texts, so the layout spacing is reduced to 2
    // to keep the texts 6 apart.
    rows->setSpacing(6 - 2 * kFocusRoom);  // 6 between the texts of the rows

    none_ = ElidedLabel::styled(QStringLiteral("no usage recorded for this scope"), TextStyle::caption,
                                DesignSystem::tertiary(), this);
    none_->setObjectName(QStringLiteral("noUsage"));
    rows->addWidget(none_);

    heading_ = new QWidget(this);
    auto* heading = DesignSystem::row(6);
    heading_->setLayout(heading);
    scopeLabel_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::secondary(), heading_, QFont::Bold);
    scopeLabel_->setObjectName(QStringLiteral("scopeLabel"));
    total_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::primary(), heading_);
    total_->setObjectName(QStringLiteral("scopeTotal"));
    heading->addWidget(scopeLabel_);
    heading->addWidget(total_);
    heading->addStretch(1);
    rows->addWidget(heading_);

    // The bars are created once, one per `ProjectRules::shownRows`, and only refilled afterwards.
    for (QAbstractButton*& slot : bars_) {
        auto* bar = new ProjectBar(this);
        // The project is read from the bar when it is clicked, so a reused bar reports the project
        // it shows now. Nothing is emitted while no scope is held.
        connect(bar, &QAbstractButton::clicked, this, [this, bar] {
            if (scope_) emit projectChosen(bar->project().name, *scope_);
        });
        rows->addWidget(bar);
        slot = bar;
    }
}

void WeekProjectSection::setContent(const PopoverContent::Projects& projects) {
    // Both a scope and at least one row are needed; otherwise the scope is cleared and only the
    // "no usage" note shows.
    const bool any = projects.scope && !projects.rows.empty();
    scope_ = any ? projects.scope : std::nullopt;
    none_->setVisible(!any);
    heading_->setVisible(any);
    scopeLabel_->setText(projects.scopeLabel);
    total_->setText(projects.total);
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const bool shown = any && i < projects.rows.size();
        // Rows past the number of bars are not shown. Bars left over are hidden and keep their
        // previous project until they are filled again.
        if (shown) static_cast<ProjectBar*>(bars_[i])->setProject(projects.rows[i]);
        bars_[i]->setVisible(shown);
    }
}

}  // namespace vt
