#include "VellumtideCore/LogCopies.hpp"

#include <algorithm>
#include <utility>

#include "VellumtideCore/LogSource.hpp"

namespace vt {

namespace {

using Copies = std::map<std::string, std::vector<std::string>>;

// Which of two copies of one log counts: a plain one before a compressed one, then the
// longer (the other may still be being written, as a copy across file systems is), then
// the first by path; so that any scan of the same files chooses the same copy.
bool countsBefore(const LogCopies::Place& a, const LogCopies::Place& b) {
    const bool aCompressed = LogSource::of(a.kind).isCompressedCopy(a.path);
    const bool bCompressed = LogSource::of(b.kind).isCompressedCopy(b.path);
    if (aCompressed != bCompressed) return !aCompressed;
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
}

// Chooses the copy that counts of each log that lies in several of `places`, and adds
// where those logs lie to `copies`; returns which of `places` count.
std::vector<bool> countedCopies(const std::vector<LogCopies::Place>& places, Copies& copies) {
    std::vector<std::pair<std::string_view, std::size_t>> named;  // copy name, index in places
    for (std::size_t i = 0; i < places.size(); ++i)
        if (auto name = LogSource::of(places[i].kind).copyName(places[i].path)) named.emplace_back(*name, i);
    std::sort(named.begin(), named.end());
    std::vector<bool> counts(places.size(), true);
    for (auto first = named.begin(); first != named.end();) {
        const auto last =
            std::find_if(first, named.end(), [&](const auto& entry) { return entry.first != first->first; });
        if (last - first > 1) {
            std::size_t counted = first->second;
            std::vector<std::string>& where = copies[std::string(first->first)];
            for (auto copy = first; copy != last; ++copy) {
                where.emplace_back(places[copy->second].path);
                if (countsBefore(places[copy->second], places[counted])) counted = copy->second;
            }
            for (auto copy = first; copy != last; ++copy) counts[copy->second] = copy->second == counted;
        }
        first = last;
    }
    return counts;
}

}  // namespace

std::vector<bool> LogCopies::keepOneCopyOfEach(const std::vector<Place>& listed) {
    copies_.clear();
    return countedCopies(listed, copies_);
}

// The places of the logs the latest look found in several are known; a log new since then
// may be a copy of one found alone, which a look through the known logs tells.
std::set<std::string> LogCopies::otherPlaces(const std::set<std::string>& looked,
                                             const std::set<std::string>& knownLogs) const {
    std::set<std::string> places;
    for (const std::string& path : looked) {
        const std::optional<std::string_view> name = copyName(path);
        if (!name) continue;
        if (const auto known = copies_.find(std::string(*name)); known != copies_.end()) {
            places.insert(known->second.begin(), known->second.end());
        } else if (!knownLogs.contains(path)) {
            for (const std::string& other : knownLogs)
                if (copyName(other) == name) places.insert(other);
        }
    }
    return places;
}

std::vector<bool> LogCopies::keepOneCopyOfEachLooked(const std::vector<Place>& found,
                                                     const std::set<std::string>& looked) {
    for (const std::string& path : looked)
        if (auto name = copyName(path)) copies_.erase(std::string(*name));
    return countedCopies(found, copies_);
}

// The name all copies of a log bear (see LogSource::copyName).
std::optional<std::string_view> LogCopies::copyName(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf_(path);
    return kind ? LogSource::of(*kind).copyName(path) : std::nullopt;
}

}  // namespace vt
