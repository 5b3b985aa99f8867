// Reader of Codex rollout logs: JSON Lines files that Codex appends to while a session
// runs. The reader is incremental: a `ParseState` per file remembers how far the file was
// read and everything learnt so far, and each call reads only the bytes appended since.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace vt::RolloutParser {

// Shell command categories ------------------------------------------------------------

// The attribution label of one shell command line, "Shell · <category>" mostly followed
// by " · <command name>"; none when the command holds no command word.
std::optional<std::string> shellCategoryLabel(std::optional<std::string_view> command);

// The command text of a tool call's payload: "input", or the JSON object encoded in the
// "arguments" text, read as a command ("cmd" text or list) or as plain text.
std::optional<std::string> commandString(std::optional<simdjson::dom::object> payload);

}  // namespace vt::RolloutParser
