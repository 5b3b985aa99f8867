// Reading typed fields out of the JSON documents Vellumtide stores itself: the parse
// cache's records and the model records they nest. A missing key and an explicit null
// both read as absent; a value of the wrong type makes the whole document unreadable, so
// every reader returns false then and the caller gives up on the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "VellumtideCore/Model.hpp"

namespace vt::JsonFields {

using simdjson::dom::element;
using simdjson::dom::object;

// The member's value; none when it is missing or null.
std::optional<element> field(const object& json, std::string_view key);

bool readValue(const element& json, std::string& out);
bool readValue(const element& json, bool& out);
bool readValue(const element& json, int64_t& out);  // whole numbers that fit 64 bits
bool readValue(const element& json, double& out);   // finite numbers
bool readValue(const element& json, std::optional<double>& out);  // null reads as none
bool readValue(const element& json, Atom& out);
bool readValue(const element& json, SourceInfo& out);
bool readValue(const element& json, RateLimitInfo& out);
bool readValue(const element& json, SessionInsights& out);

template <typename T>
bool readValue(const element& json, std::vector<T>& out) {
    simdjson::dom::array array;
    if (json.get(array)) return false;
    out.clear();
    out.reserve(array.size());
    for (element item : array)
        if (!readValue(item, out.emplace_back())) return false;
    return true;
}

template <typename T>
bool readValue(const element& json, std::map<std::string, T>& out) {
    object entries;
    if (json.get(entries)) return false;
    out.clear();
    for (auto [key, value] : entries)
        if (!readValue(value, out[std::string(key)])) return false;
    return true;
}

// A field that must be there.
template <typename T>
bool readRequired(const object& json, std::string_view key, T& out) {
    auto value = field(json, key);
    return value && readValue(*value, out);
}

// A field that may be absent; `out` is then left as it is.
template <typename T>
bool readOptional(const object& json, std::string_view key, std::optional<T>& out) {
    auto value = field(json, key);
    if (!value) return true;
    return readValue(*value, out.emplace());
}

}  // namespace vt::JsonFields
