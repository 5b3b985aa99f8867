// Where the application keeps its own files.
#pragma once

#include <filesystem>

namespace vt::DemoMode {

// ${XDG_DATA_HOME:-~/.local/share}/Vellumtide, the folder the core library uses too.
// Computed on every call and never created here: the stores that open files in it do that.
std::filesystem::path supportDir();

}  // namespace vt::DemoMode
