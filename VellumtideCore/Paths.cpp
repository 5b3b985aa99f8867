/*
 * Works out every folder from the environment at each call: home comes from $HOME or else the
 * password database, the XDG folders come from their variable or else a fallback below home, and
 * the agents' log folders are fixed suffixes of a home folder the caller passes.
 * createSupportDirectory builds on supportDirectory, making the parents before the folder itself.
 */
#include "VellumtideCore/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "VellumtideCore/Files.hpp"

namespace vt::Paths {

namespace {
// An unset variable and an empty one both give "", so callers treat them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFromPasswordDatabase() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no size, so 16384 bytes are used then.
    std::vector<char> buffer(hint > 0 ? std::size_t(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, no entry for this uid, or an entry without a home field all give "".
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return "";
    return found->pw_dir;
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback
// below the home folder.
std::string xdgDirectory(const char* variable, const char* belowHome) {
    std::string folder = environment(variable);
    // For example, XDG_DATA_HOME="data" is relative, so the result is home() + "/.local/share".
    if (folder.empty() || folder.front() != '/') folder = home() + belowHome;
    return folder;
}
}  // namespace

std::string home() {
    std::string fromEnvironment = environment("HOME");
    return fromEnvironment.empty() ? homeFromPasswordDatabase() : fromEnvironment;
}

std::string codexSessions(const std::string& homeFolder) { return homeFolder + "/.codex/sessions"; }
std::string codexArchivedSessions(const std::string& homeFolder) { return homeFolder + "/.codex/archived_sessions"; }
std::string claudeProjects(const std::string& homeFolder) { return homeFolder + "/.claude/projects"; }

std::string configDirectory() { return xdgDirectory("XDG_CONFIG_HOME", "/.config"); }

std::string supportDirectory() { return xdgDirectory("XDG_DATA_HOME", "/.local/share") + "/Vellumtide"; }

void createSupportDirectory() {
    const std::filesystem::path dir = supportDirectory();
    std::error_code ignored;
    // Only the parents are made here, with their failures ignored; createPrivateFolder makes the
    // last folder itself.
    std::filesystem::create_directories(dir.parent_path(), ignored);
    try {
        Files::createPrivateFolder(dir);
    } catch (const std::system_error&) {
    }
}

}  // namespace vt::Paths
