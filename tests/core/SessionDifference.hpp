// Comparing what two readers hold, field by field, for tests and fuzz targets: the first
// field in which they differ, said so that a failure tells where to look.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "VellumtideCore/LogReader.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt::test {

namespace detail {

template <typename T>
inline std::string text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

inline std::string text(const std::optional<Date>& date) { return date ? text(date->epoch) : "none"; }
inline std::string text(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

inline std::string requestDifference(const RequestDelta& a, const RequestDelta& b) {
    if (a.ts != b.ts) return "time " + text(a.ts) + " / " + text(b.ts);
    if (a.d != b.d) return "token counts";
    if (a.dominant != b.dominant) return "dominant \"" + a.dominant.str() + "\" / \"" + b.dominant.str() + "\"";
    if (a.model != b.model) return "model \"" + a.model.str() + "\" / \"" + b.model.str() + "\"";
    return {};
}

inline std::string toolsDifference(const std::map<std::string, ToolStat>& a, const std::map<std::string, ToolStat>& b) {
    for (const auto& [label, stat] : a) {
        const auto other = b.find(label);
        if (other == b.end()) return "tool \"" + label + "\" only in the first";
        if (other->second != stat)
            return "tool \"" + label + "\": " + text(stat.calls) + "/" + text(stat.attribInput) + "/" +
                   text(stat.attribOutput) + " against " + text(other->second.calls) + "/" +
                   text(other->second.attribInput) + "/" + text(other->second.attribOutput);
    }
    for (const auto& [label, stat] : b)
        if (!a.contains(label)) return "tool \"" + label + "\" only in the second";
    return {};
}

}  // namespace detail

// The first field in which two sessions differ, "" when they are the same.
inline std::string sessionDifference(const SessionResult& a, const SessionResult& b) {
    using namespace detail;
    if (a.path != b.path) return "path";
    if (a.tool != b.tool) return "tool";
    if (a.project != b.project) return "project \"" + a.project + "\" / \"" + b.project + "\"";
    if (a.cwd != b.cwd) return "cwd \"" + a.cwd + "\" / \"" + b.cwd + "\"";
    if (a.originator != b.originator) return "originator";
    if (a.source != b.source) return "source";
    if (a.model != b.model) return "model " + text(a.model) + " / " + text(b.model);
    if (a.firstMessage != b.firstMessage) return "first message " + text(a.firstMessage) + " / " + text(b.firstMessage);
    if (a.started != b.started) return "started " + text(a.started) + " / " + text(b.started);
    if (a.lastTs != b.lastTs) return "last time " + text(a.lastTs) + " / " + text(b.lastTs);
    if (a.requests.size() != b.requests.size())
        return "requests " + text(a.requests.size()) + " / " + text(b.requests.size());
    for (std::size_t i = 0; i < a.requests.size(); ++i)
        if (std::string what = requestDifference(a.requests[i], b.requests[i]); !what.empty())
            return "request " + text(i) + ": " + what;
    if (a.totals != b.totals) return "totals";
    if (std::string what = toolsDifference(a.tools, b.tools); !what.empty()) return what;
    if (a.rateLimit != b.rateLimit) return "rate limit";
    if (a.rlDaily != b.rlDaily) return "daily rate-limit samples";
    if (a.insights != b.insights) return "insights";
    return {};
}

// The first thing in which two readers of one log differ, "" when they hold the same: the
// session finalized under `path`, and what the engine reads of a state besides.
inline std::string readerDifference(const LogReader& a, const LogReader& b, const std::string& path) {
    if (std::string what = sessionDifference(a.finalize(path), b.finalize(path)); !what.empty()) return what;
    const SessionState& x = a.state();
    const SessionState& y = b.state();
    if (x.malformedLines != y.malformedLines) return "malformed lines";
    if (a.usable() != b.usable()) return "usable";
    if (a.sessionId(path) != b.sessionId(path)) return "session id";
    return {};
}

}  // namespace vt::test
