#include "VellumtideCore/LogListing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <numeric>
#include <system_error>

#include "VellumtideCore/LogSource.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/WorkQueue.hpp"

namespace vt::LogListing {

namespace {

// Whether a file below `root` is one of the agent's logs: the files its source takes for logs,
// and the logs that keep parts of sessions.
bool isLogFile(const ToolRoot& root, const std::filesystem::path& path) {
    const LogSource& source = LogSource::of(root.kind);
    return source.isLogName(path.filename().string()) || source.sessionLogOfPart(path.string());
}

// What a listing of one folder found: the logs in it (see isLogFile) and the folders in
// it; and why it could not be listed (wholly) when it exists: its logs are then missing
// from every figure. Symbolic links to folders are not followed, and paths that are not
// valid UTF-8 are left out.
struct FolderListing {
    std::vector<DiscoveredFile> logs;
    std::vector<std::filesystem::path> folders;
    std::error_code failure;  // none when listed wholly, or not there
};

FolderListing listFolder(const ToolRoot& root, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    FolderListing listing;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::string path = entry.path().string();
        if (!Text::isValidUtf8(path)) continue;
        std::error_code ignored;
        if (entry.is_symlink(ignored)) {
            if (!entry.is_regular_file(ignored)) continue;  // a link to a folder, or dangling
        } else if (entry.is_directory(ignored)) {
            listing.folders.push_back(entry.path());
            continue;
        } else if (!entry.is_regular_file(ignored)) {
            continue;
        }
        if (isLogFile(root, entry.path())) listing.logs.push_back({std::move(path), root.kind});
    }
    // A folder that is not there (an agent not installed, a folder just removed) hides nothing.
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) listing.failure = error;
    return listing;
}

// The folder whose permission kept a listing of `folder` out: the outermost one on the way
// to it that cannot be searched, else the folder itself. Two roots in a folder the user may
// not enter are one folder to tell, and the one to give permission to; the roots themselves
// could not even be looked for.
std::string folderThatKeptOut(const std::filesystem::path& folder, std::error_code failure) {
    if (failure != std::errc::permission_denied) return folder.string();
    std::filesystem::path above;
    for (const std::filesystem::path& part : folder.parent_path()) {
        above /= part;
        if (::faccessat(AT_FDCWD, above.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) return above.string();
    }
    return folder.string();
}

}  // namespace

bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() ? path.starts_with(folder) && path[folder.size()] == '/' : path == folder;
}

const ToolRoot* rootOf(const std::vector<ToolRoot>& roots, const std::string& path) {
    for (const ToolRoot& root : roots)
        if (isAtOrBelow(path, root.path)) return &root;
    return nullptr;
}

void discoverLogs(const ToolRoot& root, WorkerPool& workers, std::vector<DiscoveredFile>& into,
                  UnreadableFolders& unreadable) {
    std::vector<std::filesystem::path> level = {std::filesystem::path(root.path)};
    while (!level.empty()) {
        std::vector<FolderListing> listings(level.size());
        std::vector<std::size_t> order(level.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        workers.forEach(order, [&](std::size_t i) { listings[i] = listFolder(root, level[i]); });
        std::vector<std::filesystem::path> below;
        for (std::size_t i = 0; i < listings.size(); ++i) {
            FolderListing& listing = listings[i];
            std::move(listing.logs.begin(), listing.logs.end(), std::back_inserter(into));
            std::move(listing.folders.begin(), listing.folders.end(), std::back_inserter(below));
            if (listing.failure)
                unreadable.try_emplace(folderThatKeptOut(level[i], listing.failure), listing.failure.message());
        }
        level = std::move(below);
    }
}

bool isListedFolder(const ToolRoot& root, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    for (fs::path at = folder; at.string() != root.path; at = at.parent_path()) {
        if (at.string().size() <= root.path.size()) return false;
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(at, error))) return false;
    }
    return true;
}

bool isListedLog(const ToolRoot& root, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!Text::isValidUtf8(path.string()) || !fs::is_regular_file(path, error)) return false;
    if (!isLogFile(root, path)) return false;
    return isListedFolder(root, path.parent_path());
}

void addOtherCopies(const LogCopies& copies, const std::vector<ToolRoot>& roots, std::vector<DiscoveredFile>& files,
                    std::set<std::string>& looked) {
    for (const DiscoveredFile& file : files) looked.insert(file.path);
    for (const std::string& place : copies.otherPlaces(looked)) {
        looked.insert(place);
        if (const ToolRoot* root = rootOf(roots, place); root && isListedLog(*root, place))
            files.push_back({place, root->kind});
    }
}

}  // namespace vt::LogListing
