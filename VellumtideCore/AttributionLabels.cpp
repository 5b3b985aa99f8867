/*
 * Builds the attribution label texts by joining a fixed prefix to names, rewrites Claude Code's
 * MCP tool names into the "mcp:" form, and classifies labels read back from sessions. Every
 * function works only on its string arguments.
 */
#include "VellumtideCore/AttributionLabels.hpp"

namespace vt::AttributionLabels {

const Fixed& fixed() {
    // A function-local static is built on the first call, and C++ makes that one-time setup safe
    // across threads, so every caller shares the same atoms.
    static const Fixed labels;
    return labels;
}

std::string tool(std::string_view name) { return std::string(kToolPrefix).append(name); }

std::string mcp(std::string_view server, std::string_view tool) {
    std::string label(kMcpPrefix);
    label.reserve(kMcpPrefix.size() + server.size() + 1 + tool.size());
    return label.append(server).append("/").append(tool);
}

std::optional<std::string> mcpFromToolName(std::string_view name) {
    constexpr std::string_view kPrefix = "mcp__";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t split = rest.find("__");
    if (split == std::string_view::npos) return std::nullopt;
    // The split is at the first "__" after the prefix, so "mcp__github__create__issue" becomes
    // "mcp:github/create__issue".
    return mcp(rest.substr(0, split), rest.substr(split + 2));
}

std::string shell(std::string_view category, std::string_view command) {
    std::string label(kShellPrefix);
    // The 4 reserved bytes are " · ": two spaces plus the middle dot, which takes two bytes in
    // UTF-8.
    label.reserve(kShellPrefix.size() + category.size() + (command.empty() ? 0 : 4 + command.size()));
    label.append(category);
    if (!command.empty()) label.append(" · ").append(command);
    return label;
}

namespace {
bool keepsItsOwnForm(std::string_view label) {
    return label.starts_with(kMcpPrefix) || label.starts_with("exec:") || label.starts_with(kShellPrefix) ||
           label == "exec" || label == "exec_command";
}
}  // namespace

bool isToolLike(std::string_view label) { return label.starts_with(kToolPrefix) || keepsItsOwnForm(label); }

Atom ofCodexCall(std::string_view recorded) {
    // "exec:ls" stays as it is, while "read_file" becomes "tool:read_file".
    return keepsItsOwnForm(recorded) ? Atom::of(recorded) : Atom::of(tool(recorded));
}

bool isAuthored(std::string_view label) {
    return label == kUserMessages || label == kReplayedOutput || label == kAttachments;
}

std::string_view consumer(std::string_view label) {
    const std::size_t slash = label.find('/');
    // "mcp:github/create" gives "mcp:github". An "mcp:" label with no slash is returned whole.
    return label.starts_with(kMcpPrefix) && slash != std::string_view::npos ? label.substr(0, slash) : label;
}

std::optional<std::string_view> mcpServer(std::string_view consumer) {
    if (!consumer.starts_with(kMcpPrefix)) return std::nullopt;
    return consumer.substr(kMcpPrefix.size());
}

}  // namespace vt::AttributionLabels
