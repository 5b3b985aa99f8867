// Where the agents' logs lie: the listing of their log folders that a full scan makes, and
// the rules by which a look at a few changed paths finds what that listing would find there
// (the folders and files it reaches, and the other copies of the logs it looks at).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VellumtideCore/LogCopies.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/ToolRoot.hpp"

namespace vt {

class WorkerPool;

// Which file a path named at a look, besides its size and modification time: another file
// moved over a log has another inode, and a log rewritten in place and given its old time
// back (as sync and backup tools do) has a new status change time, which no program sets.
struct FileIdentity {
    uint64_t inode = 0;
    int64_t ctime = 0;  // status change time, nanoseconds since 1970
    bool operator==(const FileIdentity&) const = default;
};

struct DiscoveredFile {
    std::string path;
    ToolKind kind{};
    uint64_t size = 0;   // bytes
    uint64_t mtime = 0;  // whole milliseconds since 1970
    uint64_t device = 0, inode = 0;
    int64_t ctime = 0;  // nanoseconds since 1970

    FileIdentity identity() const { return {inode, ctime}; }
};

// The folders that exist and could not be listed, by path, with why: a folder below the
// roots, or the folder on the way to one whose permission keeps it out.
using UnreadableFolders = std::map<std::string, std::string>;

namespace LogListing {

// Whether `path` names `folder` or something below it.
bool isAtOrBelow(const std::string& path, const std::string& folder);

// The innermost root at or above a path; none for a path below no root.
const ToolRoot* rootOf(const std::vector<ToolRoot>& roots, const std::string& path);

// Every log below `root`, as listFolder finds them, and the folders it could not list (for
// a root that cannot be reached, the folder on the way that keeps it out); never throws. A level of folders at a time, each level's folders listed on several
// threads: a listing is hundreds of folders and thousands of system calls.
void discoverLogs(const ToolRoot& root, WorkerPool& workers, std::vector<DiscoveredFile>& into,
                  UnreadableFolders& unreadable);

// Whether a full listing of `root` reaches `folder`: the root itself, or a folder below it
// with no link on the way.
bool isListedFolder(const ToolRoot& root, const std::filesystem::path& folder);

// Whether `path` names a log below `root` as a full listing finds it: a regular file, or a
// link to one, reached from the root through folders that are not links.
bool isListedLog(const ToolRoot& root, const std::filesystem::path& path);

// Adds the other copies of the logs looked at to them, and those still there to `files`:
// which copy of a log counts may change with any of them.
void addOtherCopies(const LogCopies& copies, const std::vector<ToolRoot>& roots, std::vector<DiscoveredFile>& files,
                    std::set<std::string>& looked);

}  // namespace LogListing

}  // namespace vt
