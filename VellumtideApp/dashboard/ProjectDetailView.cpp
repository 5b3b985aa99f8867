/*
 * Shows one project's detail as a window-modal dialog whose stack flips between an indeterminate
 * loading view and the content. The content holds the scope picker, an empty state, and the
 * figures: three count stats, a stacked daily chart with its legend, and a session list painted
 * row by row by a delegate. The view owns a `ProjectDetailModel`, passes each picker change to it
 * and draws again on `derivedChanged`. `busyPathChanged` drives a looping spin for the row that is
 * loading, and `inspectorRowChanged` presents the session sheet. Every `AppState` publish renames
 * the rows without deriving again, and the first derivation waits for the first show.
 */
#include "VellumtideApp/dashboard/ProjectDetailView.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractListModel>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/KeyboardRows.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/dashboard/StackedDayChart.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/state/AppState.hpp"

namespace vt {

using DesignSystem::TextStyle;

namespace {

constexpr int kMinimumWidth = 620;
constexpr int kMinimumHeight = 520;

// Uses an explicit length, so a view that is not null-terminated converts correctly.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
QString tokens(int64_t count) { return text(fmtTokens(count)); }

int64_t countOf(const PathCounts& counts, const std::string& path) {
    const auto found = counts.find(path);
    return found != counts.end() ? found->second : 0;
}

// A section's title in a header row, as "Daily usage" and "Sessions" are.
ElidedLabel* headerTitle(const QString& title, QWidget* parent) {
    return ElidedLabel::styled(title, TextStyle::caption, DesignSystem::secondary(), parent, QFont::Bold);
}

// A row of a section title and a picker at its end.
QHBoxLayout* pickerRow(ElidedLabel* title, SegmentedControl* picker, int width) {
    // Zero margins keep the title flush with the content; the title's stretch of 1 pushes the
    // fixed-width picker to the trailing edge.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title, 1);
    picker->setFixedWidth(width);
    row->addWidget(picker);
    return row;
}

// The legend under the day chart: per label its dot, its name, its tokens and its share.
class ProjectLegend : public QWidget {
public:
    // The vertical gap between legend rows.
    static constexpr int spacing = 3;
    // The width of the share column at each row's right end.
    static constexpr int shareWidth = 40;

    ProjectLegend(std::vector<LegendEntry> entries, DesignSystem::LabelColors colours, QWidget* parent)
        : QWidget(parent), entries_(std::move(entries)), colours_(std::move(colours)) {
        setObjectName(QStringLiteral("legend"));
        setFont(DesignSystem::font(TextStyle::caption2));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const int rows = int(entries_.size());
        // The height is the rows' lines plus the gaps between them; with no entries, 0 * h - 3 is
        // clamped to 0. For 3 entries at a line height of 14: 3 * 14 + 2 * 3 = 48.
        return {200, std::max(0, rows * lineHeight() + (rows - 1) * spacing)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetricsF metrics(font());
        // `top` moves down one line plus the spacing for each entry.
        double top = 0;
        for (const LegendEntry& entry : entries_) {
            const QRectF line(0, top, width(), lineHeight());
            top += lineHeight() + spacing;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours_.at(entry.label).resolve(palette()));
            // A 7-pixel dot, vertically centred on the line because its top sits 3.5 above the
            // centre.
            painter.drawEllipse(QRectF(0, line.center().y() - 3.5, 7, 7));

            // Drawn from right to left: the share first, then the token figure, then the name in
            // whatever width is left.
            const QRectF share(line.right() - shareWidth, line.top(), shareWidth, line.height());
            painter.setPen(DesignSystem::tertiary().legible().resolve(palette()));
            painter.drawText(share, Qt::AlignLeft | Qt::AlignVCenter, ProjectDetailRules::shareText(entry.fraction));
            const QString value = tokens(entry.value);
            const double valueWidth = metrics.horizontalAdvance(value);
            // The figure ends 5 pixels before the share column; it gets one pixel more than its
            // measured width so rounding does not clip it.
            const QRectF figure(share.left() - 5 - valueWidth, line.top(), valueWidth + 1, line.height());
            painter.setPen(DesignSystem::primary().resolve(palette()));
            painter.drawText(figure, Qt::AlignRight | Qt::AlignVCenter, value);
            // The name starts at 12, past the dot, and stops 5 pixels before the figure; the width
            // is clamped at 0 when the figure takes the whole line.
            const QRectF name(12, line.top(), std::max(0.0, figure.left() - 5 - 12), line.height());
            painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(DesignSystem::nameText(entry.label), Qt::ElideRight, name.width()));
        }
    }

private:
    int lineHeight() const { return fontMetrics().height(); }

