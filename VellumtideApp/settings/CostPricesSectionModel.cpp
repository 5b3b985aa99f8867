/*
 * Edits the per-model price table held in the user's defaults. The free functions turn the add
 * field's text into a key, choose a new key's starting price, and read and show prices. The
 * section model handles each action the same way: it reads the whole table from the store, changes
 * one entry, passes the table to `write`, and then `reload` copies the store back into `rows_`.
 * `editPrice` looks only at `rows_`, so it sees current prices only after a `reload`.
 */
#include "VellumtideApp/settings/CostPricesSectionModel.hpp"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace vt {

namespace CostPricesRules {

std::vector<Row> sortedRows(const UserDefaults& store) {
    // The table is ordered by its keys' bytes, which for UTF-8 is code-point order.
    std::vector<Row> rows;
    // The rows are plain copies, so after a write they are stale until `reload` runs again.
    for (const auto& [key, price] : CostEstimator::prices(store)) rows.push_back({key, price});
    return rows;
}

// Only spaces and tabs are cut, not the other white space that `QString::trimmed` removes. For
// example, "  GPT-5\t" becomes "gpt-5", and a field of blanks gives an empty key.
std::string keyOf(const QString& text) {
    qsizetype first = 0, last = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    // Lower-cased as the costs lower-case model names, so the key matches as it reads.
    return Text::lowercased(text.mid(first, last - first).toStdString());
}

// The key is looked up exactly as `keyOf` made it, so a key absent from the built-in table starts
// at `newModelPrice` (1.0 in, 0.1 cached, 5.0 out).
CostEstimator::ModelPrice priceForNewKey(const std::string& key) {
    const CostEstimator::PriceTable& builtIn = CostEstimator::defaults();
    const auto found = builtIn.find(key);
    return found == builtIn.end() ? newModelPrice : found->second;
}

namespace {

QLocale numberFormat() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

// Fixed notation with the shortest digits that read back to the same value: 0.1 shows as "0.1" and
// 10000 as "10000", never as "1e+04".
QString priceText(double price) { return numberFormat().toString(price, 'f', QLocale::FloatingPointShortest); }

// The checks run in order (blank, not a finite number, below 0, above `maxPrice`), and only the
// first that fails is reported. With `maxPrice` at 10000, "10000" is taken and "10000.5" is
// refused.
PriceEntry readPrice(const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return {std::nullopt, QStringLiteral("a price can't be empty.")};
    bool ok = false;
    const double value = QLocale().toDouble(typed, &ok);
    const QString quoted = QStringLiteral("\u201c%1\u201d").arg(typed);
    if (!ok || !std::isfinite(value)) return {std::nullopt, quoted + QStringLiteral(" isn't a number.")};
    if (value < 0) return {std::nullopt, quoted + QStringLiteral(" is below 0; a price can't be negative.")};
    if (value > maxPrice)
        return {std::nullopt, quoted + QStringLiteral(" is above the highest price, %1 per 1M tokens.")
                                           .arg(numberFormat().toString(maxPrice, 'f', 0))};
    return {value + 0.0, {}};  // + 0.0 turns -0 into 0
}

}  // namespace CostPricesRules

CostPricesSectionModel::CostPricesSectionModel(UserDefaults& store, std::function<void()> pricesChanged,
                                               QObject* parent)
    : QObject(parent), store_(store), pricesChanged_(std::move(pricesChanged)) {}

void CostPricesSectionModel::setNewKey(const QString& text) {
    if (text == newKey_) return;
    newKey_ = text;
    emit newKeyChanged();
}

bool CostPricesSectionModel::canAdd() const { return !CostPricesRules::keyOf(newKey_).empty(); }

void CostPricesSectionModel::reload() {
    rows_ = CostPricesRules::sortedRows(store_);
    emit rowsChanged();
}

void CostPricesSectionModel::addModel() {
    const std::string key = CostPricesRules::keyOf(newKey_);
    if (key.empty()) return;
    CostEstimator::PriceTable table = CostEstimator::prices(store_);
    // `operator[]` overwrites an existing entry, so adding a key that is already in the table
    // resets its three prices.
    table[key] = CostPricesRules::priceForNewKey(key);
    write(table);
    setNewKey({});
    reload();
}

void CostPricesSectionModel::editPrice(const std::string& key, Field field, const QString& text) {
    // The row is found in the last loaded copy, not in the store. A key with no row returns
    // without touching the refusal.
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const CostPricesRules::Row& r) { return r.key == key; });
    if (row == rows_.end()) return;
    CostEstimator::ModelPrice price = row->price;
    // `edited` refers into the local copy, so assigning to it changes only the chosen field of
    // `price`.
    double& edited = field == Field::input ? price.input : field == Field::cachedInput ? price.cachedInput : price.output;
    const CostPricesRules::PriceEntry entry = CostPricesRules::readPrice(text);
    if (!entry.price) {
        static const char* const labels[] = {"in", "cached", "out"};
        // For example, "abc" typed into the cached field of row "gpt-5", whose cached price is
        // 0.1, gives "gpt-5, cached: “abc” isn't a number. It stays 0.1."
        setRefusal(Refusal{key, QStringLiteral("%1, %2: %3 It stays %4.")
                                    .arg(QString::fromStdString(key), QLatin1String(labels[int(field)]),
                                         entry.refusal, CostPricesRules::priceText(edited))});
    } else {
        setRefusal(std::nullopt);
        // Entering the same number again writes nothing and does not run `pricesChanged`, but it
        // still clears the refusal.
        if (*entry.price != edited) {
            edited = *entry.price;
            CostEstimator::PriceTable table = CostEstimator::prices(store_);
            table[key] = price;
            write(table);
        }
    }
    // Also after a refused entry: the field shows the price again.
    reload();
}

void CostPricesSectionModel::remove(const std::string& key) {
    CostEstimator::PriceTable table = CostEstimator::prices(store_);
    table.erase(key);
    write(table);
    reload();
}

void CostPricesSectionModel::resetToDefaults() {
    write(CostEstimator::defaults());
    reload();
}

void CostPricesSectionModel::setRefusal(std::optional<Refusal> refusal) {
    if (refusal == refusal_) return;
    refusal_ = std::move(refusal);
    emit refusalChanged();
}

void CostPricesSectionModel::write(const CostEstimator::PriceTable& table) {
    setRefusal(std::nullopt);  // a change of the table answers an earlier refusal
    // The store is written before the callback runs, so anything `pricesChanged` reaches reads the
    // new table.
    CostEstimator::setPrices(table, store_);
    if (pricesChanged_) pricesChanged_();
}

}  // namespace vt
