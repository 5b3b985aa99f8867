/*
 * Shows the dashboard's projects as a grid of clickable cards and opens the selected project's
 * detail sheet. AdaptiveGrid places its widgets in as many equally stretched columns as the width
 * allows, and places them again only when that column count changes. Each ProjectCard paints its
 * own icon, name, session and request counts and token total, and grows slightly under the
 * pointer. ProjectsPage::render rebuilds the cards from the derived dashboard data, and a click
 * asks the model to open that project. The model's selected project, checked on showing and on
 * each change while visible, drives one ProjectDetailView, and closing that view clears the
 * selection.
 */
#include "VellumtideApp/dashboard/ProjectsPage.hpp"

#include <algorithm>

#include <QEnterEvent>
#include <QGridLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QTextDocument>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/ProjectDetailView.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/state/AppState.hpp"

namespace vt {

using DesignSystem::TextStyle;

namespace {

// The grid's measures as the eye sees them; each card widget is `bleed` larger on every
// side than the card it paints.
constexpr int kColumnMinimum = 300;
// These are the visible gaps. The page passes the grid a spacing and margin reduced by the cards'
// bleed, so painted cards sit exactly kSpacing apart and kPadding from the edge.
constexpr int kSpacing = 12;
constexpr int kPadding = 16;

// Both sizeHint and paintEvent use these, so the hinted height matches what is drawn.
constexpr int kCardPadding = 14;
constexpr int kIconSize = 30;
constexpr int kLineSpacing = 10;
constexpr int kRowSpacing = 8;

QFont nameFont() { return DesignSystem::font(TextStyle::subheadline, QFont::DemiBold); }
QFont countFont() { return DesignSystem::font(TextStyle::caption2); }
QFont tokensFont() { return DesignSystem::font(TextStyle::caption, QFont::DemiBold); }

// The figures line must fit the taller of its two fonts, so neither the counts nor the token total
// are clipped.
int figuresLineHeight() {
    return std::max(QFontMetrics(countFont()).height(), QFontMetrics(tokensFont()).height());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The grid

AdaptiveGrid::AdaptiveGrid(int columnMinimum, int spacing, int margin, QWidget* parent)
    : QWidget(parent), columnMinimum_(columnMinimum), spacing_(spacing), margin_(margin), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(margin, margin, margin, margin);
    grid_->setSpacing(spacing);
}

// Adding one spacing to the width counts n columns as n minimums plus n-1 gaps. For example, width
// 640 with minimum 300 and spacing 12 gives 652/312 = 2, while width 611 gives 623/312 = 1. A
// narrow or negative width still yields one column.
int AdaptiveGrid::columns(int width, int columnMinimum, int spacing) {
    return std::max(1, (width + spacing) / (columnMinimum + spacing));
}

// The grid owns its items: the previous widgets are deleted here, so the new list must not contain
// any of them.
void AdaptiveGrid::setItems(const std::vector<QWidget*>& items) {
    for (QWidget* item : items_) delete item;
    items_ = items;
    for (QWidget* item : items_) item->setParent(this);
    columns_ = 0;
    reflow();
}

// Within one column count the column stretch absorbs width changes, so the grid is re-laid only
// when the count changes.
void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (columns(width() - 2 * margin_, columnMinimum_, spacing_) != columns_) reflow();
}

void AdaptiveGrid::reflow() {
    // The items only: the widgets stay, to be placed again.
    while (QLayoutItem* item = grid_->takeAt(0)) delete item;
    // Stretches left from a wider layout are cleared first; otherwise columns that are now empty
    // would keep stretch 1 and take width.
    for (int column = 0; column < grid_->columnCount(); ++column) grid_->setColumnStretch(column, 0);
    for (int row = 0; row < grid_->rowCount(); ++row) grid_->setRowStretch(row, 0);

    columns_ = columns(width() - 2 * margin_, columnMinimum_, spacing_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Placement is row-major. With 2 columns, item 4 goes to row 2, column 0.
        grid_->addWidget(items_[i], int(i) / columns_, int(i) % columns_);
        // A widget hides when its parent changes, so each one is shown again after being placed.
        items_[i]->show();
    }
    for (int column = 0; column < columns_; ++column) grid_->setColumnStretch(column, 1);
    // Whatever height is left goes below the last row.
    const int rows = (int(items_.size()) + columns_ - 1) / columns_;
    // Rows is a ceiling division. For example, 5 items in 2 columns make 3 rows, and the empty row
    // 3 takes the stretch. With no items, row 0 takes it.
    grid_->setRowStretch(rows, 1);
}

// ---------------------------------------------------------------------------------------
// A card

ProjectCard::ProjectCard(ProjectSummary summary, QWidget* parent) : QAbstractButton(parent), summary_(std::move(summary)) {
    setObjectName(QStringLiteral("projectCard"));
    setText(DesignSystem::nameText(summary_.name));
    // The painted name is elided, so the tooltip carries it in full.
    setToolTip(Qt::convertFromPlainText(text()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(150);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    // Each animation step stores the new scale and repaints; paintEvent applies it.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scale_ = value.toDouble();
        update();
    });
}

void ProjectCard::setHovering(bool hovering) {
    // A repeated enter or leave returns early, so it does not restart the animation.
    if (hovering == hovering_) return;
    hovering_ = hovering;
    const double target = hovering_ ? hoverScale : 1.0;
    animation_.stop();
    if (DesignSystem::animationsEnabled()) {
        // The animation starts from the current scale, so reversing midway continues smoothly
        // instead of jumping.
        animation_.setStartValue(scale_);
        animation_.setEndValue(target);
        animation_.start();
    } else {
        scale_ = target;
    }
    update();
}

QBrush ProjectCard::borderStyle(bool hovering, const QPalette& palette) {
    // At rest the border is a flat tint. On hover it becomes the accent gradient at 0.6 alpha.
    if (!hovering) return DesignSystem::primary().withOpacity(0.12 / 0.85).resolve(palette);
    QLinearGradient accent(0, 0, 1, 0);
    // Object mode measures the 0-to-1 gradient over the shape being stroked, so it runs left to
    // right across the card at any size.
    accent.setCoordinateMode(QGradient::ObjectMode);
    const auto& stops = DesignSystem::accentGradient();
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QColor stop = stops[i];
        stop.setAlphaF(0.6f);
        accent.setColorAt(double(i), stop);
    }
    return accent;
}

