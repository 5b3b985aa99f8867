/*
 * Tests the cost estimator: the built-in price table, how a stored table in UserDefaults overrides
 * it, how a model name picks a row by the longest contained key, how token counts become dollars,
 * and how dollars become text. Each test builds its own Store in a fresh folder, and stored tables
 * are written either through setPrices or as raw JSON text to test decoding. matchedKey turns the
 * row that priceFor returns back into its key, which works only because distinctTable gives every
 * row a different price.
 */
#include "VellumtideCore/CostEstimator.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/TempFolder.hpp"

using namespace vt;
using namespace vt::CostEstimator;
using vt::test::TempFolder;

namespace {

// A store of its own in a fresh folder.
struct Store {
    TempFolder folder;
    // The folder is declared first, so it is created before the defaults file inside it is opened.
    UserDefaults defaults{folder / "defaults.json"};
};

// A table whose rows all have different prices, so a price names its key.
PriceTable distinctTable(const std::vector<std::string>& keys) {
    PriceTable table;
    // Row i gets input price i+1 and zero for cached input and output. For example, keys {"a","b"}
    // give a={1,0,0} and b={2,0,0}, so no two rows compare equal.
    for (std::size_t i = 0; i < keys.size(); ++i) table[keys[i]] = {double(i + 1), 0, 0};
    return table;
}

// The key whose price `priceFor` returns, "" when none.
std::string matchedKey(const PriceTable& table, std::string_view model, const UserDefaults& store) {
    std::optional<ModelPrice> price = priceFor(model, store);
    if (!price) return "";
    // "?" means priceFor gave a row that is not in this table.
    for (const auto& [key, row] : table)
        if (row == *price) return key;
    return "?";
}

// A null model leaves delta.model unset, so the session's model prices that request.
RequestDelta request(int64_t input, int64_t cached, int64_t output, const char* model) {
    RequestDelta delta;
    delta.d.set(TokenKey::input, input);
    delta.d.set(TokenKey::cachedInput, cached);
    delta.d.set(TokenKey::output, output);
    if (model) delta.model = Atom::of(model);
    return delta;
}

}  // namespace

// 38 built-in rows, and each of the 14 legacy keys is also a built-in key.
TEST(CostEstimator, FreshStoreUsesTheBuiltInTable) {
    Store store;
    EXPECT_EQ(defaults().size(), 38u);
    EXPECT_EQ(prices(store.defaults), defaults());
    EXPECT_EQ(defaults().at("claude-fable-5-1"), (ModelPrice{10, 0.25, 50}));
    EXPECT_EQ(legacyDefaultKeys().size(), 14u);
    for (const std::string& key : legacyDefaultKeys()) EXPECT_TRUE(defaults().count(key)) << key;
}

TEST(CostEstimator, BuiltInKeysMatchTheLongestContainedKeyIgnoringCase) {
    Store store;
    // "claude-3-haiku" contains only "claude", and "llama-3" and "" contain no key, so they get no
    // price.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GPT-5.1-Preview", "gpt-5.1"},     {"claude-opus-4-5-x", "claude-opus-4-5"},
        {"claude-sonnet-4-9", "claude-sonnet-4"}, {"gpt-4o-mini-x", "gpt-4o-mini"},
        {"claude-3-haiku", "claude"},       {"GPT-5-Mini", "gpt-5-mini"},
        {"o3", "o3"},                       {"gpt-6.1-sol", "gpt-6.1-sol"},
        {"llama-3", ""},                    {"", ""},
    };
    // Name the built-in key through a stored copy of the built-in table with distinct prices.
    std::vector<std::string> keys;
    // Storing a table with the built-in keys but distinct prices lets the matched row name the key
    // the lookup chose.
    for (const auto& entry : defaults()) keys.push_back(entry.first);
    PriceTable table = distinctTable(keys);
    setPrices(table, store.defaults);
    for (const auto& [model, key] : cases) EXPECT_EQ(matchedKey(table, model, store.defaults), key) << model;
}

