// Claude Code's logs: one transcript per session, "<session id>.jsonl", in a folder per
// project below ~/.claude/projects, and beside a transcript the log of the model calls its
// session made outside its conversation.
#pragma once

#include "VellumtideCore/LogSource.hpp"

namespace vt {

class ClaudeCodeLogSource final : public LogSource {
public:
    ToolKind kind() const override { return ToolKind::claudeCode; }
    std::vector<std::string> defaultRoots(const std::string& homeFolder) const override;
    bool isLogName(std::string_view fileName) const override;
    // Claude Code keeps each transcript in one place, never compressed.
    std::optional<std::string_view> copyName(std::string_view) const override { return std::nullopt; }
    bool isCompressedCopy(std::string_view) const override { return false; }
    uint64_t unpackedLength(const std::string&) const override { return 0; }
    // The model calls a session makes outside its conversation, kept beside its transcript.
    std::optional<std::string> sessionLogOfPart(const std::string& path) const override;
    std::optional<std::string> partOfSessionLog(const std::string& path) const override;
    // The path itself: the transcript names its session inside (see the reader's sessionId).
    std::string sessionID(const std::string& path) const override { return path; }
    // Claude Code names no sessions outside its transcripts.
    std::map<std::string, std::string> threadNames(const std::string&) const override { return {}; }
    std::unique_ptr<LogReader> makeReader(std::optional<Date> attribCutoff) const override;
    int64_t rulesVersion() const override;
};

}  // namespace vt
