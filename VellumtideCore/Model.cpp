/*
 * Implements the model's small helpers: the current time as a Date, a clamping conversion of
 * doubles to int64, and a process-wide pool of interned texts behind Atom. It also holds the
 * token-count containers keyed by the TokenKey names, the raw strings of two enums, and JSON forms
 * of source, rate-limit and insight records. Texts are pooled under one mutex and never removed,
 * so each Atom's pointer stays valid for the life of the program. Each JSON decoder gives none
 * when the value is not an object, or when any field read fails.
 */
#include "VellumtideCore/Model.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "VellumtideCore/JsonFields.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

Date Date::now() {
    using namespace std::chrono;
    // Seconds since 1970 as a double, with the fraction kept.
    return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

int64_t truncateToInt64(double value) {
    // 2^63 is exact as a double while the int64 maximum is not, so the upper test is >= 2^63.
    // Values in [-2^63, 2^63) truncate toward zero (-2.7 gives -2); NaN gives 0 and 1e19 gives the
    // maximum.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

int64_t proportionalShare(int64_t amount, int64_t size, int64_t totalSize) {
    // For amount 10, size 1 and totalSize 3: 3.33 rounds to 3. A totalSize of 0 gives an infinity,
    // clamped to the maximum or minimum, or NaN for a zero product, which gives 0.
    return truncateToInt64(std::round(double(amount) * double(size) / double(totalSize)));
}

// ---------------------------------------------------------------------------------------
// Atom: a process-wide pool of texts. Node-based storage keeps every pointer stable.

namespace {
// Looks texts up by string_view, so a text already pooled is found without a copy.
struct AtomPool {
    std::mutex lock;
    // Entries are only ever added, so a pointer handed out by Atom::of stays valid.
    std::unordered_set<std::string, Text::Hash, std::equal_to<>> texts;
};
AtomPool& atomPool() {
    static auto* pool = new AtomPool;  // never destroyed: atoms may outlive static teardown
    return *pool;
}

}  // namespace

Atom Atom::of(std::string_view text) {
    AtomPool& pool = atomPool();
    // The lock covers both the find and the emplace, so two threads pooling the same text get the
    // same node, and equal texts give equal pointers.
    std::lock_guard guard(pool.lock);
    auto found = pool.texts.find(text);
    if (found == pool.texts.end()) found = pool.texts.emplace(text).first;
    return Atom(&*found);
}

// No text gives a default-made Atom.
Atom Atom::ofOptional(const std::optional<std::string>& text) { return text ? of(*text) : Atom(); }

const std::string& Atom::noText() {
    static const auto* text = new std::string;  // never destroyed, like the pool
    return *text;
}

std::optional<std::string> Atom::optional() const {
    // An Atom without a pooled text gives none; otherwise it gives a copy of the pooled text.
    if (!text_) return std::nullopt;
    return *text_;
}

// ---------------------------------------------------------------------------------------
// Token keys and counts

std::optional<TokenKey> tokenKeyFromName(std::string_view name) {
    // Linear search; the index is cast to TokenKey, so kTokenKeyNames must list the names in the
    // enum's order.
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        if (kTokenKeyNames[i] == name) return TokenKey(i);
    return std::nullopt;
}

int64_t TokenCounts::get(std::string_view name) const {
    auto key = tokenKeyFromName(name);
    // A name that is no token key counts as 0.
    return key ? (*this)[*key] : 0;
}

void TokenCounts::set(TokenKey key, int64_t count) {
    value[std::size_t(key)] = count;
    // present holds one bit per key, with index 3 setting 0b1000; it is a uint8_t, so the bit
    // trick covers at most 8 keys.
    present |= uint8_t(1u << unsigned(key));
}

void TokenCounts::erase(TokenKey key) {
    // The value is zeroed as well, so code that sums value over all keys, as UsageTotals::add
    // does, skips erased keys.
    value[std::size_t(key)] = 0;
    present &= uint8_t(~(1u << unsigned(key)));
}

std::map<std::string, int64_t> TokenCounts::toMap() const {
    std::map<std::string, int64_t> map;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        if (has(TokenKey(i))) map.emplace(kTokenKeyNames[i], value[i]);
    return map;
}

TokenCounts TokenCounts::fromMap(const std::map<std::string, int64_t>& map) {
    TokenCounts counts;
    // Names that are no token key are dropped.
    for (const auto& [name, count] : map)
        if (auto key = tokenKeyFromName(name)) counts.set(*key, count);
    return counts;
}

int64_t& UsageTotals::at(TokenKey key) {
    switch (key) {
        case TokenKey::input: return inputTokens;
        case TokenKey::cachedInput: return cachedInputTokens;
        case TokenKey::cacheWriteInput: return cacheWriteInputTokens;
        case TokenKey::output: return outputTokens;
        case TokenKey::reasoningOutput: return reasoningOutputTokens;
        // total, and any value outside the listed keys, falls through to totalTokens.
        case TokenKey::total: break;
    }
    return totalTokens;
}

// Reuses the non-const mapping through const_cast and only reads the result.
int64_t UsageTotals::at(TokenKey key) const { return const_cast<UsageTotals*>(this)->at(key); }

int64_t UsageTotals::get(std::string_view key) const {
    auto k = tokenKeyFromName(key);
    return k ? at(*k) : 0;
}

void UsageTotals::set(std::string_view key, int64_t count) {
    // Names that are no token key are ignored.
    if (auto k = tokenKeyFromName(key)) at(*k) = count;
}

std::map<std::string, int64_t> UsageTotals::v() const {
    std::map<std::string, int64_t> map;
    // Every key appears, zeros included, unlike TokenCounts::toMap.
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) map.emplace(kTokenKeyNames[i], at(TokenKey(i)));
    return map;
}

void UsageTotals::setV(const std::map<std::string, int64_t>& map) {
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        auto it = map.find(std::string(kTokenKeyNames[i]));
        // Keys missing from the map reset to 0, so setV replaces all the totals, not just the
        // named ones.
        at(TokenKey(i)) = it == map.end() ? 0 : it->second;
    }
}

