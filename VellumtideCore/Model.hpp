// The value records in which Vellumtide speaks about token usage: token keys and
// totals, per-request deltas, attribution counters, sources, rate-limit readings and
// the per-session result that every scan returns.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace simdjson::dom {
class element;
}

namespace vt {

// A point in time: seconds since 1970-01-01 00:00 UTC, with sub-second precision.
struct Date {
    double epoch = 0;

    static Date now();
    auto operator<=>(const Date&) const = default;
    Date operator+(double seconds) const { return Date{epoch + seconds}; }
    Date operator-(double seconds) const { return Date{epoch - seconds}; }
    double operator-(Date other) const { return epoch - other.epoch; }
};

// Saturating arithmetic for token counters: a sum or a difference never wraps. Inline:
// the analytics add up every request.
inline int64_t addSaturating(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t subtractSaturating(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The number cut toward zero and held inside the int64 range; 0 for NaN.
int64_t truncateToInt64(double value);

// The part of `amount` that `size` earns out of `totalSize`: amount × size ÷ totalSize in
// double precision, rounded to the nearest integer with halves away from zero, and held
// inside the int64 range (0 for a result that is not a number).
int64_t proportionalShare(int64_t amount, int64_t size, int64_t totalSize);

// A shared, immutable text. Labels and model names repeat across millions of requests,
// so each distinct text is stored once for the life of the process and records hold a
// pointer to it. An empty Atom stands for "none".
class Atom {
public:
    Atom() = default;
    static Atom of(std::string_view text);
    static Atom ofOptional(const std::optional<std::string>& text);

    explicit operator bool() const { return text_ != nullptr; }
    const std::string& str() const { return text_ ? *text_ : noText(); }  // "" for none
    std::optional<std::string> optional() const;
    friend bool operator==(Atom a, Atom b) { return a.text_ == b.text_; }

private:
    explicit Atom(const std::string* text) : text_(text) {}
    static const std::string& noText();
    const std::string* text_ = nullptr;
};

// The six token keys, in their fixed order.
enum class TokenKey : uint8_t { input, cachedInput, cacheWriteInput, output, reasoningOutput, total };
inline constexpr std::size_t kTokenKeyCount = 6;
inline constexpr std::array<std::string_view, kTokenKeyCount> kTokenKeyNames = {
    "input_tokens",  "cached_input_tokens",     "cache_write_input_tokens",
    "output_tokens", "reasoning_output_tokens", "total_tokens"};
std::optional<TokenKey> tokenKeyFromName(std::string_view name);

// A per-request token map: up to six counts with a presence mask. A missing key reads 0.
struct TokenCounts {
    std::array<int64_t, kTokenKeyCount> value{};
    uint8_t present = 0;

    int64_t operator[](TokenKey key) const { return value[std::size_t(key)]; }
    int64_t get(std::string_view name) const;
    bool has(TokenKey key) const { return present & (1u << unsigned(key)); }
    void set(TokenKey key, int64_t count);
    void erase(TokenKey key);
    bool empty() const { return present == 0; }
    std::map<std::string, int64_t> toMap() const;  // present keys only
    static TokenCounts fromMap(const std::map<std::string, int64_t>& map);
    bool operator==(const TokenCounts&) const = default;
};

struct UsageTotals {
    int64_t inputTokens = 0;
    int64_t cachedInputTokens = 0;
    int64_t cacheWriteInputTokens = 0;
    int64_t outputTokens = 0;
    int64_t reasoningOutputTokens = 0;
    int64_t totalTokens = 0;

    static constexpr const std::array<std::string_view, kTokenKeyCount>& fields = kTokenKeyNames;

    int64_t get(std::string_view key) const;  // 0 for an unknown key
    void set(std::string_view key, int64_t count);  // an unknown key changes nothing
    int64_t& at(TokenKey key);
    int64_t at(TokenKey key) const;

    std::map<std::string, int64_t> v() const;  // exactly the six keys
    void setV(const std::map<std::string, int64_t>& map);

    void add(const UsageTotals& other);
    void add(const TokenCounts& counts);
    void add(const std::map<std::string, int64_t>& map);
    void add(int64_t input, int64_t cached, int64_t cacheWrite, int64_t output, int64_t reasoning,
             int64_t total);
    friend UsageTotals operator+(UsageTotals a, const UsageTotals& b) {
        a.add(b);
        return a;
    }
    bool operator==(const UsageTotals&) const = default;
};

struct ToolStat {
    int64_t calls = 0;
    int64_t attribInput = 0;
    int64_t attribOutput = 0;

    void add(const ToolStat& other);
    bool operator==(const ToolStat&) const = default;
};

enum class ToolKind : uint8_t { codex, claudeCode };
inline constexpr std::array<ToolKind, 2> kAllToolKinds = {ToolKind::codex, ToolKind::claudeCode};
std::optional<ToolKind> toolKindFromRaw(std::string_view raw);
std::string_view rawValue(ToolKind kind);

enum class RequestItemKind : uint8_t { assistant, addition };
std::optional<RequestItemKind> requestItemKindFromRaw(std::string_view raw);
std::string_view rawValue(RequestItemKind kind);

struct RequestDelta {
    std::optional<Date> ts;
    TokenCounts d;
    Atom dominant;  // attribution label of the largest context addition before the request
    Atom model;
};

struct SourceInfo {
    std::string raw;
    bool isSubagent = false;
    std::optional<std::string> nickname;
    std::optional<std::string> parentThread;
    bool isGuardian = false;
    bool operator==(const SourceInfo&) const = default;
};

struct RateLimitInfo {
    std::optional<double> usedPercent;
    std::optional<int64_t> windowMinutes;
    std::optional<int64_t> resetsAt;  // whole seconds since 1970
    std::optional<std::string> planType;
    bool operator==(const RateLimitInfo&) const = default;
};

// The first rate-limit sample of one UTC day.
struct RateSample {
    Date ts;
    double usedPercent = 0;
    std::optional<int64_t> resetsAt;
    bool operator==(const RateSample&) const = default;
};

// Prompt-cache counters of one session.
struct SessionInsights {
    int64_t cacheBreaks = 0;
    std::map<std::string, int64_t> breakReasons;
    int64_t rebuiltTokens = 0;
    std::optional<int64_t> startupInput;
    int64_t peakInput = 0;
    bool operator==(const SessionInsights&) const = default;
};

// A session's first message keeps at most this many user-perceived characters of it.
inline constexpr std::size_t kFirstMessageCharacters = 90;

struct SessionResult {
    std::string path;
    ToolKind tool = ToolKind::codex;
    std::string project;
    std::string cwd;
    std::string originator;
    SourceInfo source;
    std::optional<std::string> model;
    std::optional<std::string> firstMessage;
    std::optional<Date> started;
    std::optional<Date> lastTs;
    std::vector<RequestDelta> requests;
    UsageTotals totals;
    std::map<std::string, ToolStat> tools;
    std::optional<RateLimitInfo> rateLimit;
    std::map<std::string, RateSample> rlDaily;  // UTC day key -> first sample of the day
    SessionInsights insights;

    const std::string& id() const { return path; }
};

// JSON forms of the records that the parse cache nests. Writing gives exactly the
// record's field names; reading gives none when a required key is missing or a value
// has the wrong type, and ignores unknown keys.
nlohmann::json toJson(const SourceInfo& source);
nlohmann::json toJson(const RateLimitInfo& limit);
nlohmann::json toJson(const SessionInsights& insights);
std::optional<SourceInfo> sourceInfoFromJson(const simdjson::dom::element& json);
std::optional<RateLimitInfo> rateLimitInfoFromJson(const simdjson::dom::element& json);
std::optional<SessionInsights> sessionInsightsFromJson(const simdjson::dom::element& json);

}  // namespace vt
