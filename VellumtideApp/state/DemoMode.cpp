/*
 * Gives the application's support folder straight from the core library's path.
 */
#include "VellumtideApp/state/DemoMode.hpp"

#include "VellumtideCore/Paths.hpp"

namespace vt::DemoMode {

std::filesystem::path supportDir() { return Paths::supportDirectory(); }

}  // namespace vt::DemoMode