void UsageTotals::add(const UsageTotals& other) {
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        at(TokenKey(i)) = addSaturating(at(TokenKey(i)), other.at(TokenKey(i)));
}

void UsageTotals::add(const TokenCounts& counts) {
    // Reads value for every key whether present or not, relying on absent keys holding 0, as set
    // and erase keep them.
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        at(TokenKey(i)) = addSaturating(at(TokenKey(i)), counts.value[i]);
}

void UsageTotals::add(const std::map<std::string, int64_t>& map) { add(TokenCounts::fromMap(map)); }

void UsageTotals::add(int64_t input, int64_t cached, int64_t cacheWrite, int64_t output,
                      int64_t reasoning, int64_t total) {
    // The braced order must match the field order of UsageTotals: input, cached, cache write,
    // output, reasoning, total.
    add(UsageTotals{input, cached, cacheWrite, output, reasoning, total});
}

void ToolStat::add(const ToolStat& other) {
    calls = addSaturating(calls, other.calls);
    attribInput = addSaturating(attribInput, other.attribInput);
    attribOutput = addSaturating(attribOutput, other.attribOutput);
}

// ---------------------------------------------------------------------------------------
// Raw values

std::optional<ToolKind> toolKindFromRaw(std::string_view raw) {
    if (raw == "codex") return ToolKind::codex;
    // The raw value "claude" names claudeCode.
    if (raw == "claude") return ToolKind::claudeCode;
    return std::nullopt;
}

// Any kind other than codex gives "claude".
std::string_view rawValue(ToolKind kind) { return kind == ToolKind::codex ? "codex" : "claude"; }

