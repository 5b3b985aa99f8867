// What the engine knows of the logs, and the folders of logs, that it could not read: which,
// and why in the system's words, as the latest look at each found them. Each is told once
// (a diagnostics note) while it stays so: every scan tries it again, and the note would
// otherwise fill the journal. A snapshot shows how many there are and the first of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vt {

// Logs, or folders of logs, that could not be read: their sessions are left out of the
// snapshot and count again once they can be read.
struct UnreadablePaths {
    int64_t count = 0;
    std::string firstPath;  // the first of them by path; empty when there are none
    std::string reason;     // why that one could not be read, in the system's words

    bool operator==(const UnreadablePaths&) const = default;
};

class UnreadableLedger {
public:
    enum class What { log, folder };
    using Found = std::map<std::string, std::string>;  // path -> why

    // `path` could not be read now, for `reason`.
    void note(What what, const std::string& path, std::string reason);
    // What was known at or below `path` can be read now, or is gone.
    void clearAtOrBelow(What what, const std::string& path);
    // A look at `paths` and everything below them found `found` unreadable, in place of
    // what was known there.
    void relook(What what, const std::vector<std::string>& paths, Found found);
    // A look at everything found `found` unreadable, in place of all that was known.
    void relookEverything(What what, Found found);

    bool contains(What what, const std::string& path) const;
    UnreadablePaths summary(What what) const;

private:
    Found& list(What what) { return what == What::log ? logs_ : folders_; }
    const Found& list(What what) const { return what == What::log ? logs_ : folders_; }
    void tellNew(What what, const Found& found) const;

    Found logs_, folders_;
};

}  // namespace vt
