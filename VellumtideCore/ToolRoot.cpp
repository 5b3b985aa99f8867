#include "VellumtideCore/ToolRoot.hpp"

#include "VellumtideCore/LogSource.hpp"

namespace vt {

std::vector<ToolRoot> ToolRoot::defaults(const std::string& homeFolder) {
    std::vector<ToolRoot> roots;
    for (ToolKind kind : kAllToolKinds)
        for (std::string& folder : LogSource::of(kind).defaultRoots(homeFolder))
            roots.push_back({std::move(folder), kind});
    return roots;
}

}  // namespace vt
