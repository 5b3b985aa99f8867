// Prompt-cache break detection per conversation, and the insight findings computed
// from a snapshot.
#pragma once

#include <optional>
#include <string>

#include "VellumtideCore/Model.hpp"

namespace vt {

// What is remembered of the previous observed request of one conversation.
struct CacheBreakTracker {
    std::optional<int64_t> prevInput;
    std::optional<Date> prevTs;
    Atom prevModel;
    bool prevHealthy = true;
    bool pendingCompaction = false;  // set by the readers when the log records a compaction

    // Looks at the next request of the conversation, in log order, and updates both the
    // tracker and the session's counters.
    void observe(const TokenCounts& d, std::optional<Date> ts, Atom model, SessionInsights& into);
};

}  // namespace vt
