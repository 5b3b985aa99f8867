// Shell command categories: which kind of work a shell command line does, so that the
// statistics group shell use into builds, tests, git, file reads and so on. Both readers
// label their shell calls by them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace vt::ShellCategories {

// The attribution label of one shell command line, "Shell · <category>" mostly followed
// by " · <command name>"; none when the command holds no command word.
std::optional<std::string> shellCategoryLabel(std::optional<std::string_view> command);

// The command text of a tool call's payload: "input", or the JSON object encoded in the
// "arguments" text, read as a command ("cmd" text or list) or as plain text.
std::optional<std::string> commandString(std::optional<simdjson::dom::object> payload);

// The length of the variable name when the text starts with a shell variable assignment
// ("NAME=..."; the "=" stands at that offset); none otherwise.
std::optional<std::size_t> assignedNameLength(std::string_view text);

}  // namespace vt::ShellCategories
