// Where Vellumtide finds the user's home and keeps its own files.
#pragma once

#include <string>

namespace vt::Paths {

// The user's home folder: $HOME, or the password database's entry when $HOME is unset or
// empty; "" when neither names one.
std::string home();

// The folder of Vellumtide's own files: ${XDG_DATA_HOME:-~/.local/share}/Vellumtide. A
// relative XDG_DATA_HOME is ignored, as the XDG rules ask.
std::string supportDirectory();

// Creates the support folder (mode 0700) with any missing parents. Failures are ignored:
// whoever opens a file there finds out.
void createSupportDirectory();

}  // namespace vt::Paths
