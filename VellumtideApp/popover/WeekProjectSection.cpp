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

constexpr int kNameWidth = 104;
constexpr int kTotalWidth = 58;
constexpr int kBarHeight = 7;
constexpr int kRowSpacing = 6;
constexpr int kFocusRoom = 2;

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

    // Room above and below the text for the focus mark.
    QSize sizeHint() const override {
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

        const double barLeft = name.right() + kRowSpacing;
        const double room = std::max(0.0, total.left() - kRowSpacing - barLeft);
        const QRectF bar(barLeft, (whole.height() - kBarHeight) / 2, std::max(room * project_.share, 2.0), kBarHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(project_.color);
        painter.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
        if (DesignSystem::showsFocus(*this))
            DesignSystem::paintFocusRing(painter, rect(), 4, palette().color(QPalette::Highlight));
    }

private:
    ProjectRules::Row project_;
};

}  // namespace

WeekProjectSection::WeekProjectSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("projects"));
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6 - 2 * kFocusRoom);  // 6 between the texts of the rows
}

void WeekProjectSection::setContent(const PopoverContent::Projects& projects) {
    DesignSystem::clearLayout(rows_);
    if (!projects.scope || projects.rows.empty()) {
        ElidedLabel* none = ElidedLabel::styled(QStringLiteral("no usage recorded for this scope"),
                                                TextStyle::caption, DesignSystem::tertiary(), this);
        none->setObjectName(QStringLiteral("noUsage"));
        rows_->addWidget(none);
        return;
    }
    auto* heading = DesignSystem::row(6);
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

}  // namespace vt
