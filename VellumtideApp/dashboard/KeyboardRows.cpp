#include "VellumtideApp/dashboard/KeyboardRows.hpp"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

#include "VellumtideApp/design/DesignSystem.hpp"

namespace vt::KeyboardRows {

namespace {

bool movesAmongRows(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: return false;
    }
}

bool choosesTheRow(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return modifiers == Qt::NoModifier &&
           (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space);
}

// Watches the keys that reach a view before the view handles them.
class RowKeys : public QObject {
public:
    RowKeys(QAbstractItemView& view, std::function<void(const QModelIndex&)> choose)
        : QObject(&view), view_(view), choose_(std::move(choose)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // A window the user has only clicked in shows no keyboard marks; the first key
        // that moves the row turns them on, so that the row a key would choose is in sight.
        if (movesAmongRows(key.key())) view_.window()->setAttribute(Qt::WA_KeyboardFocusChange);
        if (!choose_ || !choosesTheRow(key) || !view_.currentIndex().isValid()) return false;
        choose_(view_.currentIndex());
        return true;
    }

private:
    QAbstractItemView& view_;
    std::function<void(const QModelIndex&)> choose_;
};

}  // namespace

void enable(QAbstractItemView& view, std::function<void(const QModelIndex&)> choose) {
    view.setFocusPolicy(Qt::StrongFocus);
    // Tab leaves the view rather than walking its cells.
    view.setTabKeyNavigation(false);
    view.installEventFilter(new RowKeys(view, std::move(choose)));
}

bool marks(const QStyleOptionViewItem& option) {
    return (option.state & QStyle::State_HasFocus) && option.widget &&
           option.widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintRing(QPainter& painter, const QRectF& row, const QPalette& palette, bool selected, const QColor& behind) {
    DesignSystem::paintFocusRing(painter, row, 5,
                                 selected ? palette.color(QPalette::HighlightedText)
                                          : DesignSystem::focusRingColor(palette, behind));
}

Table::Table(QWidget* parent) : QTableView(parent) { setItemDelegate(new Cell(this)); }

void Table::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!DesignSystem::showsFocus(*this) || !current.isValid()) return;
    const int row = current.row();
    const QRect whole(-horizontalOffset(), rowViewportPosition(row), horizontalHeader()->length(), rowHeight(row));
    const bool selected = selectionModel() && selectionModel()->isRowSelected(row, current.parent());
    QPainter painter(viewport());
    paintRing(painter, whole, palette(), selected, palette().color(QPalette::Base));
}

void Table::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The view repaints only the cell that was current and the one that is: the ring spans
    // the whole row, so both rows are painted again, the one it leaves and the one it marks.
    updateRow(previous);
    updateRow(current);
}

QModelIndex Table::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The keys move among rows: Home and End go to the first and the last row, as in a
    // list, not to the first and last cell of the row, which the ring does not tell apart.
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

void Table::updateRow(const QModelIndex& index) {
    if (index.isValid())
        viewport()->update(QRect(0, rowViewportPosition(index.row()), viewport()->width(), rowHeight(index.row())));
}

void Cell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The table has drawn the row's background already; only the content moves in.
    constexpr int room = 3;
    QStyleOptionViewItem inside = option;
    const bool last = index.column() == index.model()->columnCount(index.parent()) - 1;
    if (index.column() == 0) inside.rect.setLeft(inside.rect.left() + room);
    if (last) inside.rect.setRight(inside.rect.right() - room);
    QStyledItemDelegate::paint(painter, inside, index);
}

void Cell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}

}  // namespace vt::KeyboardRows
