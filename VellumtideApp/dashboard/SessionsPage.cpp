/*
 * Builds the dashboard's Sessions page: a header with the search field, the insight chip and the
 * session count, above a table whose data comes from SessionRowsTable. The constructor connects
 * DashboardModel's signals so that the field mirrors the model's query, the chip follows the path
 * filter, and a sort change lists the current rows again; typing and header clicks go back to the
 * model rather than acting on the table directly. render asks DashboardRules for the rows in
 * scope, sets the count and hands the rows to list. list sorts them by the model's order, swaps
 * them into the table model, quietly reselects the previous row and redraws the sort arrow. A
 * press only records the selected ID, while KeyboardRows' callback chooses the session.
 */
#include "VellumtideApp/dashboard/SessionsPage.hpp"

#include <algorithm>

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/KeyboardRows.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/CostEstimator.hpp"

// The table hands the session cell its whole row.
Q_DECLARE_METATYPE(const vt::SessionRow*)

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

// Title and ideal width of one table column. A column's place in kColumns is its section index,
// and the code casts SessionColumn values to that same index, so this order must follow
// SessionColumn's.
struct ColumnLook {
    const char* title;
    int width;  // the ideal width
};

constexpr std::array<ColumnLook, 7> kColumns = {{
    {"Session", 280},
    {"Project", 115},
    {"Model", 120},
    {"Requests", 64},
    {"Tokens", 70},
    {"\u2248 Cost", 64},
    {"Last active", 125},
}};

// Used both as the cost header's tool tip and as the tool tip of every cost cell.
const QString kCostHelp =
    QStringLiteral("API-equivalent at list prices \u2014 under a subscription the marginal cost is ~$0");

// Converts a UTF-8 std::string to a QString.
QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// A capsule filled with `colour`, as the tags and chips of the page sit on.
void paintCapsule(QPainter& painter, const QRectF& box, const QColor& colour) {
    // The state is saved and restored so that the pen and brush set here do not carry over into
    // what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A corner radius of half the height gives fully round ends whatever the box's width.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.restore();
}

// The yellow capsule behind the insight chip.
class Chip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget with the translucent yellow; the symbol, title and close button laid
    // out in buildChip sit on top of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCapsule(painter, QRectF(rect()), DesignSystem::named(Named::yellow).withOpacity(0.15).resolve(palette()));
    }
};

// The session cell: the kind's dot, the agent's badge, the name and, for a guardian
// session, the "review" tag.
class SessionCell : public KeyboardRows::Cell {
public:
    using KeyboardRows::Cell::Cell;

    // Lets the style draw the cell's background and selection, then paints the row's contents by
    // hand from left to right. Starting from the box 4 px in from each side, the 7 px dot and a 6
    // px gap put the badge at left + 13, and the name starts 6 px after the badge.
    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override {
        QStyleOptionViewItem option = given;
        initStyleOption(&option, index);
        const QString name = option.text;
        // The text is cleared so that drawControl paints only the background and selection, not a
        // second copy of the name under the hand-drawn one.
        option.text.clear();
        const QWidget* view = option.widget;
        view->style()->drawControl(QStyle::CE_ItemViewItem, &option, painter, view);

        // UserRole carries a pointer into the table model's row vector, which only lasts until the
        // next setRows. Without a row, only the background is drawn.
        const auto* row = index.data(Qt::UserRole).value<const SessionRow*>();
        if (!row) return;
        const QPalette& palette = option.palette;
        const QRectF box = QRectF(option.rect).adjusted(4, 0, -4, 0);
        double x = box.left();
        const double middle = box.center().y();

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(DesignSystem::kindColor(row->kind).resolve(palette));
        painter->drawEllipse(QRectF(x, middle - 3.5, 7, 7));
        x += 7 + 6;
        const QSize badge = ToolBadge::badgeSize();
        ToolBadge::paint(*painter, QRectF(x, middle - badge.height() / 2.0, badge.width(), badge.height()),
                         row->session->tool, palette);
        x += badge.width() + 6;

        const bool review = row->session->source.isGuardian;
        QFont tagFont = option.font;
        tagFont.setPixelSize(7);
        tagFont.setWeight(QFont::DemiBold);
        // The tag is as wide as "review" in the 7 px demibold font, plus 4 px of padding on each
        // side; without a tag it takes no room.
        const double tagWidth = review ? QFontMetricsF(tagFont).horizontalAdvance(QStringLiteral("review")) + 8 : 0;
        const QFontMetricsF metrics(option.font);
        // Room for the name is what remains after the badge, less the tag and its 6 px gap. For
        // example, right 280, x 40 and tag 30 leave 280 − 40 − 36 = 204. The value is floored at
        // zero for very narrow columns.
        const double room = std::max(0.0, box.right() - x - (review ? tagWidth + 6 : 0));
        const QString shown = metrics.elidedText(name, Qt::ElideRight, room);
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : DesignSystem::primary().resolve(palette));
        painter->setFont(option.font);
        // The name's box is only as wide as the elided text, so the tag follows 6 px after the
        // name instead of sitting at the column's right edge.
        const QRectF nameBox(x, box.top(), metrics.horizontalAdvance(shown) + 1, box.height());
        painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (review) {
            const Color orange = DesignSystem::named(Named::orange);
            const double height = QFontMetricsF(tagFont).height() + 2;
            const QRectF tag(nameBox.right() + 6, middle - height / 2, tagWidth, height);
            paintCapsule(*painter, tag, orange.withOpacity(0.15).resolve(palette));
            painter->setFont(tagFont);
            // The tag's text colour is orange adjusted for legibility on the tag's own translucent
            // orange fill.
            painter->setPen(orange.legibleOn(orange.withOpacity(0.15)).resolve(palette));
            painter->drawText(tag, Qt::AlignCenter, QStringLiteral("review"));
        }
        painter->restore();
    }
};

}  // namespace

