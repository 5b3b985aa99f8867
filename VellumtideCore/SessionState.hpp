// What both log readers keep of a session while they read it: how far the file was read,
// what the session said about itself, its requests and totals so far and their
// attribution. Each reader's parse state is this plus what only its log format needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

struct SessionState {
    // Reading
    Files::Identity identity;  // the file read, to tell when another one takes its path
    uint64_t bytesConsumed = 0;
    // The length of the unterminated line that ends the bytes read (at `bytesConsumed`; in a
    // compressed log, at the end of what it unpacks to). Its bytes are not kept: they are
    // read again from the log when its line feed comes, or when it is finished as it stands.
    uint64_t partialLength = 0;
    int64_t malformedLines = 0;

    // The session
    bool metaSet = false;  // the working directory was read
    std::string cwd = "?";
    std::string project = "?";
    std::optional<std::string> model;
    std::optional<std::string> firstUserMessage;
    std::optional<Date> started;
    std::optional<Date> lastTs;

    // Its requests and what filled their context
    std::vector<RequestDelta> requests;
    UsageTotals totals;
    std::map<std::string, ToolStat> stats;  // by attribution label
    SessionInsights insights;

    // A working directory and at least one request: a session worth showing.
    bool usable() const { return metaSet && !requests.empty(); }
    // The session's result as read so far, less what only one reader knows (tool,
    // originator, source, rate limits), which the reader fills in.
    SessionResult result(const std::string& path) const;
};

}  // namespace vt
