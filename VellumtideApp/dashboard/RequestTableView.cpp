/*
 * Builds the session's request table and keeps it in step with a RequestTableModel. The
 * constructor lays out the header, a divider, the filter bar and the table, and only then calls
 * renderSession. renderSession writes to the labels, the summary grid and the type box that those
 * builders created, then ends in renderRows. renderRows runs after every filter or sort change: it
 * takes shownRows from the model and hands them to RequestRowsTable, a flat table model whose
 * columns follow RequestColumn by index.
 */
#include "VellumtideApp/dashboard/RequestTableView.hpp"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/KeyboardRows.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideApp/state/AppState.hpp"

namespace vt {

using DesignSystem::TextStyle;

namespace {

// There are six titles, in RequestColumn order. data and sectionClicked turn a column index
// straight into a RequestColumn, so this list and the enum must keep the same order.
const QStringList kTitles = {QStringLiteral("Time"),   QStringLiteral("Input"), QStringLiteral("Cached"),
                             QStringLiteral("Output"), QStringLiteral("Total"), QStringLiteral("Dominant context-adder")};

// The same fmtTokens text the filter matches against.
QString tokens(int64_t count) { return QString::fromStdString(fmtTokens(count)); }

}  // namespace

// The listed requests as the table view reads them.
class RequestRowsTable : public QAbstractTableModel {
public:
    // The view is the QObject parent, so it owns this model; view_ is kept for its palette.
    explicit RequestRowsTable(QWidget* view) : QAbstractTableModel(view), view_(view) {}

    void setRows(std::vector<RequestRow> rows) {
        // A full reset: every filter or sort change replaces all rows at once.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    // A flat table: no index has children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(kTitles.size()); }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // QStringList::value gives an empty title for a section out of range.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return kTitles.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const RequestRow& row = rows_[std::size_t(index.row())];
        // This cast only works while kTitles follows RequestColumn order.
        const auto column = RequestColumn(index.column());
        switch (role) {
        case Qt::DisplayRole: return text(row, column);
        case Qt::ToolTipRole:
            // Names come from the logs: shown as plain text, never as markup.
            if (column == RequestColumn::dominant) return Qt::convertFromPlainText(text(row, column));
            return {};
        case Qt::FontRole:
            // Total is the one bold column, and the long dominant label uses the smaller caption2
            // style.
            if (column == RequestColumn::total) return DesignSystem::font(TextStyle::caption, QFont::DemiBold);
            return DesignSystem::font(column == RequestColumn::dominant ? TextStyle::caption2 : TextStyle::caption);
        case Qt::ForegroundRole:
            // The cached column is drawn in the secondary colour. The colour is resolved against
            // the view's current palette each time it is asked for.
            return (column == RequestColumn::cached ? DesignSystem::secondary() : DesignSystem::primary())
                .legible()
                .resolve(view_->palette());
        default: return {};
        }
    }

    static QString text(const RequestRow& row, RequestColumn column) {
        switch (column) {
        case RequestColumn::time: return row.hasTime ? Fmt::timeWithSeconds(row.time) : QStringLiteral("\u2014");
        case RequestColumn::input: return tokens(row.input);
        case RequestColumn::cached: return tokens(row.cached);
        case RequestColumn::output: return tokens(row.output);
        case RequestColumn::total: return tokens(row.total);
        case RequestColumn::dominant: return DesignSystem::nameText(row.dominant);
        }
        return {};
    }

private:
    QWidget* view_;
    std::vector<RequestRow> rows_;
};

RequestTableView::RequestTableView(AppState& state, SessionRef session, QWidget* parent)
    : QWidget(parent), model_(std::move(session)) {
    setObjectName(QStringLiteral("requestTable"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    buildHeader(stack, state);
    stack->addWidget(DesignSystem::divider(this));
    buildFilterBar(stack);
    buildTable(stack);
    // This must come last, because it writes to widgets that the three builders create.
    renderSession();
}

void RequestTableView::buildHeader(QVBoxLayout* stack, AppState& state) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    // The name is read only once, here; setSession leaves it unchanged.
    ElidedLabel* name = ElidedLabel::styled(QString::fromStdString(state.displayName(model_.session())),
                                            TextStyle::headline, DesignSystem::primary(), this);
    name->setObjectName(QStringLiteral("sessionName"));
    // It starts empty; renderSession fills it.
    agentLine_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::secondary(), this);
    agentLine_->setObjectName(QStringLiteral("agentLine"));
    titles->addWidget(name);
    titles->addWidget(agentLine_);
    header->addLayout(titles, 1);
    requestCount_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::secondary(), this);
    requestCount_->setObjectName(QStringLiteral("requestCount"));
    header->addWidget(requestCount_, 0, Qt::AlignTop);
    stack->addLayout(header);

    summary_ = new QGridLayout;
    summary_->setHorizontalSpacing(14);
    summary_->setVerticalSpacing(3);
    auto* grid = new QHBoxLayout;
    // The stretch after the grid keeps the stats on the left at their natural width.
    grid->addLayout(summary_);
    grid->addStretch(1);
    stack->addLayout(grid);
}

