#include "VellumtideCore/LogCopies.hpp"

#include <algorithm>

#include "VellumtideCore/LogSource.hpp"

namespace vt {

namespace {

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

}  // namespace

std::vector<bool> LogCopies::keepOneCopyOfEach(const std::vector<Place>& listed) {
    places_.clear();
    return countCopies(listed);
}

std::set<std::string> LogCopies::otherPlaces(const std::set<std::string>& looked) const {
    std::set<std::string> others;
    for (const std::string& path : looked)
        if (const std::optional<std::string_view> name = copyName(path))
            for (auto [place, end] = places_.equal_range(*name); place != end; ++place)
                if (!looked.contains(place->path)) others.insert(place->path);
    return others;
}

std::vector<bool> LogCopies::keepOneCopyOfEachLooked(const std::vector<Place>& found,
                                                     const std::set<std::string>& looked) {
    for (const std::string& path : looked)
        if (const std::optional<std::string_view> name = copyName(path)) {
            const auto [first, last] = places_.equal_range(*name);
            places_.erase(first, last);
        }
    return countCopies(found);
}

// Chooses the copy that counts of each log that lies in several of `places`, and learns where
// every log that may have copies lies; returns which of `places` count.
std::vector<bool> LogCopies::countCopies(const std::vector<Place>& places) {
    std::vector<Named> named;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (auto name = LogSource::of(places[i].kind).copyName(places[i].path)) named.emplace_back(*name, i);
    std::sort(named.begin(), named.end());
    std::vector<bool> counts(places.size(), true);
    for (auto first = named.begin(); first != named.end();) {
        const auto last =
            std::find_if(first, named.end(), [&](const Named& copy) { return copy.first != first->first; });
        for (auto copy = first; copy != last; ++copy) {
            const std::string_view path = places[copy->second].path, name = copy->first;
            // The name is a part of the path (see LogSource::copyName).
            places_.insert({std::string(path), uint32_t(name.data() - path.data()), uint32_t(name.size())});
        }
        if (last - first > 1) {
            const std::size_t counted = countedCopy(places, {first, last});
            for (auto copy = first; copy != last; ++copy) counts[copy->second] = copy->second == counted;
        }
        first = last;
    }
    return counts;
}

// The copy that counts of one log that lies in several places (`copies`), by its index in
// `places`.
std::size_t LogCopies::countedCopy(const std::vector<Place>& places, std::span<const Named> copies) {
    std::size_t counted = copies[0].second;
    for (const auto& [name, index] : copies)
        if (countsBefore(places[index], places[counted])) counted = index;
    return counted;
}

// The name all copies of a log bear (see LogSource::copyName).
std::optional<std::string_view> LogCopies::copyName(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf_(path);
    return kind ? LogSource::of(*kind).copyName(path) : std::nullopt;
}

}  // namespace vt
