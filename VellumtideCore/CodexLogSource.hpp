// Codex's logs: rollout files below ~/.codex/sessions, "rollout-<local date and
// time>-<thread id>.jsonl", which Codex compresses (".jsonl.zst") once they go cold and
// moves, unchanged, into ~/.codex/archived_sessions when the user archives the thread (and
// back when they unarchive it); and the thread names it keeps in its home folder.
#pragma once

#include "VellumtideCore/LogSource.hpp"

namespace vt {

class CodexLogSource final : public LogSource {
public:
    ToolKind kind() const override { return ToolKind::codex; }
    std::vector<std::string> defaultRoots(const std::string& homeFolder) const override;
    bool isLogName(std::string_view fileName) const override;
    // A rollout's copies bear its plain file name.
    std::optional<std::string_view> copyName(std::string_view path) const override;
    bool isCompressedCopy(std::string_view path) const override;
    uint64_t unpackedLength(const std::string& path) const override;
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
