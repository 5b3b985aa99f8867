/*
 * Builds the dashboard window and keeps it in step with `DashboardModel`. The constructor builds a
 * sidebar panel (section list with an Insights count capsule, scope controls, notices, version
 * line) beside a page area. The page area is a stack of the loading indicator, the empty state and
 * the section pages, under a toolbar and a search notice. Controls send the user's choices to
 * model setters; the model's signals call `render`, which writes the model's state back into every
 * frame widget, and `renderPage`, which hands the derived figures to the shown page only. Writes
 * back go through `QSignalBlocker` where the control would otherwise echo them to the model, and
 * showing or hiding the window switches the model active or inactive.
 */
#include "VellumtideApp/dashboard/DashboardView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/InsightsPage.hpp"
#include "VellumtideApp/dashboard/KeyboardRows.hpp"
#include "VellumtideApp/dashboard/OverviewPage.hpp"
#include "VellumtideApp/dashboard/ProjectDetailView.hpp"
#include "VellumtideApp/dashboard/ProjectsPage.hpp"
#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/dashboard/SessionsPage.hpp"
#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/design/UpdateAvailablePill.hpp"
#include "VellumtideApp/popover/PopoverModel.hpp"
#include "VellumtideApp/state/AppState.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

// Item-data role the sidebar delegate reads the count capsule from, one past `Qt::UserRole`.
constexpr int kBadgeRole = Qt::UserRole + 1;
// The sidebar's first width in the splitter; the minimum below holds because the splitter's panes
// cannot collapse.
constexpr int kSidebarWidth = 210;
constexpr int kSidebarMinimumWidth = 190;
// Fixed width of the empty state's explanation, so that it wraps into lines rather than widening
// the page.
constexpr int kEmptyTextWidth = 380;
// The sidebar's shade over the window.
const Color kSidebarShade = Color::text(0.04);
// A text of the sidebar in `colour`, reading at 4.5:1 on its shade (darker than the window
// in a light palette, where a grey or orange that reads on the window does not).
Color onSidebar(Color colour) { return colour.legibleOn(kSidebarShade); }

// Uses the view's explicit size, so the view need not end in a null byte.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// The first control in `part` that Tab stops at and that shows in `window`; none when
// `part` holds none.
QWidget* firstStopIn(QWidget& part, const QWidget& window) {
    // The focus chain is a ring over the whole window, so the walk starts after `part`, ends when
    // it comes back round to it, and `isAncestorOf` drops the controls outside `part`.
    for (QWidget* widget = part.nextInFocusChain(); widget != &part; widget = widget->nextInFocusChain())
        if ((widget->focusPolicy() & Qt::TabFocus) && part.isAncestorOf(widget) && widget->isVisibleTo(&window) &&
            widget->isEnabled())
            return widget;
    // Callers then put the keyboard on `part` itself.
    return nullptr;
}

// The save dialog of the desktop, over the window.
class DesktopFileDialogs final : public FileDialogs {
public:
    explicit DesktopFileDialogs(QWidget* window) : window_(window) {}
    // `QFileDialog::getSaveFileName` returns an empty string when the user cancels; that becomes
    // no name.
    std::optional<QString> saveFileName(const QString& proposedName, const QString& filter) override {
        const QString chosen = QFileDialog::getSaveFileName(window_, {}, proposedName, filter);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    }

private:
    QWidget* window_;
};

// A notice at the foot of the sidebar, in from its edge as the version line is.
constexpr int kSidebarNoticeIndent = 4;

// Puts `text` in a notice line and indents it by `kSidebarNoticeIndent` to line up with the
// version line.
QWidget* sidebarNotice(const QString& name, QWidget* text, QWidget* sidebar) {
    QWidget* line = DesignSystem::notice(name, text, TextStyle::caption, sidebar);
    line->setContentsMargins(kSidebarNoticeIndent, 0, 0, 0);
    return line;
}

