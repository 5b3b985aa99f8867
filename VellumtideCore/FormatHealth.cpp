/*
 * Turns per-session parse counters into at most two warnings, one per tool, each counting the
 * sessions whose logs show activity but no token counts that can be read.
 */
#include "VellumtideCore/FormatHealth.hpp"

#include <algorithm>

#include "VellumtideCore/Text.hpp"

namespace vt {

using Text::forCount;

std::vector<std::string> FormatHealth::warnings(const std::vector<ClaudeRow>& claude,
                                                const std::vector<CodexRow>& codex) {
    const auto claudeCount = std::count_if(claude.begin(), claude.end(), [](const ClaudeRow& row) {
        // A Claude Code session counts when at least four replies lacked token counts and they are
        // more than twice its requests: 4 such replies with 1 request counts, 4 with 2 does not.
        return row.withoutUsage >= 4 && row.withoutUsage > 2 * row.requests;
    });
    const auto codexCount = std::count_if(codex.begin(), codex.end(), [](const CodexRow& row) {
        // A Codex session counts only when its metadata was seen, no requests were, and it has at
        // least 10 response items.
        return row.metaSet && !row.sawRequests && row.responseItems > 9;
    });
    std::vector<std::string> texts;
    if (claudeCount > 0)
        texts.push_back(std::to_string(claudeCount) + " recent Claude Code " +
                        forCount(claudeCount, "session has", "sessions have") +
                        " replies without token counts Vellumtide can read \u2014 Claude Code may "
                        "have changed its log format.");
    if (codexCount > 0)
        texts.push_back(std::to_string(codexCount) + " recent Codex " +
                        forCount(codexCount, "session has", "sessions have") +
                        " activity but no token counts Vellumtide can read \u2014 Codex may have "
                        "changed its log format.");
    return texts;
}

}  // namespace vt
