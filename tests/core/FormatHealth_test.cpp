/*
 * Table-driven check of FormatHealth::warnings, which turns per-session Claude and Codex rows into
 * at most one warning per agent, Claude's first. A Claude row warns when its second count is at
 * least 4 and more than twice its first. A Codex row warns when its first flag is set, its second
 * is clear and its count is at least 10. The sentence switches to the plural from two sessions on.
 */
#include "VellumtideCore/FormatHealth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

TEST(FormatHealth, WarnsOnlyPastEachAgentsThresholds) {
    using Claude = FormatHealth::ClaudeRow;
    using Codex = FormatHealth::CodexRow;
    struct Case {
        std::vector<Claude> claude;
        std::vector<Codex> codex;
        std::vector<std::string> expected;
    };
    const std::string claudeOne =
        "1 recent Claude Code session has replies without token counts Vellumtide can read \u2014 Claude "
        "Code may have changed its log format.";
    const std::string codexOne =
        "1 recent Codex session has activity but no token counts Vellumtide can read \u2014 Codex may "
        "have changed its log format.";
    const std::string codexTwo =
        "2 recent Codex sessions have activity but no token counts Vellumtide can read \u2014 Codex may "
        "have changed its log format.";
    // Claude rows are pairs and Codex rows are triples. Codex counts of 10 and 11 both warn, and 9
    // does not.
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{{1, 4}}, {}, {claudeOne}},              // 4 > 2 x 1
        {{{2, 4}}, {}, {}},                       // 4 is not greater than 4
        {{{0, 3}}, {}, {}},                       // fewer than 4 replies without usage
        {{}, {{true, false, 10}}, {codexOne}},
        {{}, {{true, false, 9}}, {}},
        {{}, {{false, false, 50}, {true, true, 50}}, {}},  // no metadata; or token counts seen
        {{}, {{true, false, 10}, {true, false, 11}}, {codexTwo}},
        {{{0, 4}}, {{true, false, 10}}, {claudeOne, codexOne}},
    };
    // The index in the message names a failing row, since the cases have no names.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(FormatHealth::warnings(cases[i].claude, cases[i].codex), cases[i].expected) << "case " << i;
}

}  // namespace
}  // namespace vt