// The page of each section.
DashboardPage* makePage(DashboardSection section, DashboardModel& model, UpdaterViewModel& updater, QWidget* parent) {
    // One page per section; the page's parent is the page stack, which owns it.
    switch (section) {
    case DashboardSection::overview: return new OverviewPage(model, updater, parent);
    case DashboardSection::sessions: return new SessionsPage(model, parent);
    case DashboardSection::projects: return new ProjectsPage(model, parent);
    case DashboardSection::insights: return new InsightsPage(model, parent);
    }
    // Reached only for a value that no case names.
    return nullptr;
}

// A sidebar row with a count capsule at its end when its count is above 0.
class SidebarRow : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Rows are at least 28 tall; `buildSidebar` sizes the list for exactly 28 per row, so taller
    // rows would be cut off rather than scrolled.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width(), std::max(size.height(), 28)};
    }

    // The default row is painted first, then the ring, then the capsule on top of both.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        // The style's focus mark vanishes on the selection's own colour; the ring does not.
        if (KeyboardRows::marks(option))
            KeyboardRows::paintRing(*painter, QRectF(option.rect).adjusted(2, 1, -2, -1), option.palette,
                                    option.state & QStyle::State_Selected, option.palette.color(QPalette::Window));
        // Rows with no data under `kBadgeRole` read as 0 and get no capsule.
        const int count = index.data(kBadgeRole).toInt();
        if (count <= 0) return;
        // Saved and restored around the capsule so its antialiasing, font, pen and brush do not
        // carry over to the next row painted with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QFont font = DesignSystem::font(TextStyle::caption, QFont::DemiBold);
        painter->setFont(font);
        const QString number = QString::number(count);
        const QFontMetricsF metrics(font);
        // The capsule is the text height plus 4, and at least as wide as it is tall. With a text
        // height of 14, a "3" about 5 wide gives max(18, 17) = 18, a circle; "128" about 20 wide
        // gives a pill 32 wide. A radius of half the height rounds its ends.
        const double height = metrics.height() + 4;
        const double width = std::max(height, metrics.horizontalAdvance(number) + 12);
        // The capsule ends 8 in from the row's right edge and is centred on the row's middle.
        const QRectF capsule(option.rect.right() - 8 - width, option.rect.center().y() - height / 2 + 0.5, width,
                             height);
        const DashboardView::BadgeColors colours =
            DashboardView::badgeColors(option.palette, option.state & QStyle::State_Selected);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colours.fill);
        painter->drawRoundedRect(capsule, height / 2, height / 2);
        painter->setPen(colours.text);
        painter->drawText(capsule, Qt::AlignCenter, number);
        painter->restore();
    }
};

// The sidebar's panel, a shade apart from the page area.
class SidebarPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The shade is resolved against the current palette on each paint, so a palette change needs
    // no extra step here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kSidebarShade.resolve(palette()));
    }
};

// A bold caption heading, in a grey made to read on the sidebar's shade and indented 4 like the
// notices.
ElidedLabel* sectionHeader(const QString& title, QWidget* parent) {
    ElidedLabel* header =
        ElidedLabel::styled(title, TextStyle::caption, onSidebar(DesignSystem::secondary()), parent, QFont::Bold);
    header->setContentsMargins(4, 0, 0, 0);
    return header;
}

// What the sidebar's rows and notices stand on: its shade over the window.
QColor sidebarFill(const QPalette& palette) {
    // The shade is translucent; compositing it over the window colour gives the opaque colour that
    // contrast checks must measure against.
    return Contrast::over(kSidebarShade.resolve(palette), palette.color(QPalette::Window));
}

