// What changed below the watched log folders between two scans: the paths of the files
// and folders that changed, or everything when the watcher lost track of them.
#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace vt {

struct FileChanges {
    // More paths than this are taken as everything: listing all folders is then cheaper
    // than looking at each path.
    static constexpr std::size_t mostPaths = 1000;

    bool everything = false;
    std::set<std::string> paths;

    bool empty() const { return !everything && paths.empty(); }
    void add(const std::string& path) {
        if (!everything) paths.insert(path);
        if (paths.size() > mostPaths) setEverything();
    }
    void add(const FileChanges& other) {
        if (other.everything) setEverything();
        for (const std::string& path : other.paths) add(path);
    }
    void setEverything() {
        everything = true;
        paths.clear();
    }
};

}  // namespace vt