    std::vector<LegendEntry> entries_;
    DesignSystem::LabelColors colours_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The session list

namespace {

constexpr int kLineSpacing = 3;
constexpr int kRowPadding = 2;
// Leaves room beside the row's content so the keyboard's ring does not overlap it.
constexpr int kFocusRoom = 5;  // beside a row's content, for the keyboard's ring
constexpr int kRowSpacing = 4;
constexpr int kItemSpacing = 6;
constexpr double kShareBarHeight = 3;
constexpr double kSpinnerSize = 10;

QFont nameFont() { return DesignSystem::font(TextStyle::caption, QFont::Medium); }
QFont figureFont() { return DesignSystem::font(TextStyle::caption, QFont::DemiBold); }
QFont smallFont() { return DesignSystem::font(TextStyle::caption2); }

// A fixed 7-pixel face, independent of the text styles, so the tag stays small at any text size.
QFont tagFont() {
    QFont face;
    face.setPixelSize(7);
    face.setWeight(QFont::DemiBold);
    return face;
}

// The first line is as tall as the tallest of the badge and its two fonts.
int firstLineHeight() {
    return std::max({ToolBadge::badgeSize().height(), QFontMetrics(nameFont()).height(),
                     QFontMetrics(figureFont()).height()});
}

int secondLineHeight() { return QFontMetrics(smallFont()).height(); }

// One session as its row shows it.
struct SessionLine {
    SessionRef session;
    QString name;
    int64_t tokens = 0;
    int64_t requests = 0;
    // Looked up with the session's model, or the empty string when it has none, in the same colour
    // map as the chart.
    Color share;  // the share bar's, its model's colour beside the project's other series
};

// Text drawn at `x` in a line, as wide as it is; returns its width.
double drawRun(QPainter& painter, double x, const QRectF& line, const QString& text) {
    // Measured with the painter's current font, so every caller sets its font before calling.
    const double width = painter.fontMetrics().horizontalAdvance(text);
    painter.drawText(QRectF(x, line.top(), width + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    return width;
}

// A quarter-open ring, turned by `turn` degrees: the row's session is loading.
void paintSpinner(QPainter& painter, const QRectF& box, double turn, const QPalette& palette) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(DesignSystem::secondary().resolve(palette), 1.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures angles in sixteenths of a degree, counter-clockwise from 3 o'clock: the arc
    // starts at 12 o'clock moved back by `turn` and sweeps 270° clockwise, leaving a quarter open.
    // As `turn` grows, the ring turns clockwise.
    painter.drawArc(box.adjusted(1, 1, -1, -1), int(90 - turn) * 16, -270 * 16);
    painter.restore();
}

// The agent's badge, the name with its "review" tag, then at the trailing edge the
// requests (or, while the session loads, the spinner at its `turn`) and the tokens.
void paintFirstLine(QPainter& painter, const QRectF& line, const SessionLine& row, bool loading, double turn,
                    const QPalette& palette) {
    const QSize badge = ToolBadge::badgeSize();
    ToolBadge::paint(painter, QRectF(line.left(), line.center().y() - badge.height() / 2.0, badge.width(), badge.height()),
                     row.session->tool, palette);
    // The name starts after the badge and one item gap.
    const double x = line.left() + badge.width() + kItemSpacing;

    const QString figure = tokens(row.tokens);
    painter.setFont(figureFont());
    painter.setPen(DesignSystem::primary().resolve(palette));
    // Laid out from the trailing edge inwards: the tokens are placed first, and `right` then moves
    // left past each item.
    double right = line.right() - painter.fontMetrics().horizontalAdvance(figure);
    drawRun(painter, right, line, figure);
    right -= kItemSpacing;
    // While the session is loading, the spinner takes the place of the request count.
    if (loading) {
        right -= kSpinnerSize;
        paintSpinner(painter, QRectF(right, line.center().y() - kSpinnerSize / 2, kSpinnerSize, kSpinnerSize), turn,
                     palette);
    } else {
        const QString count = QString::number(row.requests) + QStringLiteral(" req");
        painter.setFont(smallFont());
        painter.setPen(DesignSystem::secondary().legible().resolve(palette));
        right -= painter.fontMetrics().horizontalAdvance(count);
        drawRun(painter, right, line, count);
    }
    right -= kItemSpacing;

    const bool review = ProjectDetailRules::isReview(*row.session);
    const QFontMetricsF tagMetrics(tagFont());
    // The tag's text plus 4 pixels of padding on each side; 0 when there is no tag.
    const double tagWidth = review ? tagMetrics.horizontalAdvance(QStringLiteral("review")) + 8 : 0;
    // The name gets what is left after the trailing figures and, for a review session, the tag and
    // its gap; the room is clamped at 0.
    const double room = std::max(0.0, right - x - (review ? tagWidth + kItemSpacing : 0));
    painter.setFont(nameFont());
    painter.setPen(DesignSystem::primary().resolve(palette));
    // Uses the width of the elided name actually drawn, so the tag follows right after the visible
    // text.
    const double nameWidth = drawRun(painter, x, line, painter.fontMetrics().elidedText(row.name, Qt::ElideRight, int(room)));
    if (!review) return;
    const Color orange = DesignSystem::named(DesignSystem::Named::orange);
    // The pill is 2 pixels taller than the tag text, and its corner radius is half its height.
    const double tall = tagMetrics.height() + 2;
    const QRectF tag(x + nameWidth + kItemSpacing, line.center().y() - tall / 2, tagWidth, tall);
    painter.setPen(Qt::NoPen);
    painter.setBrush(orange.withOpacity(0.15).resolve(palette));
    painter.drawRoundedRect(tag, tall / 2, tall / 2);
    painter.setFont(tagFont());
    // The text colour is chosen to read against the 15% orange fill behind it.
    painter.setPen(orange.legibleOn(orange.withOpacity(0.15)).resolve(palette));
    painter.drawText(tag, Qt::AlignCenter, QStringLiteral("review"));
}

// The model (or the kind) and the dates, and at the trailing edge the share bar.
void paintSecondLine(QPainter& painter, const QRectF& line, const SessionLine& row, int64_t projectTotal,
                     const QPalette& palette) {
    const SessionResult& session = *row.session;
    const double bar = ProjectDetailRules::shareWidth(row.tokens, projectTotal);
    painter.setFont(smallFont());
    painter.setPen(DesignSystem::tertiary().legible().resolve(palette));
    double x = line.left();
    // The texts must end before the share bar and its gap.
    const double end = line.right() - bar - kItemSpacing;
    // Shows the model's name, or the session's kind when there is no model.
    QStringList texts = {DesignSystem::nameText(session.model.value_or(std::string(SessionKind::label(session))))};
    // The dates appear only when the start time is known.
    if (session.started) texts.append(ProjectDetailRules::dateRange(*session.started, session.lastTs));
    // Each text is elided to the room left; once `x` passes `end`, later texts elide to width 0.
    for (const QString& shown : texts)
        x += drawRun(painter, x, line,
                     painter.fontMetrics().elidedText(shown, Qt::ElideRight, int(std::max(0.0, end - x)))) +
             kItemSpacing;
    // A zero-width bar (a project with no tokens) is not drawn.
    if (bar <= 0) return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(row.share.withOpacity(0.55).resolve(palette));
    const QRectF capsule(line.right() - bar, line.center().y() - kShareBarHeight / 2, bar, kShareBarHeight);
    painter.drawRoundedRect(capsule, kShareBarHeight / 2, kShareBarHeight / 2);
}

}  // namespace

// The project's sessions as the list reads them. A project can hold thousands over all
// time, so the rows are painted by the list as they come into view, not made as widgets.
class SessionRowsList : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const std::vector<SessionLine>& rows() const { return rows_; }
    int64_t projectTotal() const { return projectTotal_; }

    // A full reset, because the whole list is replaced, including the total the share bars divide
    // by.
    void setRows(std::vector<SessionLine> rows, int64_t projectTotal) {
        beginResetModel();
        rows_ = std::move(rows);
        projectTotal_ = projectTotal;
        endResetModel();
    }

    void rename(const std::function<QString(const SessionResult&)>& nameOf) {
        for (SessionLine& row : rows_) row.name = nameOf(*row.session);
        // Only the names change, so one `dataChanged` over every row repaints them; it is skipped
        // for an empty list, where `index(-1)` would be invalid.
        if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
    }

    // A flat list: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const SessionLine& row = rows_[std::size_t(index.row())];
        if (role == Qt::DisplayRole) return row.name;
        // Names come from the logs: shown as plain text, never as markup.
        if (role == Qt::ToolTipRole) return Qt::convertFromPlainText(row.name);
        return {};
    }

private:
    std::vector<SessionLine> rows_;
    int64_t projectTotal_ = 0;
};

namespace {

class SessionRowPainter : public QStyledItemDelegate {
public:
    SessionRowPainter(const SessionRowsList& rows, const ProjectDetailModel& model, const QVariantAnimation& spin,
                      QObject* parent)
        : QStyledItemDelegate(parent), rows_(rows), model_(model), spin_(spin) {}