// The listed sessions as the table view reads them. The estimated cost walks every
// request of a session, so it is worked out for the rows the table draws, once each.
class SessionRowsTable : public QAbstractTableModel {
public:
    // prices_ is kept by reference, so the UserDefaults that model_.prices() returns must outlive
    // this table model. The view is the parent, and its palette resolves the foreground colours.
    SessionRowsTable(const UserDefaults& prices, QWidget* view)
        : QAbstractTableModel(view), prices_(prices), view_(view) {}

    const std::vector<SessionRow>& rows() const { return rows_; }

    // A full reset. costs_ is resized to the new row count and blanked, so no cost worked out for
    // an earlier list is reused for a different row at the same place.
    void setRows(std::vector<SessionRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        costs_.assign(rows_.size(), QString());
        endResetModel();
    }

    // A flat table: only the invisible root has rows, and any valid parent has none.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(kColumns.size()); }

    // Titles come from kColumns for horizontal sections in range. Only the cost section has a
    // header tool tip.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < int(kColumns.size()))
            return QString::fromUtf8(kColumns[std::size_t(section)].title);
        if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == int(SessionColumn::cost))
            return kCostHelp;
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        // Qt passes only indexes within rowCount and columnCount, so the row and the SessionColumn
        // cast are in range.
        const SessionRow& row = rows_[std::size_t(index.row())];
        const auto column = SessionColumn(index.column());
        switch (role) {
        case Qt::DisplayRole: return display(index.row(), row, column);
        // Q_DECLARE_METATYPE at the top of the file lets this const pointer travel in a QVariant
        // to SessionCell.
        case Qt::UserRole: return QVariant::fromValue(&row);
        case Qt::ToolTipRole:
            if (column == SessionColumn::cost) return kCostHelp;
            // Names come from the logs: shown as plain text, never as markup.
            if (column == SessionColumn::session) return Qt::convertFromPlainText(text(row.name));
            return {};
        case Qt::FontRole:
            // Text columns use the body font, while the numeric and date columns use the smaller
            // caption font.
            if (column == SessionColumn::session || column == SessionColumn::project || column == SessionColumn::model)
                return DesignSystem::font(TextStyle::body);
            return DesignSystem::font(TextStyle::caption);
        // Cost is drawn in the secondary colour and every other column in the primary colour, each
        // made legible and resolved against the view's current palette.
        case Qt::ForegroundRole:
            return (column == SessionColumn::cost ? DesignSystem::secondary() : DesignSystem::primary())
                .legible()
                .resolve(view_->palette());
        default: return {};
        }
    }

private:
    // place is the row's index in rows_ and selects its slot in the cost cache.
    QString display(int place, const SessionRow& row, SessionColumn column) const {
        switch (column) {
        case SessionColumn::session: return text(row.name);  // shown as SessionNaming::shownName makes it
        case SessionColumn::project: return DesignSystem::nameText(row.project);
        case SessionColumn::model: return DesignSystem::nameText(row.model);
        case SessionColumn::requests: return QString::number(row.requests);
        case SessionColumn::tokens: return text(fmtTokens(row.tokens));
        case SessionColumn::cost: {
            // An empty entry means the cost has not been worked out yet. It is computed, from
            // every request of the session, the first time the cell is drawn and reused
            // afterwards; an entry that stays empty is worked out again at the next draw.
            QString& cost = costs_[std::size_t(place)];
            if (cost.isEmpty()) cost = text(CostEstimator::fmtUSD(CostEstimator::cost(*row.session, prices_)));
            return cost;
        }
        // Last activity, formatted as month, day and time.
        case SessionColumn::lastActive: return Fmt::monthDayTime(row.lastActiveDate);
        }
        // Reached only for a column value outside SessionColumn's cases.
        return {};
    }

    const UserDefaults& prices_;
    QWidget* view_;
    std::vector<SessionRow> rows_;
    mutable std::vector<QString> costs_;  // empty until first drawn
};