QSize ProjectCard::sizeHint() const {
    // The height is padding, icon row, line gap, figures line and padding, for example 68 plus the
    // figures height. The width is the column minimum plus bleed on both sides, matching the
    // grid's minimum.
    const int height = kCardPadding + kIconSize + kLineSpacing + figuresLineHeight() + kCardPadding;
    return {kColumnMinimum + 2 * bleed, height + 2 * bleed};
}

// The grid decides the width; the card only needs its height.
QSize ProjectCard::minimumSizeHint() const { return {2 * (kCardPadding + bleed) + kIconSize, sizeHint().height()}; }

void ProjectCard::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Hover follows the pointer only; keyboard focus is shown by the ring instead.
    setHovering(true);
}

void ProjectCard::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void ProjectCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(bleed, bleed, -bleed, -bleed);
    // Scaling about the card's centre spreads the hover growth evenly into the bleed margin around
    // it.
    painter.translate(card.center());
    painter.scale(scale_, scale_);
    painter.translate(-card.center());

    const QColor background = DesignSystem::controlBackground().resolve(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(card, 12, 12);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(borderStyle(hovering_, palette()), 1));
    // The 1-pixel border is stroked on a half-pixel inset with the radius reduced by 0.5, so it
    // stays inside and concentric with the fill.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    // The keyboard's card: the ring lies over the border, on the card's own colour.
    if (DesignSystem::showsFocus(*this))
        DesignSystem::paintFocusRing(painter, card, 12, DesignSystem::focusRingColor(palette(), background));

    // The title line is kIconSize tall and the figures line follows after kLineSpacing, the same
    // sum sizeHint uses.
    const QRectF inside = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    paintTitleLine(painter, QRectF(inside.left(), inside.top(), inside.width(), kIconSize));
    paintFiguresLine(painter,
                     QRectF(inside.left(), inside.top() + kIconSize + kLineSpacing, inside.width(), figuresLineHeight()));
}

void ProjectCard::paintTitleLine(QPainter& painter, const QRectF& line) {
    // The tile colour derives from the project name, so a project keeps its colour across renders.
    const QColor tile = DesignSystem::stableColor(summary_.name);
    QColor faded = tile;
    faded.setAlphaF(0.6f);
    GradientIcon::paint(painter, QRectF(line.left(), line.top(), kIconSize, kIconSize), "folder.fill",
                        {Color::fixed(tile), Color::fixed(faded)}, palette());

    const double chevron = 8;
    // The chevron is placed first at the right edge, so the name's width can be measured up to it.
    const QRectF arrow(line.right() - chevron, line.center().y() - chevron / 2, chevron, chevron);
    Symbols::paint(painter, "chevron.right", arrow, DesignSystem::tertiary().resolve(palette()));

    const double left = line.left() + kIconSize + kRowSpacing;
    // On a very narrow card the name's width is clamped at zero.
    const QRectF name(left, line.top(), std::max(0.0, arrow.left() - kRowSpacing - left), line.height());
    painter.setFont(nameFont());
    painter.setPen(DesignSystem::primary().resolve(palette()));
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(nameFont()).elidedText(text(), Qt::ElideRight, name.width()));
}