TEST(CostEstimator, StoredKeysMatchCaseInsensitivelyByUserPerceivedLength) {
    Store store;
    // "ab" is two characters; the flag is one character although it has eight bytes.
    PriceTable table = distinctTable({"My-Model", "ab", "\U0001F1FA\U0001F1F8", "abc", "bcd", "x"});
    setPrices(table, store.defaults);
    // "MY-MODEL-v2" matches despite its case. "ab" beats the flag because length counts
    // characters, not bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MY-MODEL-v2", "My-Model"},
        {"ab\U0001F1FA\U0001F1F8", "ab"},
        {"abcd", "abc"},  // equal lengths: the alphabetically smaller key
        {"zzz", ""},
    };
    for (const auto& [model, key] : cases) EXPECT_EQ(matchedKey(table, model, store.defaults), key) << model;
}

TEST(CostEstimator, StoredTableThatFailsToDecodeGivesTheBuiltInTableAndStaysStored) {
    // Each entry is invalid in its own way: not JSON, not an object, a row without cachedInput, a
    // price given as a string, a row that is a number, and a null price beside a good row, which
    // rejects the whole table.
    const std::vector<std::string> badData = {
        "not json",
        "[1, 2]",
        R"({"gpt-5": {"input": 1, "output": 2}})",
        R"({"gpt-5": {"input": 1, "cachedInput": "0.1", "output": 2}})",
        R"({"gpt-5": 3})",
        R"({"my-model": {"input": 1, "cachedInput": 0.1, "output": 2}, "gpt-5": {"input": null, "cachedInput": 0, "output": 0}})",
    };
    for (const std::string& bad : badData) {
        SCOPED_TRACE(bad);
        Store store;
        store.defaults.set(kPricesKey, bad);
        EXPECT_EQ(prices(store.defaults), defaults());
        // The undecodable text is left as written; reading never replaces it.
        EXPECT_EQ(store.defaults.string(kPricesKey), bad);
    }
}

TEST(CostEstimator, StoredRowsDecodeWithIntegersAndExtraKeys) {
    Store store;
    // Integer prices decode as doubles, and the unknown "note" key is ignored.
    store.defaults.set(kPricesKey, R"({"my-model": {"input": 3, "cachedInput": 0.5, "output": 7, "note": "x"}})");
    // An empty offered list means no built-in key was offered, so all 38 are added beside
    // my-model.
    store.defaults.set(kDefaultKeysKey, nlohmann::json::array());
    PriceTable effective = prices(store.defaults);
    EXPECT_EQ(effective.at("my-model"), (ModelPrice{3, 0.5, 7}));
    EXPECT_EQ(effective.size(), 39u);  // nothing was offered yet: every built-in key is added
}

TEST(CostEstimator, TableWithoutOfferedListCountsTheLegacyKeysAsOffered) {
    Store store;
    // Without an offered list, only the 14 legacy keys count as offered. Legacy keys missing from
    // the stored table stay missing, and the other 24 built-in keys are added.
    store.defaults.set(kPricesKey, R"({"gpt-5": {"input": 9, "cachedInput": 9, "output": 9},
                                      "my-model": {"input": 1, "cachedInput": 0.1, "output": 2}})");
    PriceTable effective = prices(store.defaults);
    EXPECT_EQ(effective.at("gpt-5"), (ModelPrice{9, 9, 9}));  // a stored row is never replaced
    EXPECT_TRUE(effective.count("my-model"));
    EXPECT_FALSE(effective.count("o3"));  // a legacy key the user deleted stays absent
    EXPECT_TRUE(effective.count("gpt-6"));
    // 2 stored rows plus the 24 non-legacy built-in keys give 26, so gpt-5 is one of the legacy
    // keys.
    EXPECT_EQ(effective.size(), 2u + 38u - 14u);
    EXPECT_FALSE(store.defaults.value(kDefaultKeysKey));  // reading writes nothing back
    EXPECT_EQ(matchedKey(effective, "team-my-model-2", store.defaults), "my-model");
}