    // Every row has the same height, which `setUniformItemSizes` relies on. With a first line of
    // 16 and a second of 12: 2 + 16 + 3 + 12 + 2 + 4 = 39.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {300, kRowPadding + firstLineHeight() + kLineSpacing + secondLineHeight() + kRowPadding + kRowSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const SessionLine& line = rows_.rows()[std::size_t(index.row())];
        // Compares against the model's busy path; with none set, no row is loading.
        const bool loading = model_.busyPath() == line.session->path;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The content in the middle of the row and its spacing, clear of the ring around both.
        const QRectF row(option.rect);
        // Padding plus half the row gap on each side, so neighbouring rows split the gap evenly;
        // horizontally the content stays `kFocusRoom` clear of the ring.
        const double around = kRowPadding + kRowSpacing / 2.0;
        const QRectF box = row.adjusted(kFocusRoom, around, -kFocusRoom, -around);
        paintFirstLine(*painter, QRectF(box.left(), box.top(), box.width(), firstLineHeight()), line, loading,
                       spin_.currentValue().toDouble(), option.palette);
        paintSecondLine(*painter,
                        QRectF(box.left(), box.top() + firstLineHeight() + kLineSpacing, box.width(), secondLineHeight()),
                        line, rows_.projectTotal(), option.palette);
        // The ring goes around the whole row rectangle, outside the content box.
        if (KeyboardRows::marks(option))
            KeyboardRows::paintRing(*painter, row, option.palette, false, option.palette.color(QPalette::Window));
        painter->restore();
    }

private:
    // Held by reference: the list model and the delegate are children of the list, and the model
    // and the animation are members of this view.
    const SessionRowsList& rows_;
    const ProjectDetailModel& model_;
    const QVariantAnimation& spin_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The detail

ProjectDetailView::ProjectDetailView(AppState& state, std::string project, std::optional<std::string> cycleKey,
                                     std::optional<std::string> weekKey, ProjectDetailEnvironment environment,
                                     QWidget* parent)
    : QDialog(parent), model_(state, std::move(project), std::move(cycleKey), std::move(weekKey), std::move(environment)) {
    setObjectName(QStringLiteral("projectDetail"));
    setWindowTitle(DesignSystem::nameText(model_.project()));
    // Blocks input to the parent window only, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(10);
    stack_ = new QStackedWidget(this);
    // The loading view is added first and the content second; `render` switches between them by
    // widget, not by index.
    stack_->addWidget(buildLoading());
    stack_->addWidget(buildContent());
    root->addWidget(stack_, 1);
    // The dashboard gives the detail no way back of its own: "Done" closes it, as it
    // closes the session sheet.
    auto* buttons = new QDialogButtonBox(this);
    // "Done" rejects the dialog, the same outcome as Escape.
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::RejectRole);
    done->setObjectName(QStringLiteral("doneButton"));
    // Keeps "Done" from becoming the default button and being pressed by Return.
    done->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);

