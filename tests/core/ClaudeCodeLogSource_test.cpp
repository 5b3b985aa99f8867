#include "VellumtideCore/ClaudeCodeLogSource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vt {
namespace {

const LogSource& claude = LogSource::of(ToolKind::claudeCode);

// The model calls a session makes outside its conversation lie beside its transcript, and
// each names the other.
TEST(ClaudeCodeLogSource, PairsATranscriptWithItsModelCallsLog) {
    const std::string transcript = "/p/proj/afb1af4d-193a-4aaf-8313-e5967faaee47.jsonl";
    const std::string calls = "/p/proj/afb1af4d-193a-4aaf-8313-e5967faaee47/subagents/model-calls/calls.jsonl.record";
    EXPECT_EQ(claude.partOfSessionLog(transcript), calls);
    EXPECT_EQ(claude.sessionLogOfPart(calls), transcript);
    EXPECT_EQ(claude.sessionLogOfPart(transcript), std::nullopt);
    EXPECT_EQ(claude.partOfSessionLog(calls), std::nullopt);
    EXPECT_EQ(claude.sessionLogOfPart("/p/proj/s/subagents/agent-1.jsonl"), std::nullopt);
    EXPECT_EQ(claude.sessionLogOfPart("/p/proj/s/subagents/model-calls/calls.jsonl"), std::nullopt);
}

}  // namespace
}  // namespace vt