void RequestTableView::buildFilterBar(QVBoxLayout* stack) {
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    // The magnifier is sized to one line of body text.
    const int glyph = QFontMetrics(DesignSystem::font(TextStyle::body)).height();
    bar->addWidget(new SymbolView("magnifyingglass", glyph, DesignSystem::tertiary(), this));
    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("requestFilter"));
    query_->setPlaceholderText(QStringLiteral("Filter by type, size \u2026"));
    query_->setClearButtonEnabled(true);
    query_->setFixedWidth(220);
    // Every keystroke filters and sorts the whole list again.
    connect(query_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setQuery(text);
        renderRows();
    });
    bar->addWidget(query_);

    typeRow_ = new QWidget(this);
    auto* typeLayout = new QHBoxLayout(typeRow_);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    typeLayout->setSpacing(6);
    typeLayout->addWidget(
        ElidedLabel::styled(QStringLiteral("Type"), TextStyle::subheadline, DesignSystem::primary(), typeRow_));
    type_ = new QComboBox(typeRow_);
    type_->setObjectName(QStringLiteral("typeFilter"));
    type_->setFont(DesignSystem::font(TextStyle::subheadline));
    type_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user choice, not on the setCurrentIndex call in renderRows, so
    // re-selecting there does not loop. Index 0 ("All types") and -1 (no choice) both clear the
    // filter.
    connect(type_, &QComboBox::activated, this, [this](int index) {
        setTypeFilter(index <= 0 ? std::nullopt : std::optional(type_->itemText(index).toStdString()));
    });
    typeLayout->addWidget(type_);
    bar->addWidget(typeRow_);
    bar->addStretch(1);

    shownCount_ = ElidedLabel::styled({}, TextStyle::caption, DesignSystem::secondary(), this);
    shownCount_->setObjectName(QStringLiteral("shownCount"));
    bar->addWidget(shownCount_);
    stack->addLayout(bar);
}

void RequestTableView::buildTable(QVBoxLayout* stack) {
    table_ = new KeyboardRows::Table(this);
    table_->setObjectName(QStringLiteral("requests"));
    // Parented to the table, which owns it.
    rows_ = new RequestRowsTable(table_);
    table_->setModel(rows_);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // A click opens nothing here, so neither do the keys: the arrows only move the ring.
    KeyboardRows::enable(*table_);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Each row is one caption line tall plus 8 pixels.
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(DesignSystem::font(TextStyle::caption)).height() + 8);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    // The section index is the column: clickColumn applies afterClick to the sort order, then
    // renderRows redraws the rows and the indicator.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        model_.clickColumn(RequestColumn(section));
        renderRows();
    });
    stack->addWidget(table_, 1);
}

void RequestTableView::setSession(SessionRef session) {
    // The filter and the order live on in the model, and renderSession rebuilds the summary and
    // the type list for the new result.
    model_.setSession(std::move(session));
    renderSession();
}

void RequestTableView::renderSession() {
    const SessionResult& session = model_.session();
    agentLine_->setText(model_.agentLine());
    requestCount_->setText(model_.requestCount());

    // The summary is rebuilt from scratch, since a newer result can change every figure.
    DesignSystem::clearLayout(summary_);
    const UsageTotals& totals = session.totals;
    const std::pair<int64_t, const char*> figures[] = {{totals.inputTokens, "input"},
                                                       {totals.cachedInputTokens, "cached in"},
                                                       {totals.outputTokens, "output"},
                                                       {totals.totalTokens, "total"}};
    for (int column = 0; column < 4; ++column)
        summary_->addWidget(
            DesignSystem::stat(tokens(figures[column].first), QString::fromLatin1(figures[column].second), this), 0,
            column);
    // This counts every request of the session, while the header's count stops at the 400 listed.
    const auto requests = int64_t(session.requests.size());
    summary_->addWidget(DesignSystem::countStat(requests, tokens(requests), QStringLiteral("request"),
                                                QStringLiteral("requests"), this),
                        1, 0);
    if (session.started) {
        ElidedLabel* started = ElidedLabel::styled(Fmt::dateTime(*session.started), TextStyle::caption,
                                                   DesignSystem::secondary(), this);
        started->setObjectName(QStringLiteral("started"));
        // The start time spans columns 1 to 3 of row 1, beside the request count. Without a start
        // time those cells stay empty.
        summary_->addWidget(started, 1, 1, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Clearing the box loses its selection; renderRows restores it from the model's filter.
    type_->clear();
    type_->addItem(QStringLiteral("All types"));
    for (const std::string& kind : model_.distinctKinds()) type_->addItem(QString::fromStdString(kind));
    // Every listed row adds a kind, so the type row hides only when no requests are listed.
    typeRow_->setVisible(!model_.distinctKinds().empty());
    renderRows();
}

void RequestTableView::setTypeFilter(std::optional<std::string> type) {
    model_.setTypeFilter(std::move(type));
    renderRows();
}

void RequestTableView::renderRows() {
    // A chosen type that the session no longer has shows as no choice, as the rows do.
    const auto& type = model_.typeFilter();
    // With no filter, index 0 ("All types") is selected. A kind missing from the list makes
    // findText return -1, which leaves the box with no choice.
    type_->setCurrentIndex(type ? type_->findText(QString::fromStdString(*type)) : 0);
    std::vector<RequestRow> shown = model_.shownRows();
    shownCount_->setText(model_.shownCount(shown.size()));
    rows_->setRows(std::move(shown));
    // front() needs a non-empty sort order, as the one-column default is. Its first column and
    // direction set the header's indicator.
    const auto& first = model_.sortOrder().front();
    DesignSystem::showSortIndicator(table_->horizontalHeader(), int(first.column), first.ascending);
}

}  // namespace vt
