/*
 * Implements the typed JSON readers. Each readValue fills its output from a simdjson element and
 * returns false on a wrong type, so the caller gives up on the document. Nested records are read
 * by their own fromJson functions and moved in only when they succeed.
 */
#include "VellumtideCore/JsonFields.hpp"

#include <cmath>

namespace vt::JsonFields {

std::optional<element> field(const object& json, std::string_view key) {
    element value;
    // A lookup error and an explicit null both give none.
    if (json.at_key(key).get(value) || value.is_null()) return std::nullopt;
    return value;
}

bool readValue(const element& json, std::string& out) {
    std::string_view text;
    if (json.get(text)) return false;
    out = text;
    return true;
}

bool readValue(const element& json, bool& out) { return !json.get(out); }
bool readValue(const element& json, int64_t& out) { return !json.get(out); }
bool readValue(const element& json, double& out) { return !json.get(out) && std::isfinite(out); }

bool readValue(const element& json, std::optional<double>& out) {
    // Null counts as a successful read of none; any other value must be a finite double.
    if (json.is_null()) {
        out.reset();
        return true;
    }
    return readValue(json, out.emplace());
}

bool readValue(const element& json, Atom& out) {
    std::string_view text;
    if (json.get(text)) return false;
    out = Atom::of(text);
    return true;
}

namespace {
template <typename Record>
bool readRecord(std::optional<Record> record, Record& out) {
    // When the record did not read, `out` keeps its earlier value.
    if (record) out = std::move(*record);
    return bool(record);
}
}  // namespace

bool readValue(const element& json, SourceInfo& out) { return readRecord(sourceInfoFromJson(json), out); }
bool readValue(const element& json, RateLimitInfo& out) { return readRecord(rateLimitInfoFromJson(json), out); }
bool readValue(const element& json, SessionInsights& out) { return readRecord(sessionInsightsFromJson(json), out); }

}  // namespace vt::JsonFields