    connect(&model_, &ProjectDetailModel::derivedChanged, this, &ProjectDetailView::render);
    connect(&model_, &ProjectDetailModel::busyPathChanged, this, &ProjectDetailView::renderBusy);
    connect(&model_, &ProjectDetailModel::inspectorRowChanged, this, &ProjectDetailView::presentSession);
    // The names follow the newest snapshot even while the figures are older.
    connect(&state, &AppState::published, this, &ProjectDetailView::renameRows);
    // No figures exist yet, so this shows the loading view.
    render();
}

ProjectDetailView::~ProjectDetailView() = default;

QWidget* ProjectDetailView::buildLoading() {
    loading_ = new QWidget(this);
    loading_->setObjectName(QStringLiteral("aggregating"));
    auto* centred = new QVBoxLayout(loading_);
    centred->addStretch(1);
    auto* busy = new QProgressBar(loading_);
    // A range of 0 to 0 makes the bar indeterminate.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    centred->addWidget(busy, 0, Qt::AlignHCenter);
    centred->addSpacing(8);
    centred->addWidget(ElidedLabel::styled(QStringLiteral("aggregating \u2026"), TextStyle::caption,
                                           DesignSystem::secondary(), loading_),
                       0, Qt::AlignHCenter);
    centred->addStretch(1);
    loading_->setMinimumSize(460, 300);
    return loading_;
}

QWidget* ProjectDetailView::buildContent() {
    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addStretch(1);
    // Index 0 is the scope the detail was opened with and index 1 is all time, matching the `index
    // == 1` test below.
    scope_ = new SegmentedControl(QString(), {model_.scopeLabel(), QStringLiteral("All time")},
                                  SegmentedControl::Size::mini, content_);
    scope_->setObjectName(QStringLiteral("scopePicker"));
    scope_->setFixedWidth(160);
    // The model is the connection's context, so the connection ends with the model.
    connect(scope_, &SegmentedControl::currentIndexChanged, &model_,
            [this](int index) { model_.setScopeAllTime(index == 1); });
    header->addWidget(scope_);
    stack->addLayout(header);

    empty_ = new QWidget(content_);
    empty_->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(empty_);
    empty->setContentsMargins(0, 40, 0, 0);
    empty->setSpacing(8);
    // The glyph is as tall as a title2 line.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::title2)).height();
    empty->addWidget(new SymbolView("tray", glyph, DesignSystem::tertiary(), empty_), 0, Qt::AlignHCenter);
    empty->addWidget(ElidedLabel::styled(QStringLiteral("No sessions in this scope"), TextStyle::callout,
                                         DesignSystem::primary(), empty_, QFont::Medium),
                     0, Qt::AlignHCenter);
    // It says what to do: it reads at 4.5:1, as the dashboard's empty state does.
    emptyText_ = new TextLabel(ProjectDetailRules::emptyText(model_.project()), TextStyle::caption,
                               DesignSystem::secondary().legible(), empty_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    // A fixed width, so the text wraps into lines instead of widening the dialog.
    emptyText_->setFixedWidth(300);
    // Centred by stretches, not by an alignment, so that the layout gives the wrapped
    // lines the height they need.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(emptyText_);
    centred->addStretch(1);
    empty->addLayout(centred);
    stack->addWidget(empty_);

    // The figures take all the spare height; the trailing zero stretch adds none.
    stack->addWidget(buildFigures(), 1);
    stack->addStretch(0);
    return content_;
}

QWidget* ProjectDetailView::buildFigures() {
    figures_ = new QWidget(content_);
    figures_->setObjectName(QStringLiteral("figures"));
    auto* stack = new QVBoxLayout(figures_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    stats_ = new QHBoxLayout;
    stats_->setSpacing(16);
    stack->addLayout(stats_);

    auto* usage = new QVBoxLayout;
    usage->setSpacing(5);
    // The options are built in kind-then-model order, which matches `renderFigures` mapping kind
    // to 0; the setter reads `kAllBreakdowns` at the chosen index.
    breakdown_ = new SegmentedControl(QString(), {text(rawValue(Breakdown::kind)), text(rawValue(Breakdown::model))},
                                      SegmentedControl::Size::mini, figures_);
    breakdown_->setObjectName(QStringLiteral("breakdownPicker"));
    connect(breakdown_, &SegmentedControl::currentIndexChanged, &model_,
            [this](int index) { model_.setBreakdown(kAllBreakdowns[std::size_t(index)]); });
    usage->addLayout(pickerRow(headerTitle(QStringLiteral("Daily usage"), figures_), breakdown_, 150));
    chartPlace_ = new QVBoxLayout;
    chartPlace_->setSpacing(5);
    usage->addLayout(chartPlace_);
    stack->addLayout(usage);
    stack->addWidget(DesignSystem::divider(figures_));

    order_ = new SegmentedControl(QString(), {QStringLiteral("Recent"), QStringLiteral("Tokens")},
                                  SegmentedControl::Size::mini, figures_);
    order_->setObjectName(QStringLiteral("orderPicker"));
    connect(order_, &SegmentedControl::currentIndexChanged, &model_,
            [this](int index) { model_.setSortByRecent(index == 0); });
    stack->addLayout(pickerRow(headerTitle(QStringLiteral("Sessions"), figures_), order_, 130));

    stack->addWidget(buildSessionList(), 1);
    return figures_;
}

QListView* ProjectDetailView::buildSessionList() {
    list_ = new QListView(figures_);
    list_->setObjectName(QStringLiteral("sessionList"));
    rows_ = new SessionRowsList(list_);
    list_->setModel(rows_);
    // The painter reads the rows, the model's busy path and the spin's angle on every paint.
    list_->setItemDelegate(new SessionRowPainter(*rows_, model_, spin_, list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row reports the same height, so the view need not measure rows one by one.
    list_->setUniformItemSizes(true);
    list_->viewport()->setAutoFillBackground(false);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    // Shared by clicks and the keyboard; an invalid index opens nothing.
    const auto open = [this](const QModelIndex& index) {
        if (index.isValid()) model_.openSession(rows_->rows()[std::size_t(index.row())].session);
    };
    connect(list_, &QListView::clicked, &model_, open);
    KeyboardRows::enable(*list_, open);
    // A looping 0-to-360 turn each second; a loop count of -1 repeats without end.
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    spin_.setDuration(1000);
    spin_.setLoopCount(-1);
    // Each frame repaints the whole viewport, though only the loading row draws the spinner.
    connect(&spin_, &QVariantAnimation::valueChanged, list_->viewport(), [this] { list_->viewport()->update(); });
    return list_;
}

void ProjectDetailView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Derives only on the first show; later shows of the same dialog do not call `appear` again.
    if (appeared_) return;
    appeared_ = true;
    model_.appear();
}

void ProjectDetailView::render() {
    const auto& derived = model_.derived();
    // There are no figures before the first result and after each picker change.
    if (!derived) {
        stack_->setCurrentWidget(loading_);
        return;
    }
    stack_->setCurrentWidget(content_);
    // If the control signals this change, `setScopeAllTime` receives the value it already has and
    // returns at once.
    scope_->setCurrentIndex(model_.scopeAllTime() ? 1 : 0);
    empty_->setVisible(derived->isEmpty);
    figures_->setVisible(!derived->isEmpty);
    // The figures are built only when the scope holds sessions.
    if (!derived->isEmpty) renderFigures(*derived);
}

void ProjectDetailView::renderFigures(const ProjectDerived& derived) {
    // The stats are rebuilt from scratch on every render.
    DesignSystem::clearLayout(stats_);
    const auto sessions = int64_t(derived.rows.size());
    stats_->addWidget(DesignSystem::countStat(derived.totalTokens, tokens(derived.totalTokens), QStringLiteral("token"),
                                              QStringLiteral("tokens"), figures_));
    stats_->addWidget(DesignSystem::countStat(sessions, QString::number(sessions), QStringLiteral("session"),
                                              QStringLiteral("sessions"), figures_));
    // The request total reads compactly too: 1200 requests show as 1.2K.
    stats_->addWidget(DesignSystem::countStat(derived.totalReqs, tokens(derived.totalReqs), QStringLiteral("request"),
                                              QStringLiteral("requests"), figures_));
    // The stretch keeps the stats packed to the left.
    stats_->addStretch(1);

    // The pickers are set from the model; any signal they raise carries the model's own value,
    // which its setters ignore.
    breakdown_->setCurrentIndex(model_.breakdown() == Breakdown::kind ? 0 : 1);
    order_->setCurrentIndex(model_.sortByRecent() ? 0 : 1);

    // The chart and its legend are made anew for each derivation.
    DesignSystem::clearLayout(chartPlace_);
    // The chart, its legend and the sessions' share bars show their series together: the
    // legend's labels and the sessions' models take colours that look like none of the others.
    std::vector<std::string> labels;
    for (const LegendEntry& entry : derived.legend) labels.push_back(entry.label);
    // A session without a model is keyed by the empty string, the same key `renderRows` looks its
    // colour up with.
    for (const SessionRef& session : derived.rows) labels.push_back(session->model.value_or(""));
    const DesignSystem::LabelColors colours = DesignSystem::seriesColors(labels);
    StackedDayChart::Colors colors;
    // The chart gets only the legend's series, not the sessions' models.
    for (const LegendEntry& entry : derived.legend) colors.emplace(entry.label, colours.at(entry.label));
    chartPlace_->addWidget(new StackedDayChart(derived.stacks, std::move(colors), figures_), 0, Qt::AlignLeft);
    chartPlace_->addWidget(new ProjectLegend(derived.legend, colours, figures_));
    renderRows(derived, colours);
}

void ProjectDetailView::renderRows(const ProjectDerived& derived, const DesignSystem::LabelColors& colours) {
    std::vector<SessionLine> rows;
    rows.reserve(derived.rows.size());
    for (const SessionRef& session : derived.rows)
        rows.push_back({session, text(model_.displayName(*session)), countOf(derived.rowTokens, session->path),
                        countOf(derived.rowReqs, session->path), colours.at(session->model.value_or(""))});
    // The project total is the share bars' divisor; a total of 0 hides every bar.
    rows_->setRows(std::move(rows), derived.totalTokens);
}

void ProjectDetailView::renameRows() {
    rows_->rename([this](const SessionResult& session) { return text(model_.displayName(session)); });
}

void ProjectDetailView::renderBusy() {
    // The spinner runs only while a session is loading and animations are enabled.
    if (model_.busyPath() && DesignSystem::animationsEnabled()) spin_.start();
    else spin_.stop();
    // Repaints at once, so the spinner appears or the request count returns without waiting for a
    // frame.
    list_->viewport()->update();
}

QStringList ProjectDetailView::listedSessions() const {
    QStringList names;
    // The names in the list's current order.
    for (const SessionLine& row : rows_->rows()) names.append(row.name);
    return names;
}

void ProjectDetailView::presentSession() {
    const auto& row = model_.inspectorRow();
    // Closing the sheet also fires the signal, and then there is nothing to present.
    if (!row) return;  // the sheet has closed
    // When the sheet closes, its callback clears the model's row.
    SessionDetailSheet::present(sheet_, model_.state(), *row, this, [this] { model_.closeSessionSheet(); });
}

}  // namespace vt
