#include "VellumtideCore/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vt::Paths {

namespace {
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFromPasswordDatabase() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? std::size_t(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return "";
    return found->pw_dir;
}
}  // namespace

std::string home() {
    std::string fromEnvironment = environment("HOME");
    return fromEnvironment.empty() ? homeFromPasswordDatabase() : fromEnvironment;
}

std::string supportDirectory() {
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty() || data.front() != '/') data = home() + "/.local/share";
    return data + "/Vellumtide";
}

void createSupportDirectory() {
    const std::filesystem::path dir = supportDirectory();
    std::error_code ignored;
    std::filesystem::create_directories(dir.parent_path(), ignored);
    ::mkdir(dir.c_str(), 0700);
}

}  // namespace vt::Paths
