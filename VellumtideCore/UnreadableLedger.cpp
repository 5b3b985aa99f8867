#include "VellumtideCore/UnreadableLedger.hpp"

#include <algorithm>

#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/LogListing.hpp"

namespace vt {

void UnreadableLedger::note(What what, const std::string& path, std::string reason) {
    tellNew(what, {{path, reason}});
    list(what).insert_or_assign(path, std::move(reason));
}

void UnreadableLedger::clearAtOrBelow(What what, const std::string& path) {
    Found& known = list(what);
    // Ordered by path: what lies below a path follows it, among paths that sort between.
    for (auto entry = known.lower_bound(path); entry != known.end() && entry->first.starts_with(path);)
        entry = LogListing::isAtOrBelow(entry->first, path) ? known.erase(entry) : std::next(entry);
}

void UnreadableLedger::relook(What what, const std::vector<std::string>& paths, Found found) {
    tellNew(what, found);
    for (const std::string& path : paths) clearAtOrBelow(what, path);
    list(what).merge(found);
}

void UnreadableLedger::relookEverything(What what, Found found) {
    tellNew(what, found);
    list(what) = std::move(found);
}

bool UnreadableLedger::contains(What what, const std::string& path) const { return list(what).contains(path); }

UnreadablePaths UnreadableLedger::summary(What what) const {
    const Found& known = list(what);
    if (known.empty()) return {};
    const auto& [path, reason] = *known.begin();
    return {int64_t(known.size()), path, reason};
}

void UnreadableLedger::tellNew(What what, const Found& found) const {
    const std::string_view kind = what == What::log ? "session log" : "session log folder";
    for (const auto& [path, reason] : found)
        if (!contains(what, path))
            Diagnostics::report(Diagnostics::Topic::logs,
                                std::string(kind) + " skipped: " + path + ": " + reason);
}

}  // namespace vt
