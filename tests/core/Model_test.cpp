/*
 * Tests of the model's value types: keyed and whole-map access to UsageTotals, its additions that
 * clamp at the int64 limits, which keys TokenCounts holds, exact raw-string conversions, Atom
 * interning and SessionResult identity. The JSON tests write a value with toJson, dump it, parse
 * the text back through a JsonReader, and expect either the same value or a failed read. Each test
 * builds its own values and shares only the helpers below.
 */
#include "VellumtideCore/Model.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

using namespace vt;

namespace {

// The int64 limits, used to check that sums clamp instead of wrapping and that the largest count
// survives a JSON round trip.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Gives each of the six fields its position, 1 to 6, so reading a field by its key shows which
// position the key maps to.
UsageTotals allSet() { return UsageTotals{1, 2, 3, 4, 5, 6}; }

// Parses JSON text the way the parse cache reads it back.
class JsonReader {
public:
    // Each call reuses the one parser, and simdjson's element points into that parser's buffers,
    // so it is valid only until the next call; every test reads the element before it parses
    // again. A parse error is recorded as a test failure that names the text.
    simdjson::dom::element operator()(const std::string& text) {
        auto result = parser_.parse(simdjson::padded_string(text));
        EXPECT_FALSE(result.error()) << text;
        return result.value_unsafe();
    }

private:
    // Owns the buffers that the returned elements point into, so it must outlive every element
    // read from it.
    simdjson::dom::parser parser_;
};

}  // namespace

// Keys match byte for byte: a different case, a trailing space, a prefix or an empty key reads 0
// and is not an error.
TEST(UsageTotals, KeyedAccessKnowsExactlyTheSixKeys) {
    UsageTotals totals;
    EXPECT_EQ(totals.get("input_tokens"), 0);

    totals = allSet();
    for (std::size_t i = 0; i < UsageTotals::fields.size(); ++i)
        EXPECT_EQ(totals.get(UsageTotals::fields[i]), int64_t(i + 1)) << UsageTotals::fields[i];
    for (const char* other : {"Input_tokens", "INPUT_TOKENS", "input_tokens ", "input", "", "bogus"})
        EXPECT_EQ(totals.get(other), 0) << other;

    // Setting an unknown key does nothing, so the totals still equal allSet().
    totals.set("Output_tokens", 5);
    totals.set("", 5);
    EXPECT_EQ(totals, allSet());
    totals.set("cache_write_input_tokens", 30);
    EXPECT_EQ(totals.cacheWriteInputTokens, 30);
}

// The dictionary view always holds all six keys, zeros included.
TEST(UsageTotals, DictionaryViewHoldsAllSixKeys) {
    const auto fresh = UsageTotals().v();
    ASSERT_EQ(fresh.size(), 6u);
    for (auto name : UsageTotals::fields) EXPECT_EQ(fresh.at(std::string(name)), 0) << name;

    EXPECT_EQ(allSet().v().at("total_tokens"), 6);

    UsageTotals totals = allSet();
    // setV replaces the whole value: keys the map lacks become 0 and unknown keys are dropped, so
    // allSet() with only output_tokens 7 given becomes {0,0,0,7,0,0}.
    totals.setV({{"output_tokens", 7}, {"not_a_key", 9}});
    EXPECT_EQ(totals, (UsageTotals{0, 0, 0, 7, 0, 0}));

    UsageTotals copy;
    copy.setV(allSet().v());
    EXPECT_EQ(copy, allSet());
    copy.setV({});
    EXPECT_EQ(copy, UsageTotals());
}

TEST(UsageTotals, AdditionTakesOnlyTheSixKeys) {
    UsageTotals totals;
    // Only the exact keys are added, input 10 and total 12; "Input_tokens" is ignored.
    totals.add(std::map<std::string, int64_t>{{"input_tokens", 10}, {"total_tokens", 12}, {"Input_tokens", 99}});
    EXPECT_EQ(totals, (UsageTotals{10, 0, 0, 0, 0, 12}));
    totals.add(std::map<std::string, int64_t>{});
    EXPECT_EQ(totals, (UsageTotals{10, 0, 0, 0, 0, 12}));

    // Adds field by field: {10,0,0,0,0,12} plus {1,2,3,4,5,6} gives {11,2,3,4,5,18}.
    totals.add(allSet());
    EXPECT_EQ(totals, (UsageTotals{11, 2, 3, 4, 5, 18}));
    totals.add(1, 1, 1, 1, 1, 1);
    EXPECT_EQ(totals, (UsageTotals{12, 3, 4, 5, 6, 19}));
    EXPECT_EQ(allSet() + allSet(), (UsageTotals{2, 4, 6, 8, 10, 12}));

    TokenCounts counts;
    counts.set(TokenKey::cachedInput, 100);
    // A TokenCounts adds its present keys only; cachedInput goes to the second field, so 3 + 100
    // gives 103.
    totals.add(counts);
    EXPECT_EQ(totals.cachedInputTokens, 103);
}