// Gives a wrapping label the colour of a text style, against its window's palette.
void colourLabel(QLabel* label, Color colour, const QPalette& window) {
    // The label's palette is copied, changed in `WindowText` only, and set back, so its other
    // roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour.resolve(window));
    label->setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The window

DashboardView::BadgeColors DashboardView::badgeColors(const QPalette& palette, bool selected) {
    // Fallback ink for the plain row's number.
    const QColor ink = palette.color(QPalette::WindowText);
    if (selected) {
        // A light capsule on the selection, its number in the selection's own colour.
        const QColor fill = palette.color(QPalette::HighlightedText);
        // On a selected row the number asks for the selection colour against the light fill, with
        // black or white picked by the fill's luminance (above 0.5 means black) as the last
        // argument.
        return {fill, Contrast::legibleText(palette.color(QPalette::Highlight), {fill},
                                            Contrast::luminance(fill) > 0.5 ? QColor(Qt::black) : QColor(Qt::white))};
    }
    // The faint quaternary grey is strengthened 1.8 times, then composited over the sidebar's own
    // fill, so the capsule is opaque and its contrast is measured against what it actually stands
    // on.
    const QColor fill =
        Contrast::over(DesignSystem::quaternary().withOpacity(1.8).resolve(palette), sidebarFill(palette));
    return {fill, Contrast::legibleText(DesignSystem::secondary().resolve(palette), {fill}, ink)};
}

// Members initialise in declaration order: `ownDialogs_` is declared before `model_`, so the
// lambda can read `ownDialogs_.get()`. Declaring it after `model_` would hand the model a null
// dialog provider. When the caller gives dialogs, `ownDialogs_` stays null.
DashboardView::DashboardView(AppState& state, UpdaterViewModel& updater, DashboardEnvironment environment,
                             DashboardCommandRouter& router, QWidget* parent)
    : QMainWindow(parent),
      ownDialogs_(environment.dialogs ? nullptr : std::make_unique<DesktopFileDialogs>(this)),
      model_(state,
             [&] {
                 if (!environment.dialogs) environment.dialogs = ownDialogs_.get();
                 return std::move(environment);
             }()),
      router_(router) {
    setObjectName(QStringLiteral("main"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("split"));
    // Neither pane can be dragged down to nothing.
    split->setChildrenCollapsible(false);
    split->addWidget(buildSidebar());
    split->addWidget(buildDetail(updater));
    // Extra width on a resize goes to the page area; the sidebar keeps its width.
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarWidth, minimumWidth});
    setCentralWidget(split);
    // Runs after both halves are built, since it sets icons on `export_`, `rescan_` and every
    // section row, and colours `emptyText_`.
    paintIcons();

    // The page takes the new figures before `render` switches the stack to it and places the
    // keyboard, so what shows is already current.
    connect(&model_, &DashboardModel::derivedChanged, this, [this] {
        renderPage();
        render();
    });
    connect(&model_, &DashboardModel::sectionChanged, this, [this] {
        renderPage();
        render();
    });
    // Scope and tool filter changes only redraw the frame here; the pages are redrawn from
    // `derivedChanged`.
    connect(&model_, &DashboardModel::scopeChanged, this, &DashboardView::render);
    connect(&model_, &DashboardModel::toolFilterChanged, this, &DashboardView::render);
    connect(&model_, &DashboardModel::selectedRowChanged, this, &DashboardView::presentSelectedRow);
    // A new publication changes the title and the sidebar's error line and notices.
    connect(&state, &AppState::published, this, &DashboardView::render);
    // The first render, so the widgets show the model's state before any signal arrives.
    render();
}

DashboardView::~DashboardView() = default;

