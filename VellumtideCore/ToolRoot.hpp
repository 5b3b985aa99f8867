// A log root folder: where the engine, the listing of the logs and the application look
// for one agent's logs.
#pragma once

#include <string>
#include <vector>

#include "VellumtideCore/Model.hpp"

namespace vt {

// A log root folder and the agent whose logs lie below it.
struct ToolRoot {
    std::string path;  // absolute, no trailing "/"
    ToolKind kind = ToolKind::codex;

    // Every agent's log folders in a home folder, as the application reads the user's:
    // Codex's first (see LogSource::defaultRoots).
    static std::vector<ToolRoot> defaults(const std::string& homeFolder);

    bool operator==(const ToolRoot&) const = default;
};

}  // namespace vt
