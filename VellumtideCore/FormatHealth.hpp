// Warnings about log-format drift, from counters of the recent parse states: a format that
// changed shows as logs with activity whose token counts can no longer be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::FormatHealth {

struct ClaudeRow {
    int64_t requests = 0;
    int64_t withoutUsage = 0;  // assistant replies that carried no token counts
};
struct CodexRow {
    bool metaSet = false;
    bool sawRequests = false;
    int64_t responseItems = 0;
};
struct Rows {
    std::vector<ClaudeRow> claude;
    std::vector<CodexRow> codex;
};

// At most two texts: the Claude Code one first, then the Codex one.
std::vector<std::string> warnings(const std::vector<ClaudeRow>& claude, const std::vector<CodexRow>& codex);

}  // namespace vt::FormatHealth