// Header first, then the table with stretch 1, so the table takes all the remaining height.
SessionsPage::SessionsPage(DashboardModel& model, QWidget* parent) : DashboardPage(parent), model_(model) {
    setObjectName(QStringLiteral("sessionsPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 10, 16, 0);
    stack->setSpacing(10);
    stack->addWidget(buildHeader());
    buildTable();
    stack->addWidget(table_, 1);

    // setText emits textChanged, which writes the query back to the model. The comparison keeps an
    // unchanged query from round-tripping and from resetting the cursor while the user types.
    connect(&model_, &DashboardModel::searchQueryChanged, this, [this] {
        const QString query = text(model_.searchQuery());
        if (search_->text() != query) search_->setText(query);
    });
    connect(&model_, &DashboardModel::searchFocusRequested, this,
            [this] { search_->setFocus(Qt::ShortcutFocusReason); });
    // A new path filter updates the chip and, once a derivation exists, rebuilds the rows from it
    // at once.
    connect(&model_, &DashboardModel::sessionPathFilterChanged, this, [this] {
        renderChip();
        if (model_.derived()) render(*model_.derived());
    });
    // A new sort order lists the rows already shown, as a copy, without deriving them again.
    connect(&model_, &DashboardModel::sortOrderChanged, this, [this] { list(rows_->rows()); });
    // Called once here so that, with no path filter at start, the chip starts hidden.
    renderChip();
}

// The magnifier glyph is sized to the body font's height so it matches the field's text.
QWidget* SessionsPage::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(4);
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::body)).height();
    row->addWidget(new SymbolView("magnifyingglass", glyph, DesignSystem::tertiary(), header));
    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("sessionSearch"));
    search_->setPlaceholderText(QStringLiteral("Filter by name, project, model, path, tool \u2026"));
    search_->setToolTip(QStringLiteral("Filter sessions (Ctrl+F)"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(280);
    // Every keystroke goes to the model. The model's searchQueryChanged then finds the field
    // already holding that text, so the field is left alone.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& query) { model_.setSearchQuery(query.toStdString()); });
    row->addWidget(search_);
    row->addSpacing(8);
    row->addWidget(buildChip());
    row->addStretch(1);
    // Starts empty; render fills it with the shown and total counts.
    count_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::secondary(), header);
    count_->setObjectName(QStringLiteral("sessionCount"));
    row->addWidget(count_);
    return header;
}

