// Lists and tables that the keyboard reads row by row: each is one Tab stop, the arrow
// keys move its current row, a ring marks that row while the keyboard is on the view, and
// Return, Enter or Space choose it as a click does.
#pragma once

#include <functional>

#include <QStyledItemDelegate>
#include <QTableView>

class QAbstractItemView;

namespace vt::KeyboardRows {

// Makes `view` one Tab stop whose rows the arrow keys move through. Where a click on a
// row opens something, `choose` is what opens it: Return, Enter and Space call it with the
// current row.
void enable(QAbstractItemView& view, std::function<void(const QModelIndex&)> choose = {});

// Whether the row drawn with `option` is the keyboard's: it is its view's current row,
// the view has the focus, and the focus last moved by the keyboard.
bool marks(const QStyleOptionViewItem& option);
// The keyboard's ring around `row`: on a selected row in the colour of its text, else in
// the focus colour that stands out from `behind`.
void paintRing(QPainter& painter, const QRectF& row, const QPalette& palette, bool selected, const QColor& behind);

// A table whose current row the keyboard's ring marks as a whole, in place of the style's
// mark on one cell. Cells it draws through a delegate of its own should come from `Cell`.
class Table : public QTableView {
public:
    explicit Table(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void updateRow(const QModelIndex& index);
};

// A cell of a `Table`: drawn as the style draws it, without a focus mark of its own, and
// at the row's two ends a little in from the edge, clear of the ring.
class Cell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace vt::KeyboardRows