void ProjectCard::paintFiguresLine(QPainter& painter, const QRectF& line) {
    const QColor symbols = DesignSystem::secondary().resolve(palette());
    // The figures, however faint their style, read at 4.5:1 on the card.
    const QColor figures = DesignSystem::secondary().legible().resolve(palette());
    const QFontMetricsF metrics(countFont());
    const double glyph = metrics.height();
    // The lambda advances x through each symbol, a 3-pixel gap, the number and kLineSpacing, so
    // the second count starts after the first.
    double x = line.left();
    // Each count after its symbol, as a label shows it.
    const auto count = [&](std::string_view symbol, int64_t value) {
        Symbols::paint(painter, symbol, QRectF(x, line.center().y() - glyph / 2, glyph, glyph), symbols);
        x += glyph + 3;
        const QString number = QString::number(value);
        painter.setFont(countFont());
        painter.setPen(figures);
        painter.drawText(QRectF(x, line.top(), metrics.horizontalAdvance(number) + 1, line.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, number);
        x += metrics.horizontalAdvance(number) + kLineSpacing;
    };
    count("bubble.left", summary_.sessions);
    count("arrow.triangle.branch", summary_.requests);

    painter.setFont(tokensFont());
    painter.setPen(figures);
    // The token total is right-aligned across the whole line, independent of where the counts end.
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(fmtTokens(summary_.tokens)));
}

// ---------------------------------------------------------------------------------------
// The page

ProjectsPage::ProjectsPage(DashboardModel& model, QWidget* parent) : DashboardPage(parent), model_(model) {
    setObjectName(QStringLiteral("projectsPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("projectScroll"));
    // A resizable widget gives the grid the viewport's width, so its resizeEvent decides the
    // columns. The horizontal bar is off so cards wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);  // as the other pages' scroll areas
    grid_ = new AdaptiveGrid(kColumnMinimum + 2 * ProjectCard::bleed, kSpacing - 2 * ProjectCard::bleed,
                             kPadding - ProjectCard::bleed, scroll);
    grid_->setObjectName(QStringLiteral("projectGrid"));
    scroll->setWidget(grid_);
    stack->addWidget(scroll);

    connect(&model_, &DashboardModel::selectedProjectChanged, this, [this] {
        // A hidden page ignores selection changes; showEvent presents them when it appears.
        if (isVisible()) presentDetail();
    });
}

void ProjectsPage::render(const DashboardDerived& derived) {
    std::vector<QWidget*> cards;
    for (ProjectSummary& summary : DashboardRules::projectSummaries(derived)) {
        // Each card is built from one summary. Its click connection ends when the next render's
        // setItems deletes it.
        auto* card = new ProjectCard(std::move(summary), grid_);
        connect(card, &QAbstractButton::clicked, this, [this, card] { model_.openProject(card->summary()); });
        cards.push_back(card);
    }
    // This replaces and deletes the previous cards, so pointers from an earlier cards() call are
    // invalid afterwards.
    grid_->setItems(cards);
}

std::vector<ProjectCard*> ProjectsPage::cards() const {
    std::vector<ProjectCard*> cards;
    // Within this page the grid is filled only by render, which passes ProjectCards, and that is
    // what this cast relies on.
    for (QWidget* item : grid_->items()) cards.push_back(static_cast<ProjectCard*>(item));
    return cards;
}

void ProjectsPage::showEvent(QShowEvent* event) {
    DashboardPage::showEvent(event);
    // A project selected while the page was hidden opens its detail now.
    presentDetail();
}

void ProjectsPage::presentDetail() {
    const auto& project = model_.selectedProject();
    if (!project) return;
    if (detail_) {
        // The same project already open is kept, so repeated shows or change signals do not reopen
        // it.
        if (detail_->model().project() == project->name) return;
        // Another project replaces the one shown: the old detail closes without clearing it.
        disconnect(detail_, &QDialog::finished, nullptr, nullptr);
        detail_->close();
    }
    ProjectDetailEnvironment environment{model_.projectRunner(), model_.clock()};
    detail_ = new ProjectDetailView(model_.state(), project->name, model_.projectCycleKey(), model_.projectWeekKey(),
                                    std::move(environment), this);
    // Each detail view frees itself when closed, and a new one is built for the next selection.
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    // A close by the user empties the selection, so a later presentDetail returns early until a
    // project is chosen again.
    connect(detail_, &QDialog::finished, this, [this] { model_.setSelectedProject(std::nullopt); });
    // open() shows the sheet window-modal and returns at once, so the page does not wait for it
    // here.
    detail_->open();
}

}  // namespace vt
