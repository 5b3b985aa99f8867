#include "VellumtideCore/LogSource.hpp"

#include "VellumtideCore/ClaudeCodeLogSource.hpp"
#include "VellumtideCore/CodexLogSource.hpp"

namespace vt {

const LogSource& LogSource::of(ToolKind kind) {
    static const CodexLogSource codex;
    static const ClaudeCodeLogSource claudeCode;
    switch (kind) {
        case ToolKind::codex: return codex;
        case ToolKind::claudeCode: return claudeCode;
    }
    return codex;
}

// A name that is all extension (".jsonl") is a hidden file without one.
bool LogSource::isJsonLinesName(std::string_view fileName) {
    constexpr std::string_view kExtension = ".jsonl";
    return fileName.size() > kExtension.size() && fileName.ends_with(kExtension);
}

}  // namespace vt