TEST(CostEstimator, DeletedBuiltInKeyStaysDeleted) {
    Store store;
    PriceTable table = prices(store.defaults);
    table.erase("gpt-6");
    table.erase("gpt");
    setPrices(table, store.defaults);

    // setPrices records all 38 built-in keys as offered, the two erased ones included, so they are
    // not added back.
    EXPECT_EQ(store.defaults.stringArray(kDefaultKeysKey)->size(), 38u);
    // A second UserDefaults on the same file shows that the deletion survives a read from disk.
    UserDefaults reopened(store.folder / "defaults.json");
    for (const UserDefaults* source : {&store.defaults, &reopened}) {
        PriceTable effective = prices(*source);
        EXPECT_FALSE(effective.count("gpt-6"));
        EXPECT_EQ(effective.size(), 36u);
        // With "gpt" erased too, no remaining key is contained in "gpt-6".
        EXPECT_FALSE(priceFor("gpt-6", *source));
    }
}

TEST(CostEstimator, EmptiedTableStaysEmptyAndPricesNothing) {
    Store store;
    // An empty stored table stays empty; the built-in table does not come back.
    setPrices({}, store.defaults);
    EXPECT_TRUE(prices(store.defaults).empty());
    EXPECT_FALSE(priceFor("gpt-5", store.defaults));
    // A model without a price costs 0.
    EXPECT_EQ(cost(1000, 0, 1000, "gpt-5", store.defaults), 0);
}

TEST(CostEstimator, TableWithANonFinitePriceIsNotWrittenAtAll) {
    Store store;
    store.defaults.set(kPricesKey, "old");
    // Either value rejects the whole write: the old text stays, and no offered list is recorded.
    for (double bad : {std::nan(""), double(INFINITY)}) {
        setPrices({{"gpt-5", {bad, 0, 0}}, {"o3", {1, 1, 1}}}, store.defaults);
        EXPECT_EQ(store.defaults.string(kPricesKey), "old");
        EXPECT_FALSE(store.defaults.value(kDefaultKeysKey));
    }
}

TEST(CostEstimator, SavedChangeIsSeenByTheNextComputationOfEachStore) {
    Store first, second;
    setPrices({{"m", {1, 0, 0}}}, first.defaults);
    setPrices({{"m", {2, 0, 0}}}, second.defaults);
    // One million input tokens at 1 per million cost 1 dollar, read from this store's own entry.
    EXPECT_EQ(cost(1'000'000, 0, 0, "m", first.defaults), 1);
    EXPECT_EQ(cost(1'000'000, 0, 0, "m", second.defaults), 2);
    EXPECT_EQ(cost(1'000'000, 0, 0, "m", first.defaults), 1);
    setPrices({{"m", {3, 0, 0}}}, first.defaults);
    EXPECT_EQ(cost(1'000'000, 0, 0, "m", first.defaults), 3);
    first.defaults.remove(kPricesKey);  // any change of the entries counts, not only writes through setPrices
    // With the entry removed, the built-in table applies again.
    EXPECT_EQ(prices(first.defaults), defaults());
}

TEST(CostEstimator, CostFormulaClampsUncachedInputAndIgnoresCacheWrites) {
    Store store;
    TokenCounts onlyInput;
    onlyInput.set(TokenKey::input, 1000);
    onlyInput.set(TokenKey::cachedInput, 1500);
    // Uncached input is max(0, 1000 - 1500) = 0, and all 1500 cached tokens are billed at gpt-5's
    // cached price of 0.125 per million.
    EXPECT_DOUBLE_EQ(cost(onlyInput, "gpt-5", store.defaults), 1500 * 0.125 / 1e6);

    TokenCounts withWrites;
    withWrites.set(TokenKey::input, 3000);
    withWrites.set(TokenKey::cachedInput, 1000);
    withWrites.set(TokenKey::cacheWriteInput, 1500);
    withWrites.set(TokenKey::output, 100);
    // Uncached input is 3000 - 1000 = 2000, the 1500 cache-write tokens add nothing, and o3's
    // prices are 2, 0.5 and 8 per million.
    EXPECT_DOUBLE_EQ(cost(withWrites, "o3", store.defaults), (2000 * 2 + 1000 * 0.5 + 100 * 8) / 1e6);
    // This overload takes input, cached and output: 2000 - 500 = 1500 uncached at 15, 500 cached
    // at 1.5, and 10 output at 75.
    EXPECT_DOUBLE_EQ(cost(2000, 500, 10, "claude-opus-4-1", store.defaults), (1500 * 15 + 500 * 1.5 + 10 * 75) / 1e6);
    EXPECT_EQ(cost(2000, 500, 10, "", store.defaults), 0);
    EXPECT_EQ(cost(2000, 500, 10, "unknown", store.defaults), 0);
    // Counts near the 64-bit limit neither wrap nor stop the program.
    EXPECT_EQ(cost(INT64_MIN, INT64_MAX, 0, "o3", store.defaults), INT64_MAX * 0.5 / 1e6);
    // INT64_MAX minus -1 does not fit in 64 bits, yet the cost stays positive.
    EXPECT_GT(cost(INT64_MAX, -1, 0, "o3", store.defaults), 0);
}

