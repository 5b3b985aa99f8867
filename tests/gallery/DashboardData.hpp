// The sessions the dashboard's pictures show: a dozen sessions of both agents over eight
// projects, each with 36 requests of assorted context additions, at times counted back
// from a given moment. Every figure is made here.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Engine.hpp"

namespace vt::gallery {

inline constexpr double kMinute = 60;
inline constexpr double kHour = 3600;
inline constexpr double kDay = 86400;

struct SessionLook {
    const char* project;
    ToolKind tool;
    const char* model;
    const char* firstMessage;  // none: a sub-agent or guardian names itself
    int64_t tokens;
    double hoursAgo;  // of its last request
    bool subagent = false;
    bool guardian = false;
    int cacheBreaks = 0;
};

inline constexpr std::array kSessions = {
    // A name is the session's first message, which can run over several lines.
    SessionLook{"vellumtide", ToolKind::codex, "gpt-5-codex",
                "Refactor the scan engine's cache writes\n\nKeep the old rows readable until the next release", 41'800'000,
                1, false, false, 2},
    SessionLook{"atlas-api", ToolKind::claudeCode, "claude-sonnet-4", "Add pagination to the orders endpoint",
                27'300'000, 3, false, false, 1},
    SessionLook{"vellumtide", ToolKind::codex, "gpt-5-codex", nullptr, 12'900'000, 2, true},
    SessionLook{"harbor-ui", ToolKind::codex, "gpt-5", "Why does the chart flicker on resize?", 9'400'000, 20},
    SessionLook{"atlas-api", ToolKind::claudeCode, "claude-sonnet-4", nullptr, 6'100'000, 4, true},
    SessionLook{"quill-editor-with-a-long-name", ToolKind::claudeCode, "claude-opus-4-1-20250805-extended-thinking",
                "Port the undo stack to the new document model and keep every test green", 5'200'000, 30, false, false,
                1},
    SessionLook{"vellumtide", ToolKind::codex, "codex-auto-review", nullptr, 2'700'000, 1, false, true},
    SessionLook{"tern-cli", ToolKind::codex, "gpt-5-mini", "Fix the flag parser", 1'900'000, 50},
    SessionLook{"ledger", ToolKind::claudeCode, "claude-haiku-4", "Summarise last month's failures", 980'000, 70},
    SessionLook{"orchid-ml", ToolKind::codex, "gpt-5", "Speed up the feature store loader", 640'000, 26},
    SessionLook{"kelp-docs", ToolKind::claudeCode, "claude-sonnet-4", "Proofread the install guide", 210'000, 8},
    SessionLook{"dotfiles", ToolKind::codex, "gpt-5-mini", "Tidy the zsh prompt", 45'000, 60},
};

// What filled the context before each request, in turn.
inline constexpr std::array kDominant = {
    "Shell \u00b7 Git \u00b7 git status", "tool:read_file",       "user messages",
    "Shell \u00b7 Build \u00b7 cmake",   "mcp:github/search_issues", "",
    "tool:apply_patch",                   "Shell \u00b7 Test \u00b7 ctest", "attachments",
};

// `now` is the moment the session's hours are counted back from.
inline SessionResult session(const SessionLook& look, std::size_t index, Date now) {
    SessionResult result;
    result.tool = look.tool;
    result.project = look.project;
    result.path = "/home/dev/logs/session-" + std::to_string(index) + ".jsonl";
    result.model = look.model;
    if (look.firstMessage) result.firstMessage = look.firstMessage;
    result.source.isSubagent = look.subagent;
    result.source.isGuardian = look.guardian;
    if (look.subagent && look.tool == ToolKind::codex) result.source.nickname = "tester";
    const int count = 36;
    const Date last = now - look.hoursAgo * kHour;
    for (int i = 0; i < count; ++i) {
        RequestDelta request;
        // One request of the first session has lost its time stamp.
        if (!(index == 0 && i == 30)) request.ts = last - double(count - 1 - i) * 4 * kMinute;
        const int64_t tokens = look.tokens / count + int64_t(i) * 1'700;
        request.d.set(TokenKey::input, tokens * 9 / 10);
        request.d.set(TokenKey::cachedInput, tokens * 7 / 10);
        request.d.set(TokenKey::output, tokens / 10);
        request.d.set(TokenKey::total, tokens);
        if (const char* label = kDominant[std::size_t(i) % kDominant.size()]; *label) request.dominant = Atom::of(label);
        result.requests.push_back(request);
        result.totals.add(request.d);
    }
    result.started = result.requests.front().ts;
    result.lastTs = last;
    result.insights.cacheBreaks = look.cacheBreaks;
    result.insights.rebuiltTokens = look.cacheBreaks * 61'000;
    return result;
}

// The sessions, `daysBack` days before their usual time, and the `extra` ones; none at
// all without sessions. Without `knowsCycle` no limit reading told when the limits reset,
// so no cycle is known.
inline std::shared_ptr<Engine::Snapshot::Data> snapshotData(Date now, bool withSessions, double daysBack = 0,
                                                            std::vector<SessionResult> extra = {},
                                                            bool knowsCycle = true) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    if (withSessions)
        for (std::size_t i = 0; i < kSessions.size(); ++i)
            data->sessions.push_back(session(kSessions[i], i, now - daysBack * kDay));
    for (SessionResult& more : extra) data->sessions.push_back(std::move(more));
    // Limits reset in three days: the current cycle began four days ago.
    data->aggregates = Aggregates(data->sessions, int64_t(data->sessions.size()),
                                  knowsCycle ? std::optional((now + 3 * kDay).epoch) : std::nullopt);
    data->generatedAt = now;
    return data;
}
inline Engine::Snapshot snapshot(Date now, bool withSessions, double daysBack = 0,
                                 std::vector<SessionResult> extra = {}, bool knowsCycle = true) {
    return Engine::Snapshot(snapshotData(now, withSessions, daysBack, std::move(extra), knowsCycle));
}

}  // namespace vt::gallery
