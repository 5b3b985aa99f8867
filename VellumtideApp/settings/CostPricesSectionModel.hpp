// The model price editor without widgets: the rows of the price table in key order, the
// text of the add field, and the editor's actions. Every action writes straight through
// to the price table that all costs are computed from, then reloads the rows from it;
// the editor keeps no copy that could be saved later.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "VellumtideCore/CostEstimator.hpp"

namespace vt {

class UserDefaults;

namespace CostPricesRules {

struct Row {
    std::string key;
    CostEstimator::ModelPrice price;
    bool operator==(const Row&) const = default;
};

// The price of a key added without a built-in price, in US dollars per million tokens.
inline constexpr CostEstimator::ModelPrice newModelPrice{1.0, 0.1, 5.0};

// Every entry of the table as the costs read it, by key in code-point order.
std::vector<Row> sortedRows(const UserDefaults& store);
// The add field's text as a key: spaces and tabs cut from both ends, lower-cased.
std::string keyOf(const QString& text);
// The built-in price of exactly that key, else `newModelPrice`.
CostEstimator::ModelPrice priceForNewKey(const std::string& key);

// The highest price a field takes, in US dollars per million tokens: well above any
// list price, yet low enough to catch a slip such as "1e308".
inline constexpr double maxPrice = 10000;

// A price as a number field shows it: a plain decimal (never with an exponent) in the
// user's current number format, without group separators.
QString priceText(double price);

// What a number field's text gives: a price from 0 to `maxPrice`, or why it is none.
struct PriceEntry {
    std::optional<double> price;
    QString refusal;  // empty when there is a price
};
// Reads the text in the user's current number format.
PriceEntry readPrice(const QString& text);

}  // namespace CostPricesRules

class CostPricesSectionModel : public QObject {
    Q_OBJECT

public:
    // The three prices of a row, in the order of its fields.
    enum class Field { input, cachedInput, output };

    // `pricesChanged` runs after every write to the table.
    CostPricesSectionModel(UserDefaults& store, std::function<void()> pricesChanged = {}, QObject* parent = nullptr);

    const std::vector<CostPricesRules::Row>& rows() const { return rows_; }
    const QString& newKey() const { return newKey_; }
    void setNewKey(const QString& text);
    // "Add" is offered once the field holds more than spaces and tabs.
    bool canAdd() const;

    // Reads the rows again from the table (when the section appears).
    void reload();
    // Sets the add field's key to its built-in price (or the new-model price), replacing
    // any entry of that key, and empties the field. A blank field changes nothing.
    void addModel();
    // One field of a row edited: the row's three prices, with that field replaced, are
    // written as the key's entry. Text that is no price writes nothing; the reason is
    // kept as `refusal` until the next action.
    void editPrice(const std::string& key, Field field, const QString& text);
    // Why an entry was not taken, and the key of the row it was typed into.
    struct Refusal {
        std::string key;
        QString text;
        bool operator==(const Refusal&) const = default;
    };
    const std::optional<Refusal>& refusal() const { return refusal_; }
    void remove(const std::string& key);
    void resetToDefaults();

signals:
    void rowsChanged();
    void newKeyChanged();
    void refusalChanged();

private:
    void write(const CostEstimator::PriceTable& table);
    void setRefusal(std::optional<Refusal> refusal);

    UserDefaults& store_;
    std::function<void()> pricesChanged_;
    std::vector<CostPricesRules::Row> rows_;
    QString newKey_;
    std::optional<Refusal> refusal_;
};

}  // namespace vt
