// Where Vellumtide finds the user's home, the agents' logs and the user's configuration, and
// where it keeps its own files. Computed here and nowhere else; never cached, so that a
// changed environment is followed.
#pragma once

#include <string>

namespace vt::Paths {

// The user's home folder: $HOME, or the password database's entry when $HOME is unset or
// empty; "" when neither names one.
std::string home();

// The agents' log folders in a home folder: ~/.codex/sessions, ~/.codex/archived_sessions
// (where `codex archive` moves a thread's rollout, unchanged, and `codex unarchive` takes it
// back from) and ~/.claude/projects.
std::string codexSessions(const std::string& homeFolder);
std::string codexArchivedSessions(const std::string& homeFolder);
std::string claudeProjects(const std::string& homeFolder);

// The user's configuration folder: ${XDG_CONFIG_HOME:-~/.config}. A relative
// XDG_CONFIG_HOME is ignored, as the XDG rules ask.
std::string configDirectory();

// The folder of Vellumtide's own files: ${XDG_DATA_HOME:-~/.local/share}/Vellumtide. A
// relative XDG_DATA_HOME is ignored, as the XDG rules ask.
std::string supportDirectory();

// Creates the support folder with any missing parents and makes it private (0700), as
// it holds first prompts and paths. Failures are ignored: whoever opens a file there
// finds out.
void createSupportDirectory();

}  // namespace vt::Paths
