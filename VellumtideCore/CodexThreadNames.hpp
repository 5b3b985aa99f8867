// Names Codex gives its threads, read from its state database and session index.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vt::CodexThreadNames {

// Rollout path -> name and thread id -> name, from "state_5.sqlite" and
// "session_index.jsonl" in the given Codex home folder. Never fails: unreadable
// files contribute nothing.
std::map<std::string, std::string> load(const std::string& codexHome);
// The first line of a title, cut to 80 user-perceived characters plus "...".
std::string shortenTitle(std::string_view title);

}  // namespace vt::CodexThreadNames