// Keeps chip_ and chipTitle_ for renderChip, which shows, hides and titles the chip.
QWidget* SessionsPage::buildChip() {
    chip_ = new Chip(this);
    chip_->setObjectName(QStringLiteral("insightChip"));
    auto* row = new QHBoxLayout(chip_);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    const QFont caption = DesignSystem::font(TextStyle::caption);
    const int glyph = QFontMetrics(caption).height();
    row->addWidget(new SymbolView("lightbulb.fill", glyph, DesignSystem::named(Named::yellow), chip_));
    chipTitle_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::primary(), chip_);
    chipTitle_->setObjectName(QStringLiteral("chipTitle"));
    // The insight title is kept to 360 px so that a long title cannot push the count out of the
    // header.
    chipTitle_->setMaximumWidth(360);
    row->addWidget(chipTitle_);
    auto* close = new QToolButton(chip_);
    close->setObjectName(QStringLiteral("chipClose"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Show all sessions"));
    close->setAccessibleName(QStringLiteral("Show all sessions"));
    // The icon's colour is resolved against the page's palette once, at build time.
    close->setIcon(Symbols::icon("xmark.circle.fill", glyph, DesignSystem::secondary().resolve(palette())));
    close->setIconSize(QSize(glyph, glyph));
    close->setFixedSize(glyph + 2, glyph + 2);
    // Clearing the filter makes the model emit sessionPathFilterChanged, which hides the chip and
    // lists every session again.
    connect(close, &QToolButton::clicked, this, [this] { model_.setSessionPathFilter(std::nullopt); });
    row->addWidget(close);
    return chip_;
}

// rows_ is parented to table_, so Qt deletes it along with the table.
void SessionsPage::buildTable() {
    table_ = new KeyboardRows::Table(this);
    table_->setObjectName(QStringLiteral("sessionsTable"));
    rows_ = new SessionRowsTable(model_.prices(), table_);
    table_->setModel(rows_);
    table_->setItemDelegateForColumn(int(SessionColumn::session), new SessionCell(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The arrow keys only move the selection; a click, Return or Space opens the sheet.
    KeyboardRows::enable(*table_, [this](const QModelIndex& row) { model_.chooseSession(idAt(row)); });
    // A press records the selected ID in the model, which list falls back to when the table has no
    // selection.
    connect(table_, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& row) { model_.setSelectedID(idAt(row)); });
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setFrameShape(QFrame::NoFrame);
    table_->verticalHeader()->hide();
    // Each row is the body font's height plus 10 px.
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(DesignSystem::font(TextStyle::body)).height() + 10);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(56);
    // A column is never narrower than its title and sort arrow need in the desktop's font,
    // which may be larger than the one the widths were chosen for.
    for (std::size_t column = 0; column < kColumns.size(); ++column)
        header->resizeSection(int(column), std::max(kColumns[column].width, header->sectionSizeHint(int(column))));
    // The session column takes any extra width, and the other columns keep the sizes set above.
    header->setSectionResizeMode(int(SessionColumn::session), QHeaderView::Stretch);
    // The header only reports the click: the order is the model's, and the cost column
    // takes no part in it.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        // The model works out the new order and announces it, which lists the rows again. The
        // indicator is then set from the model's first key, whatever the header showed after the
        // click.
        model_.clickColumn(SessionColumn(section));
        const auto& first = model_.sortOrder().front();
        DesignSystem::showSortIndicator(table_->horizontalHeader(), int(first.column), first.ascending);
    });
}

// The rows in table order, as last given to the table model.
const std::vector<SessionRow>& SessionsPage::rows() const { return rows_->rows(); }

// Rows are narrowed by the insight's path filter and by the model's snapshot IDs and names. The
// count compares the rows shown with every derived row.
void SessionsPage::render(const DashboardDerived& derived) {
    std::vector<SessionRow> rows =
        DashboardRules::tableRows(derived, model_.sessionPathFilter(), model_.snapIDs(), model_.snapNames());
    count_->setText(DashboardRules::sessionCount(rows.size(), derived.rows.size()));
    list(std::move(rows));
}

void SessionsPage::list(std::vector<SessionRow> rows) {
    // Sorted before reaching the table model, which keeps rows in the order it is given.
    SessionRows::sort(rows, model_.sortOrder());
    // A new list clears Qt's selection. The row selected before, which the arrow keys may
    // have moved away from the opened one, is selected again, quietly, so that the table
    // does not scroll to it at every new list.
    const QModelIndexList before = table_->selectionModel()->selectedRows();
    // Read before setRows: the reset clears Qt's selection, and idAt must look the old row up in
    // the old list. With no table selection, the model's selected ID is used.
    const std::optional<std::string> selected = before.isEmpty() ? model_.selectedID() : idAt(before.front());
    // The blocker lasts until list returns, covering both the reset and the reselection.
    const QSignalBlocker quiet(table_->selectionModel());
    rows_->setRows(std::move(rows));
    const auto& listed = rows_->rows();
    // Finds the previous selection by ID in the new list. When it is gone, or nothing was
    // selected, the table is left without a selection.
    for (std::size_t place = 0; selected && place < listed.size(); ++place)
        if (listed[place].id == *selected) {
            // Column 0 with the Rows flag selects the whole row and makes it the current one.
            table_->selectionModel()->setCurrentIndex(rows_->index(int(place), 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            break;
        }
    // Requires the model's sort order to hold at least one key.
    const auto& first = model_.sortOrder().front();
    DesignSystem::showSortIndicator(table_->horizontalHeader(), int(first.column), first.ascending);
}

// The chip is visible only while a path filter is set, and its title is that filter's title.
void SessionsPage::renderChip() {
    const auto& filter = model_.sessionPathFilter();
    chip_->setVisible(filter.has_value());
    chipTitle_->setText(filter ? text(filter->title) : QString());
}

// Returns a reference into the current rows, which stays valid only until the next setRows. The
// index must come from this table's current model, because there is no bounds check.
const std::string& SessionsPage::idAt(const QModelIndex& row) const {
    return rows_->rows()[std::size_t(row.row())].id;
}

}  // namespace vt