QWidget* DashboardView::buildSidebar() {
    auto* sidebar = new SidebarPanel(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(kSidebarMinimumWidth);
    auto* stack = new QVBoxLayout(sidebar);
    stack->setContentsMargins(10, 14, 10, 12);
    stack->setSpacing(6);

    stack->addWidget(sectionHeader(QStringLiteral("Analytics"), sidebar));
    sections_ = new QListWidget(sidebar);
    sections_->setObjectName(QStringLiteral("sections"));
    sections_->setItemDelegate(new SidebarRow(sections_));
    sections_->setFrameShape(QFrame::NoFrame);
    sections_->setFont(DesignSystem::font(TextStyle::body));
    sections_->setIconSize(QSize(16, 16));
    sections_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Auto-fill is off on the list and its viewport so the `SidebarPanel` shade shows through
    // behind the rows.
    sections_->viewport()->setAutoFillBackground(false);
    sections_->setAutoFillBackground(false);
    // Rows are added in `kAllSections` order. The row handler, `renderSidebar`
    // (`setCurrentRow(int(section))`) and `page` all take a row or an enum value as the same
    // position in that array.
    for (const DashboardSection section : kAllSections)
        sections_->addItem(new QListWidgetItem(text(DashboardSections::rawValue(section))));
    // Room for every row at 28 plus 4, with no scroll bar; with four sections that is 4 × 28 + 4 =
    // 116.
    sections_->setFixedHeight(int(kAllSections.size()) * 28 + 4);
    connect(sections_, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of -1, meaning no current row, sets nothing.
        if (row >= 0) model_.setSection(kAllSections[std::size_t(row)]);
    });
    stack->addWidget(sections_);
    stack->addSpacing(10);

    stack->addWidget(sectionHeader(QStringLiteral("Scope"), sidebar));
    range_ = new SegmentedControl(QStringLiteral("Range"), {QStringLiteral("Today"), QStringLiteral("Current cycle")},
                                  SegmentedControl::Size::small, sidebar);
    range_->setObjectName(QStringLiteral("range"));
    connect(range_, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { model_.setQuickScope(index == 0 ? "today" : "cycle"); });
    stack->addWidget(range_);

    cycleRow_ = new QWidget(sidebar);
    auto* cycleLine = new QHBoxLayout(cycleRow_);
    cycleLine->setContentsMargins(0, 0, 0, 0);
    cycleLine->setSpacing(8);
    auto* cycleTitle = new QLabel(QStringLiteral("Cycle"), cycleRow_);
    cycleTitle->setFont(DesignSystem::font(TextStyle::subheadline));
    cycleLine->addWidget(cycleTitle);
    cycle_ = new QComboBox(cycleRow_);
    cycle_->setObjectName(QStringLiteral("cycle"));
    cycle_->setFont(DesignSystem::font(TextStyle::subheadline));
    // `activated` fires only on a user's choice, so the rebuild of the items in `renderSidebar`
    // does not call `setCycle`; each item's data holds the cycle's key.
    connect(cycle_, &QComboBox::activated, this,
            [this](int index) { model_.setCycle(cycle_->itemData(index).toString().toStdString()); });
    cycleLine->addWidget(cycle_, 1);
    stack->addWidget(cycleRow_);

    allTime_ = new QCheckBox(QStringLiteral("All time"), sidebar);
    allTime_->setObjectName(QStringLiteral("allTime"));
    allTime_->setFont(DesignSystem::font(TextStyle::subheadline));
    // `toggled` also fires on `setChecked`, which is why `renderSidebar` blocks its signals while
    // writing the model's value back.
    connect(allTime_, &QCheckBox::toggled, &model_, &DashboardModel::setAllTime);
    stack->addWidget(allTime_);
    stack->addStretch(1);

    // The notices tell the user something: their orange reads at 4.5:1 on the sidebar.
    const Color orange = onSidebar(DesignSystem::named(Named::orange));
    errorText_ = ElidedLabel::styled({}, TextStyle::caption, orange, nullptr);
    errorLine_ = sidebarNotice(QStringLiteral("errorLine"), errorText_, sidebar);
    errorLine_->setToolTip(QStringLiteral("Some session lines were corrupt and excluded from analytics"));
    stack->addWidget(errorLine_);
    // Each of the four notice members is filled through its pointer, gets its object name and the
    // notice indent, and is stacked in this order above the version line.
    for (auto [notice, name] : {std::pair(&historyNotice_, "historyNotice"),
                                std::pair(&historyWriteNotice_, "historyWriteNotice"),
                                std::pair(&unreadableFoldersNotice_, "unreadableFoldersNotice"),
                                std::pair(&unreadableLogsNotice_, "unreadableLogsNotice")}) {
        *notice = WrappingNotice::make(QString::fromLatin1(name), TextStyle::caption, orange, sidebar);
        notice->line->setContentsMargins(kSidebarNoticeIndent, 0, 0, 0);
        stack->addWidget(notice->line);
    }
    // `VT_VERSION` joins the literal by concatenation, so it must expand to a string literal.
    ElidedLabel* version = ElidedLabel::styled(QStringLiteral("Vellumtide " VT_VERSION), TextStyle::caption2,
                                               onSidebar(DesignSystem::tertiary()), sidebar);
    version->setObjectName(QStringLiteral("version"));
    version->setContentsMargins(4, 0, 0, 0);
    stack->addWidget(version);
    return sidebar;
}

