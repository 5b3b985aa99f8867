#include "VellumtideCore/Insights.hpp"

#include <algorithm>
#include <limits>

namespace vt {

// ---------------------------------------------------------------------------------------
// Prompt-cache break tracker

namespace {
// Requests smaller than this never count as a rebuild: too little prompt to matter.
constexpr int64_t kMinBreakInput = 4096;
// A gap at least this long (seconds) lets the provider's prompt cache expire.
constexpr double kIdleSeconds = 300;

// Why the prompt had to be sent again in full, in order of precedence.
const char* breakReason(const CacheBreakTracker& tracker, std::optional<Date> ts, Atom model) {
    if (tracker.pendingCompaction) return "compaction";
    if (model && tracker.prevModel && model != tracker.prevModel) return "model switch";
    if (ts && tracker.prevTs && *ts - *tracker.prevTs >= kIdleSeconds) return "idle";
    return "context changed";
}

int64_t uncachedInput(int64_t input, int64_t cached) {
    int64_t uncached;
    if (__builtin_sub_overflow(input, cached, &uncached)) return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(0, uncached);
}
}  // namespace

void CacheBreakTracker::observe(const TokenCounts& d, std::optional<Date> ts, Atom model,
                                SessionInsights& into) {
    const int64_t input = d[TokenKey::input];
    const int64_t cached = d[TokenKey::cachedInput];
    if (input < 1) return;  // not a request we can judge; a pending compaction waits

    if (!into.startupInput) into.startupInput = input;
    into.peakInput = std::max(into.peakInput, input);

    // A break is a request that finds less than half of the previous prompt in the cache,
    // after a request that was healthy.
    bool healthy = true;
    if (prevInput) {
        const bool isBreak = *prevInput >= kMinBreakInput && prevHealthy && double(*prevInput) * 0.5 > double(cached);
        if (isBreak) {
            const std::string reason = breakReason(*this, ts, model);
            into.breakReasons[reason] = addSaturating(into.breakReasons[reason], 1);
            if (reason != "compaction") {
                into.cacheBreaks = addSaturating(into.cacheBreaks, 1);
                into.rebuiltTokens = addSaturating(into.rebuiltTokens, uncachedInput(input, cached));
            }
            healthy = false;
        } else {
            healthy = double(input) * 0.5 <= double(cached);
        }
    }

    prevHealthy = healthy;
    pendingCompaction = false;
    prevInput = input;
    if (ts) prevTs = ts;
    if (model) prevModel = model;
}

}  // namespace vt