std::optional<RequestItemKind> requestItemKindFromRaw(std::string_view raw) {
    if (raw == "asst") return RequestItemKind::assistant;
    if (raw == "add") return RequestItemKind::addition;
    return std::nullopt;
}

std::string_view rawValue(RequestItemKind kind) {
    return kind == RequestItemKind::assistant ? "asst" : "add";
}

// ---------------------------------------------------------------------------------------
// JSON forms

nlohmann::json toJson(const SourceInfo& source) {
    // raw, isSubagent and isGuardian are always written; nickname and parentThread only when set.
    nlohmann::json json = {{"raw", source.raw}, {"isSubagent", source.isSubagent}};
    if (source.nickname) json["nickname"] = *source.nickname;
    if (source.parentThread) json["parentThread"] = *source.parentThread;
    json["isGuardian"] = source.isGuardian;
    return json;
}

nlohmann::json toJson(const RateLimitInfo& limit) {
    // With nothing set this gives an empty object, not null.
    nlohmann::json json = nlohmann::json::object();
    if (limit.usedPercent) json["usedPercent"] = *limit.usedPercent;
    if (limit.windowMinutes) json["windowMinutes"] = *limit.windowMinutes;
    if (limit.resetsAt) json["resetsAt"] = *limit.resetsAt;
    if (limit.planType) json["planType"] = *limit.planType;
    return json;
}

nlohmann::json toJson(const SessionInsights& insights) {
    nlohmann::json json = {{"cacheBreaks", insights.cacheBreaks},
                           {"breakReasons", insights.breakReasons},
                           {"rebuiltTokens", insights.rebuiltTokens}};
    // startupInput is written only when set.
    if (insights.startupInput) json["startupInput"] = *insights.startupInput;
    json["peakInput"] = insights.peakInput;
    return json;
}

using JsonFields::readOptional;
using JsonFields::readRequired;

std::optional<SourceInfo> sourceInfoFromJson(const simdjson::dom::element& json) {
    simdjson::dom::object fields;
    // get returns a nonzero error when the value is not an object.
    if (json.get(fields)) return std::nullopt;
    SourceInfo source;
    // The reads stop at the first one that fails, which gives none.
    if (!readRequired(fields, "raw", source.raw) || !readRequired(fields, "isSubagent", source.isSubagent) ||
        !readOptional(fields, "nickname", source.nickname) ||
        !readOptional(fields, "parentThread", source.parentThread) ||
        !readRequired(fields, "isGuardian", source.isGuardian))
        return std::nullopt;
    return source;
}

std::optional<RateLimitInfo> rateLimitInfoFromJson(const simdjson::dom::element& json) {
    simdjson::dom::object fields;
    if (json.get(fields)) return std::nullopt;
    RateLimitInfo limit;
    // All four fields are optional, but a failing read of any of them still gives none.
    if (!readOptional(fields, "usedPercent", limit.usedPercent) ||
        !readOptional(fields, "windowMinutes", limit.windowMinutes) ||
        !readOptional(fields, "resetsAt", limit.resetsAt) || !readOptional(fields, "planType", limit.planType))
        return std::nullopt;
    return limit;
}

std::optional<SessionInsights> sessionInsightsFromJson(const simdjson::dom::element& json) {
    simdjson::dom::object fields;
    if (json.get(fields)) return std::nullopt;
    SessionInsights insights;
    // cacheBreaks, breakReasons, rebuiltTokens and peakInput are required; startupInput alone is
    // optional.
    if (!readRequired(fields, "cacheBreaks", insights.cacheBreaks) ||
        !readRequired(fields, "breakReasons", insights.breakReasons) ||
        !readRequired(fields, "rebuiltTokens", insights.rebuiltTokens) ||
        !readOptional(fields, "startupInput", insights.startupInput) ||
        !readRequired(fields, "peakInput", insights.peakInput))
        return std::nullopt;
    return insights;
}

}  // namespace vt
