// The sort order of a table with sortable columns: a list of columns, each ascending or
// descending, the first one deciding and each later one breaking the ties of those
// before it. A click on a column's header makes that column the first; a click on the
// column that already is first reverses it.
#pragma once

#include <algorithm>
#include <vector>

#include <QCollator>
#include <QLocale>

namespace vt {

// Texts compared as the platform's standard sort does: in the user's language, ignoring
// case, with runs of digits compared as numbers ("item 9" before "item 10").
inline QCollator standardCollator() {
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

template <typename Column>
struct SortKey {
    Column column;
    bool ascending = true;
    bool operator==(const SortKey&) const = default;
};

template <typename Column>
using SortOrder = std::vector<SortKey<Column>>;

// The order after a click on the header of `column`.
template <typename Column>
SortOrder<Column> afterClick(SortOrder<Column> order, Column column) {
    if (!order.empty() && order.front().column == column) {
        order.front().ascending = !order.front().ascending;
        return order;
    }
    std::erase_if(order, [column](const SortKey<Column>& key) { return key.column == column; });
    order.insert(order.begin(), SortKey<Column>{column, true});
    return order;
}

// Sorts `rows` by `order`, keeping the given order among rows that every key finds
// equal. `compare(column, a, b)` is negative, zero or positive as a sorts before, with
// or after b when that column ascends.
template <typename Row, typename Column, typename Compare>
void sortRows(std::vector<Row>& rows, const SortOrder<Column>& order, Compare compare) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        for (const SortKey<Column>& key : order) {
            const int sign = compare(key.column, a, b);
            if (sign != 0) return key.ascending ? sign < 0 : sign > 0;
        }
        return false;
    });
}

}  // namespace vt