TEST(UsageTotals, SumsSaturateInsteadOfWrapping) {
    UsageTotals totals{kMax - 1, kMin + 1, 0, 0, 0, 0};
    // kMax-1 plus 5 stops at kMax, and kMin+1 minus 5 stops at kMin.
    totals.add(5, -5, 0, 0, 0, 0);
    EXPECT_EQ(totals.inputTokens, kMax);
    EXPECT_EQ(totals.cachedInputTokens, kMin);

    ToolStat stat{kMax, 1, kMin};
    // The first and third fields clamp at the limits, while the middle one counts normally, 1 + 1
    // = 2.
    stat.add(ToolStat{1, 1, -1});
    EXPECT_EQ(stat, (ToolStat{kMax, 2, kMin}));
}

TEST(TokenCounts, MissingKeysReadZeroAndStayOutOfTheMap) {
    TokenCounts counts;
    EXPECT_TRUE(counts.empty());
    EXPECT_EQ(counts.get("input_tokens"), 0);

    // fromMap keeps the known keys it is given, zeros included, and drops "bogus", so toMap
    // returns exactly those two keys.
    counts = TokenCounts::fromMap({{"input_tokens", 0}, {"output_tokens", 7}, {"bogus", 3}});
    EXPECT_TRUE(counts.has(TokenKey::input));  // present with 0 is not missing
    EXPECT_FALSE(counts.has(TokenKey::total));
    EXPECT_EQ(counts.get("output_tokens"), 7);
    EXPECT_EQ(counts.get("bogus"), 0);
    EXPECT_EQ(counts.toMap(), (std::map<std::string, int64_t>{{"input_tokens", 0}, {"output_tokens", 7}}));

    // After erase the key is absent again: indexing it reads 0, and equality compares only the
    // keys present.
    counts.erase(TokenKey::output);
    EXPECT_EQ(counts[TokenKey::output], 0);
    EXPECT_EQ(counts, TokenCounts::fromMap({{"input_tokens", 0}}));
}