QWidget* DashboardView::buildDetail(UpdaterViewModel& updater) {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("detail"));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The toolbar sits in the page column, not the main window's toolbar area, so it spans only
    // the page area.
    toolbar_ = new QToolBar(column);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(16, 16));
    stack->addWidget(toolbar_);
    // Made before the pages: Tab reaches the widgets in the order they were made in, and
    // the toolbar and the search notice read before the page under them.
    buildToolbar(updater);
    stack->addWidget(buildSearchNotice(column));

    // Holds the loading indicator, the empty state and the page stack; `render` chooses among the
    // three.
    detail_ = new QStackedWidget(column);
    loading_ = new QWidget(detail_);
    loading_->setObjectName(QStringLiteral("loading"));
    auto* waiting = new QVBoxLayout(loading_);
    waiting->addStretch(1);
    auto* busy = new QProgressBar(loading_);
    // A range of 0 to 0 makes the bar a busy indicator with no progress value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    waiting->addWidget(busy, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(QStringLiteral("Loading dashboard \u2026"), loading_);
    loadingText->setFont(DesignSystem::font(TextStyle::body));
    waiting->addWidget(loadingText, 0, Qt::AlignHCenter);
    waiting->addStretch(1);
    detail_->addWidget(loading_);
    // `buildEmptyState` parents its widget to `detail_`, so it must run after `detail_` exists.
    detail_->addWidget(buildEmptyState());

    pages_ = new QStackedWidget(detail_);
    pages_->setObjectName(QStringLiteral("pages"));
    // `pageOf_` is indexed like `kAllSections`, which `page` relies on.
    for (std::size_t i = 0; i < kAllSections.size(); ++i) {
        pageOf_[i] = makePage(kAllSections[i], model_, updater, pages_);
        pages_->addWidget(pageOf_[i]);
    }
    detail_->addWidget(pages_);
    stack->addWidget(detail_, 1);
    return column;
}

QWidget* DashboardView::buildSearchNotice(QWidget* parent) {
    searchNotice_ = new QWidget(parent);
    searchNotice_->setObjectName(QStringLiteral("searchNotice"));
    // In line with the pages' own content, over it.
    auto* row = new QHBoxLayout(searchNotice_);
    row->setContentsMargins(16, 10, 16, 0);
    row->setSpacing(6);
    // The magnifying glass is as tall as a callout line, matching the text beside it.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::callout)).height();
    row->addWidget(new SymbolView("magnifyingglass", glyph, DesignSystem::secondary(), searchNotice_));
    // The search is what the user typed or pasted: elided to the width, never markup.
    searchNoticeText_ =
        ElidedLabel::styled({}, TextStyle::callout, DesignSystem::secondary().legible(), searchNotice_);
    searchNoticeText_->setObjectName(QStringLiteral("searchNoticeText"));
    row->addWidget(searchNoticeText_);
    auto* clear = new QPushButton(QStringLiteral("Clear Search"), searchNotice_);
    clear->setObjectName(QStringLiteral("clearSearch"));
    clear->setFont(DesignSystem::font(TextStyle::subheadline));
    connect(clear, &QPushButton::clicked, &model_, &DashboardModel::clearSearch);
    row->addWidget(clear);
    row->addStretch(1);
    return searchNotice_;
}

