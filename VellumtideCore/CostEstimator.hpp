// Estimated US-dollar costs of token usage at list prices, from the per-model price
// table that the user can edit, and the dollar text every view shows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace vt {

namespace CostEstimator {

// US dollars per one million tokens.
struct ModelPrice {
    double input = 0;
    double cachedInput = 0;
    double output = 0;  // output tokens; reasoning tokens are part of them
    bool operator==(const ModelPrice&) const = default;
};

// Model key -> price. Keys match model names case-insensitively.
using PriceTable = std::map<std::string, ModelPrice>;

inline constexpr const char* kPricesKey = "costEstimator.prices";
inline constexpr const char* kDefaultKeysKey = "costEstimator.defaultKeys";

// The built-in table.
const PriceTable& defaults();
// The built-in keys that tables saved before the offered-keys list existed had seen.
const std::vector<std::string>& legacyDefaultKeys();

// The effective table: the saved table plus the built-in keys never offered to the user.
PriceTable prices(const UserDefaults& store = UserDefaults::standard());
// Saves the whole table and marks every built-in key as offered. A table with a price
// that is not a finite number is not saved at all.
void setPrices(const PriceTable& table, UserDefaults& store = UserDefaults::standard());

// The price of the longest table key contained in the model name; none for an empty name
// or when no key matches.
std::optional<ModelPrice> priceFor(std::string_view model,
                                   const UserDefaults& store = UserDefaults::standard());

// Costs in dollars; 0 when the model has no price. An empty model name means none.
// Output is billed at the output price; reasoning tokens are already part of output.
double cost(int64_t input, int64_t cachedInput, int64_t output, std::string_view model,
            const UserDefaults& store = UserDefaults::standard());
double cost(const TokenCounts& request, std::string_view model,
            const UserDefaults& store = UserDefaults::standard());
// The sum over the session's requests, each priced by its own model or else the
// session's; a session without requests is priced from its totals and model.
double cost(const SessionResult& session, const UserDefaults& store = UserDefaults::standard());

// "$0", "$0.0040", "50¢", "$12.50", "$2.5k".
std::string fmtUSD(double dollars);

}  // namespace CostEstimator
}  // namespace vt