TEST(RawValues, ConvertExactlyAndBothWays) {
    struct Case {
        std::string raw;
        std::optional<ToolKind> kind;
    };
    // Raw strings are case-sensitive, and "claude" maps to claudeCode while the enum's own name is
    // rejected.
    for (const auto& c : std::vector<Case>{{"codex", ToolKind::codex},
                                           {"claude", ToolKind::claudeCode},
                                           {"Claude", std::nullopt},
                                           {"CODEX", std::nullopt},
                                           {"claudeCode", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(toolKindFromRaw(c.raw), c.kind) << c.raw;
    // Every tool kind must round-trip through its raw value.
    for (ToolKind kind : kAllToolKinds) EXPECT_EQ(toolKindFromRaw(rawValue(kind)), kind);

    EXPECT_EQ(requestItemKindFromRaw("asst"), RequestItemKind::assistant);
    EXPECT_EQ(requestItemKindFromRaw("add"), RequestItemKind::addition);
    EXPECT_EQ(requestItemKindFromRaw("assistant"), std::nullopt);
    EXPECT_EQ(rawValue(RequestItemKind::addition), "add");
}

// Atom::of interns its text: equal content gives the same stored string, so the addresses compare
// equal.
TEST(Atom, SharesOneTextPerContent) {
    const Atom a = Atom::of("gpt-5");
    EXPECT_EQ(a, Atom::of(std::string("gpt-") + "5"));
    EXPECT_FALSE(a == Atom::of("gpt-5 "));
    EXPECT_EQ(&a.str(), &Atom::of("gpt-5").str());
    EXPECT_EQ(a.optional(), "gpt-5");

    // A default Atom holds no text at all, which differs from holding the empty text.
    const Atom none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(none.optional(), std::nullopt);
    EXPECT_TRUE(Atom::of(""));  // an empty text is still a text
    EXPECT_FALSE(Atom::of("") == none);
    EXPECT_EQ(Atom::ofOptional(std::nullopt), none);
    EXPECT_EQ(Atom::ofOptional("x"), Atom::of("x"));
}

// The id is the path alone; a different project or tool does not change it.
TEST(SessionResult, IsIdentifiedByItsPath) {
    SessionResult a, b;
    a.path = b.path = "/logs/a.jsonl";
    a.project = "p";
    b.tool = ToolKind::claudeCode;
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.id(), "/logs/a.jsonl");
}

TEST(ModelJson, SourceInfoWritesItsFieldNamesAndReadsBack) {
    JsonReader read;
    SourceInfo plain;
    plain.raw = "cli";
    const nlohmann::json written = toJson(plain);
    // The three required fields are always written; the two optional ones are written only when
    // set, which makes five for the full value.
    EXPECT_EQ(written, (nlohmann::json{{"raw", "cli"}, {"isSubagent", false}, {"isGuardian", false}}));
    EXPECT_EQ(sourceInfoFromJson(read(written.dump())), plain);

    const SourceInfo full{"{\"subagent\":1}", true, "Ada", "t-1", true};
    EXPECT_EQ(toJson(full).size(), 5u);
    EXPECT_EQ(sourceInfoFromJson(read(toJson(full).dump())), full);
}

TEST(ModelJson, SourceInfoReadingFailsOnMissingOrMistypedFields) {
    JsonReader read;
    // Unknown fields are ignored, and a null optional field reads as absent.
    EXPECT_EQ(sourceInfoFromJson(read(R"({"raw":"x","isSubagent":true,"isGuardian":false,"extra":[1]})")),
              (SourceInfo{"x", true, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(sourceInfoFromJson(read(R"({"raw":"x","isSubagent":false,"isGuardian":false,"nickname":null})")),
              (SourceInfo{"x", false, std::nullopt, std::nullopt, false}));
    // Reading fails when a required field is missing, mistyped or null, when an optional field has
    // the wrong type, or when the top level is not an object.
    for (const char* bad : {
             R"({"isSubagent":false,"isGuardian":false})",
             R"({"raw":"x","isGuardian":false})",
             R"({"raw":"x","isSubagent":false})",
             R"({"raw":1,"isSubagent":false,"isGuardian":false})",
             R"({"raw":"x","isSubagent":"true","isGuardian":false})",
             R"({"raw":"x","isSubagent":false,"isGuardian":0})",
             R"({"raw":"x","isSubagent":false,"isGuardian":false,"nickname":7})",
             R"({"raw":"x","isSubagent":false,"isGuardian":false,"parentThread":false})",
             R"({"raw":null,"isSubagent":false,"isGuardian":false})",
             R"(["raw"])",
             R"("raw")",
         })
        EXPECT_FALSE(sourceInfoFromJson(read(bad))) << bad;
}

TEST(ModelJson, RateLimitInfoLeavesOutAbsentFields) {
    JsonReader read;
    const RateLimitInfo empty;
    // With every field absent, the object is empty.
    EXPECT_EQ(toJson(empty).dump(), "{}");
    EXPECT_EQ(rateLimitInfoFromJson(read(toJson(empty).dump())), empty);

    const RateLimitInfo full{42.5, 10080, 1749305109, "pro"};
    EXPECT_EQ(rateLimitInfoFromJson(read(toJson(full).dump())), full);
    RateLimitInfo partial;
    partial.windowMinutes = 300;
    EXPECT_EQ(toJson(partial), (nlohmann::json{{"windowMinutes", 300}}));

    // An integer is accepted for usedPercent, and the unknown "future" field is ignored.
    EXPECT_EQ(rateLimitInfoFromJson(read(R"({"usedPercent":42,"future":"x"})")), (RateLimitInfo{42.0, std::nullopt, std::nullopt, std::nullopt}));
    // A fractional windowMinutes, a quoted resetsAt, a resetsAt beyond the int64 range, wrongly
    // typed fields and a non-object all fail.
    for (const char* bad : {R"({"windowMinutes":5.5})", R"({"resetsAt":"1749305109"})",
                            R"({"resetsAt":18446744073709551615})", R"({"usedPercent":"42"})",
                            R"({"planType":1})", R"([])"})
        EXPECT_FALSE(rateLimitInfoFromJson(read(bad))) << bad;
}

TEST(ModelJson, SessionInsightsRoundTrip) {
    JsonReader read;
    const SessionInsights fresh;
    const nlohmann::json written = toJson(fresh);
    // startupInput is left out while absent, so a fresh value writes only the four required
    // fields.
    EXPECT_FALSE(written.contains("startupInput"));
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(sessionInsightsFromJson(read(written.dump())), fresh);

    const SessionInsights full{2, {{"idle", 1}, {"context changed", 1}, {"compaction", 3}}, 90000, 12000, kMax};
    EXPECT_EQ(sessionInsightsFromJson(read(toJson(full).dump())), full);

    // Each of the four required fields is dropped once; breakReasons must be an object of
    // integers, and startupInput, when present, must be a number.
    for (const char* bad : {
             R"({"breakReasons":{},"rebuiltTokens":0,"peakInput":0})",
             R"({"cacheBreaks":0,"rebuiltTokens":0,"peakInput":0})",
             R"({"cacheBreaks":0,"breakReasons":{},"peakInput":0})",
             R"({"cacheBreaks":0,"breakReasons":{},"rebuiltTokens":0})",
             R"({"cacheBreaks":0,"breakReasons":{"idle":"1"},"rebuiltTokens":0,"peakInput":0})",
             R"({"cacheBreaks":0,"breakReasons":[],"rebuiltTokens":0,"peakInput":0})",
             R"({"cacheBreaks":1.5,"breakReasons":{},"rebuiltTokens":0,"peakInput":0})",
             R"({"cacheBreaks":0,"breakReasons":{},"rebuiltTokens":0,"peakInput":0,"startupInput":"9"})",
         })
        EXPECT_FALSE(sessionInsightsFromJson(read(bad))) << bad;
}
