/*
 * Copies the fields both log readers share into a SessionResult for the given path, leaving
 * reader-specific fields at their defaults for the reader to fill.
 */
#include "VellumtideCore/SessionState.hpp"

namespace vt {

SessionResult SessionState::result(const std::string& path) const {
    SessionResult result;
    result.path = path;
    result.project = project;
    result.cwd = cwd;
    result.model = model;
    result.firstMessage = firstUserMessage;
    result.started = started;
    result.lastTs = lastTs;
    result.requests = requests;
    result.totals = totals;
    result.tools = stats;
    result.insights = insights;
    return result;
}

}  // namespace vt
