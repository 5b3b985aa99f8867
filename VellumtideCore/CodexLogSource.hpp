// Codex's logs: rollout files below ~/.codex/sessions, "rollout-<local date and
// time>-<thread id>.jsonl", which Codex compresses (".jsonl.zst") once they go cold, and the
// thread names it keeps in its home folder.
#pragma once

#include "VellumtideCore/LogSource.hpp"

namespace vt {

class CodexLogSource final : public LogSource {
public:
    ToolKind kind() const override { return ToolKind::codex; }
    std::string defaultRoot() const override;
    bool isLogName(std::string_view fileName) const override;
    std::optional<std::string> plainCopyOf(const std::string& path) const override;
    std::optional<std::string> compressedCopyOf(const std::string& path) const override;
    // A rollout holds its whole session.
    std::optional<std::string> sessionLogOfPart(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> partOfSessionLog(const std::string&) const override { return std::nullopt; }
    // The thread id in a rollout's name; any other path is its own id.
    std::string sessionID(const std::string& path) const override;
    // Read from the Codex home folder, the root's parent (see CodexThreadNames).
    std::map<std::string, std::string> threadNames(const std::string& root) const override;
    std::unique_ptr<LogReader> makeReader(std::optional<Date> attribCutoff) const override;
    int64_t rulesVersion() const override;
};

}  // namespace vt