QWidget* DashboardView::buildEmptyState() {
    empty_ = new QWidget(detail_);
    empty_->setObjectName(QStringLiteral("emptyState"));
    auto* stack = new QVBoxLayout(empty_);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(10);
    stack->addStretch(1);
    // The chart glyph is as tall as a large-title line.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::largeTitle)).height();
    stack->addWidget(new SymbolView("chart.bar", glyph, DesignSystem::tertiary(), empty_), 0, Qt::AlignHCenter);
    // The title may quote a long search: it takes the page's width, so that a search of a
    // few words is named whole, and elides past it rather than widening the window.
    emptyTitle_ = ElidedLabel::styled({}, TextStyle::headline, Color::role(QPalette::WindowText), empty_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    stack->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyText_ = new QLabel(empty_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setTextFormat(Qt::PlainText);
    emptyText_->setFont(DesignSystem::font(TextStyle::caption));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    // With word wrap and a fixed width, long explanations wrap to several lines instead of
    // widening the page.
    emptyText_->setFixedWidth(kEmptyTextWidth);
    // Centred by stretches, not by an alignment, so that the layout gives the wrapped
    // lines the height they need.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(emptyText_);
    centred->addStretch(1);
    stack->addLayout(centred);
    // Kept so `render` can show or hide each button per the model's empty state.
    auto* rescan = new QPushButton(QStringLiteral("Rescan Now"), empty_);
    rescan->setObjectName(QStringLiteral("emptyRescan"));
    connect(rescan, &QPushButton::clicked, &model_, &DashboardModel::refresh);
    emptyRescan_ = rescan;
    stack->addWidget(rescan, 0, Qt::AlignHCenter);
    auto* clear = new QPushButton(QStringLiteral("Clear Search"), empty_);
    clear->setObjectName(QStringLiteral("emptyClearSearch"));
    connect(clear, &QPushButton::clicked, &model_, &DashboardModel::clearSearch);
    emptyClearSearch_ = clear;
    stack->addWidget(clear, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    return empty_;
}

void DashboardView::buildToolbar(UpdaterViewModel& updater) {
    // Expanding spacers on both sides of the tool picker centre it; the pill, Export and Rescan
    // after the second spacer sit at the right end.
    const auto spacer = [this] {
        auto* space = new QWidget(toolbar_);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return space;
    };
    toolbar_->addWidget(spacer());
    // Segments come from `PopoverModel`; `toolOfSegment` and `segmentOfTool` map between a segment
    // and a tool filter in both directions.
    tools_ = new SegmentedControl(QString(), PopoverModel::toolSegments(), SegmentedControl::Size::regular, toolbar_);
    tools_->setObjectName(QStringLiteral("toolPicker"));
    tools_->setAccessibleName(QStringLiteral("Tools"));
    tools_->setToolTip(QStringLiteral("Show one tool or both"));
    tools_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(tools_, &SegmentedControl::currentIndexChanged, this,
            [this](int segment) { model_.setToolFilter(PopoverModel::toolOfSegment(segment)); });
    toolbar_->addWidget(tools_);
    toolbar_->addWidget(spacer());
    toolbar_->addWidget(new UpdateAvailablePill(updater, toolbar_));

    export_ = new QToolButton(toolbar_);
    export_->setObjectName(QStringLiteral("exportMenu"));
    export_->setText(QStringLiteral("Export"));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the export menu at once, with no separate arrow.
    export_->setPopupMode(QToolButton::InstantPopup);
    auto* exports = new QMenu(export_);
    exports->addAction(QStringLiteral("Export CSV"), &model_, &DashboardModel::exportCSV);
    exports->addAction(QStringLiteral("Export JSON"), &model_, &DashboardModel::exportJSON);
    export_->setMenu(exports);
    toolbar_->addWidget(export_);

    rescan_ = new QToolButton(toolbar_);
    rescan_->setObjectName(QStringLiteral("rescanButton"));
    rescan_->setToolTip(QStringLiteral("Rescan now"));
    rescan_->setAccessibleName(QStringLiteral("Rescan now"));
    connect(rescan_, &QToolButton::clicked, &model_, &DashboardModel::refresh);
    toolbar_->addWidget(rescan_);
}

// Icons are drawn into pixmaps in the palette's colours at that moment, so `changeEvent` calls
// this again on a palette change.
void DashboardView::paintIcons() {
    const QColor ink = palette().color(QPalette::ButtonText);
    export_->setIcon(Symbols::icon("square.and.arrow.up", 16, ink));
    rescan_->setIcon(Symbols::icon("arrow.clockwise", 16, ink));
    // The symbols in the accent colour, and on the chosen row in its text colour.
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor chosen = palette().color(QPalette::HighlightedText);
    for (std::size_t i = 0; i < kAllSections.size(); ++i) {
        const std::string_view symbol = DashboardSections::symbol(kAllSections[i]);
        QIcon icon = Symbols::icon(symbol, 16, accent);
        // A second pixmap in `HighlightedText` is used in the Selected mode, so the chosen row's
        // symbol reads on the selection colour.
        icon.addPixmap(Symbols::icon(symbol, 16, chosen).pixmap(16), QIcon::Selected);
        sections_->item(int(i))->setIcon(icon);
    }
    // The empty state's explanation says what to do: it reads at 4.5:1, as the notices do.
    colourLabel(emptyText_, DesignSystem::secondary().legible(), palette());
}

DashboardPage& DashboardView::page(DashboardSection section) const {
    // Indexes by the enum's value, which matches the position the page was built at.
    return *pageOf_[std::size_t(section)];
}

QStringList DashboardView::listedSessions() const {
    QStringList names;
    // The cast holds because `makePage` builds a `SessionsPage` for the sessions section.
    for (const SessionRow& row : static_cast<SessionsPage&>(page(DashboardSection::sessions)).rows())
        names.append(QString::fromStdString(row.name));
    return names;
}

ProjectDetailView* DashboardView::projectDetail() const {
    // The cast holds because `makePage` builds a `ProjectsPage` for the projects section.
    return static_cast<ProjectsPage&>(page(DashboardSection::projects)).detail();
}

void DashboardView::render() {
    setWindowTitle(model_.windowTitle());
    const DashboardModel::Detail detail = model_.detail();
    // The toolbar shows only over a page, not over loading or the empty state.
    toolbar_->setVisible(detail == DashboardModel::Detail::page);
    switch (detail) {
    case DashboardModel::Detail::loading: detail_->setCurrentWidget(loading_); break;
    case DashboardModel::Detail::empty: detail_->setCurrentWidget(empty_); break;
    case DashboardModel::Detail::page: detail_->setCurrentWidget(pages_); break;
    }
    const std::optional<QString> notice = model_.searchNotice();
    searchNotice_->setVisible(notice.has_value());
    searchNoticeText_->setText(notice.value_or(QString()));
    // The tooltip converts the search to rich text as plain text, so markup the user typed shows
    // literally and long searches wrap.
    searchNoticeText_->setToolTip(notice ? Qt::convertFromPlainText(*notice, Qt::WhiteSpaceNormal) : QString());
    const DashboardRules::EmptyState empty = model_.emptyState();
    emptyTitle_->setText(empty.title);
    emptyText_->setText(empty.text);
    emptyRescan_->setVisible(empty.offersRescan);
    emptyClearSearch_->setVisible(empty.offersClearSearch);
    // Runs after the stack and the empty-state buttons have their new visibility, so it judges
    // what actually shows.
    keepKeyboardInSight();
    tools_->setCurrentIndex(PopoverModel::segmentOfTool(model_.toolFilter()));
    renderSidebar();
}

// The page area's stack hands the keyboard, when it was on the part that goes, to the
// control that last had it in the part that comes, even one out of sight there: after the
// empty state's Clear Search on the Overview, the Sessions page's search field, hidden
// with its page, so that what was typed next narrowed every figure unseen. The keyboard
// goes on to the first control that shows in the page area instead.
void DashboardView::keepKeyboardInSight() {
    QWidget* focused = QApplication::focusWidget();
    // Nothing to move when no widget has the keyboard, when it is outside the page area, or when
    // it still shows.
    if (!focused || !detail_->isAncestorOf(focused) || focused->isVisibleTo(this)) return;
    QWidget* shown = detail_->currentWidget();
    // Falls back to the shown part itself when it holds no Tab stop.
    QWidget* stop = firstStopIn(*shown, *this);
    (stop ? stop : shown)->setFocus(Qt::OtherFocusReason);
}

void DashboardView::renderSidebar() {
    {
        // The blocker keeps the write from firing `currentRowChanged`, which would call
        // `setSection` again.
        const QSignalBlocker quiet(sections_);
        sections_->setCurrentRow(int(model_.section()));
    }
    const auto& derived = model_.derived();
    // The Insights capsule counts the derived insights; with no figures yet the count is 0 and no
    // capsule is drawn.
    sections_->item(int(DashboardSection::insights))->setData(kBadgeRole, derived ? int(derived->insights.size()) : 0);
    range_->setCurrentIndex(model_.quickScope() == "today" ? 0 : 1);

    cycleRow_->setVisible(model_.showsCycleMenu());
    {
        const QSignalBlocker quiet(cycle_);
        // The items are rebuilt on each render, under a blocker so clearing and refilling send no
        // signals.
        cycle_->clear();
        for (const DashboardRules::CycleOption& option : model_.cycleOptions())
            cycle_->addItem(option.label, QString::fromStdString(option.key));
        // A binding that matches no option (no snapshot yet) shows no choice.
        cycle_->setCurrentIndex(cycle_->findData(QString::fromStdString(model_.cycleBinding())));
    }
    {
        const QSignalBlocker quiet(allTime_);
        allTime_->setChecked(model_.allTime());
    }
    const Publication& shown = model_.state().publication();
    errorLine_->setVisible(shown.lastError.has_value());
    // With no error the line is hidden and its text empty.
    errorText_->setText(QString::fromStdString(shown.lastError.value_or("")));
    // Turns an optional UTF-8 string into an optional `QString`; no value passes through as
    // `std::nullopt`.
    const auto text = [](const std::optional<std::string>& notice) {
        return notice ? std::optional(QString::fromStdString(*notice)) : std::nullopt;
    };
    historyNotice_.show(text(shown.historyNotice));
    historyWriteNotice_.show(text(shown.historyWriteNotice));
    unreadableFoldersNotice_.show(text(shown.unreadableFoldersNotice));
    unreadableLogsNotice_.show(text(shown.unreadableLogsNotice));
}

void DashboardView::renderPage() {
    // Pages render only when the page area shows a page; the others get their figures via
    // `sectionChanged` when they come to show.
    if (model_.detail() != DashboardModel::Detail::page) return;
    DashboardPage& shown = page(model_.section());
    pages_->setCurrentWidget(&shown);
    shown.render(*model_.derived());
}

void DashboardView::presentSelectedRow() {
    const auto& row = model_.selectedRow();
    // `selectedRow` becoming empty also emits, so this returns without presenting anything.
    if (!row) return;  // the sheet has closed
    // `sheet_` is a `QPointer`, so it reads null once the sheet is destroyed; closing the sheet
    // tells the model through `closeSessionSheet`.
    SessionDetailSheet::present(sheet_, model_.state(), *row, this, [this] { model_.closeSessionSheet(); });
}

void DashboardView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // On each show the router is installed and any pending hand-off applied before the model
    // becomes active.
    model_.installCommandRouter(router_);
    model_.applyPendingHandOff();
    model_.setActive(true);
}

void DashboardView::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    model_.setActive(false);
}

void DashboardView::changeEvent(QEvent* event) {
    // Icons are repainted on a palette change, before the base class handles the event.
    if (event->type() == QEvent::PaletteChange) paintIcons();
    QMainWindow::changeEvent(event);
}

}  // namespace vt