// Output tokens already include the reasoning tokens: reasoning is never billed again.
TEST(CostEstimator, ReasoningTokensAreNotBilledOnTopOfOutput) {
    Store store;
    SessionResult session;
    session.model = "o3";
    session.totals.outputTokens = 1000;
    session.totals.reasoningOutputTokens = 500;
    // 1000 output tokens at o3's 8 per million; the 500 reasoning tokens are already among them.
    EXPECT_DOUBLE_EQ(cost(session, store.defaults), 1000 * 8 / 1e6);

    TokenCounts counts;
    counts.set(TokenKey::output, 1000);
    counts.set(TokenKey::reasoningOutput, 500);
    EXPECT_DOUBLE_EQ(cost(counts, "o3", store.defaults), 1000 * 8 / 1e6);
}

// Each request is priced by its own model; the session's model stands in only for
// requests without one, and the session's totals only when it has no requests.
TEST(CostEstimator, SessionCostIsTheSumOverItsRequestsEachByItsOwnModel) {
    Store store;
    SessionResult session;
    session.model = "claude-opus-4-8";  // 5 / 0.5 / 25
    session.totals.inputTokens = 999'999'999;  // ignored while there are requests
    session.requests = {
        request(1'000'000, 0, 0, "claude-haiku-4-5"),  // 1 dollar per million input
        request(1'000'000, 0, 0, "claude-haiku-4-5"),
        request(1'000'000, 0, 0, nullptr),  // the session's model
        request(0, 0, 1'000'000, "claude-sonnet-4"),  // 15 per million output
        request(1'000'000, 0, 0, "no-such-model"),  // no price: adds nothing
    };
    // Two haiku requests at 1 dollar each, the model-less one at the session's 5, 15 for sonnet
    // output, and nothing for the unknown model, giving 22.
    EXPECT_DOUBLE_EQ(cost(session, store.defaults), 1 + 1 + 5 + 15);

    session.requests.clear();
    session.totals = {};
    session.totals.inputTokens = 2'000'000;
    session.totals.cachedInputTokens = 1'000'000;
    // With no requests the totals apply: 1 million uncached at 5 plus 1 million cached at 0.5.
    EXPECT_DOUBLE_EQ(cost(session, store.defaults), 5 + 0.5);

    session.model.reset();
    // With no session model and no requests there is nothing to price.
    EXPECT_EQ(cost(session, store.defaults), 0);
}

TEST(CostEstimator, DollarTexts) {
    // Below 1 cent the text shows four decimals in dollars, from 1 cent whole cents with the cent
    // sign, from 0.995 two decimals, and from 1000 thousands with one decimal. A negative sign
    // follows the $, -0 shows as $0, and NaN comes out in the thousands form.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "$0"},           {-0.0, "$0"},           {0.004, "$0.0040"},  {-0.004, "$-0.0040"},
        {0.0099, "$0.0099"}, {0.01, "1\u00A2"},      {0.5, "50\u00A2"},   {-0.5, "-50\u00A2"},
        {0.994, "99\u00A2"}, {0.995, "$0.99"},       {1, "$1.00"},        {12.5, "$12.50"},
        {999.99, "$999.99"}, {1000, "$1.0k"},        {2500, "$2.5k"},     {-2500, "$-2.5k"},
        {1e9, "$1000000.0k"}, {std::nan(""), "$nank"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fmtUSD(value), text) << value;
}
