// Attribution labels: the names under which a session's tokens are shared out over what
// filled the model's context (a tool, an MCP server's tool, a shell command category, the
// user's messages, ...). Both log readers make them and the insight rules read them back,
// so their text forms live here and nowhere else:
//   "tool:<name>"                           a tool call and its result
//   "mcp:<server>/<tool>"                   a tool of an MCP server
//   "Shell · <category>[ · <command>]"      a shell command, by what kind of work it does
//   "user messages", "attachments", "assistant output (replayed)"   no tool's doing
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VellumtideCore/Model.hpp"

namespace vt::AttributionLabels {

inline constexpr std::string_view kUserMessages = "user messages";
inline constexpr std::string_view kAttachments = "attachments";
inline constexpr std::string_view kReplayedOutput = "assistant output (replayed)";
inline constexpr std::string_view kToolPrefix = "tool:";
inline constexpr std::string_view kMcpPrefix = "mcp:";
inline constexpr std::string_view kShellPrefix = "Shell · ";

// The fixed labels as shared atoms, made once: readers stamp them on every context item.
struct Fixed {
    Atom userMessages = Atom::of(kUserMessages);
    Atom attachments = Atom::of(kAttachments);
    Atom replayedOutput = Atom::of(kReplayedOutput);
    Atom unmatchedResult = Atom::of("tool:result");  // a result whose call is not known
    Atom webSearch = Atom::of("tool:web_search");
    Atom shell = Atom::of("tool:shell");
};
const Fixed& fixed();

// "tool:<name>".
std::string tool(std::string_view name);
// "mcp:<server>/<tool>".
std::string mcp(std::string_view server, std::string_view tool);
// Claude Code names an MCP tool "mcp__<server>__<tool>" (the tool's own name may hold
// further "__"); none for any other name.
std::optional<std::string> mcpFromToolName(std::string_view name);
// "Shell · <category>", with " · <command>" when a command name is given.
std::string shell(std::string_view category, std::string_view command = {});

// A label that names a tool: "tool:..." and the forms Codex records for its own tools
// ("mcp:...", "exec:...", shell categories, "exec", "exec_command").
bool isToolLike(std::string_view label);
// The label of a Codex call as the context window counts it: a recorded tool name gets
// "tool:"; the forms above keep theirs.
Atom ofCodexCall(std::string_view recorded);

// What the user or the model themselves put into the context rather than a tool.
bool isAuthored(std::string_view label);
// The label under which a tool's impact adds up: its MCP server ("mcp:<server>") for an
// MCP tool, else the label itself.
std::string_view consumer(std::string_view label);
// The server's name of an "mcp:<server>" consumer; none for any other label.
std::optional<std::string_view> mcpServer(std::string_view consumer);

}  // namespace vt::AttributionLabels
