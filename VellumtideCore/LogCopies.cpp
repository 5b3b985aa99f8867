#include "VellumtideCore/LogCopies.hpp"

#include <algorithm>

#include "VellumtideCore/LogSource.hpp"

namespace vt {

namespace {

// A copy of a log, weighed.
struct Weighed {
    std::string_view path;
    uint64_t length = 0;  // bytes of the log it holds
    bool compressed = false;
};

// Which of two copies of one log counts: the one that holds more of it, whatever its kind
// (the other may still be being written, as a copy across file systems or a log made plain
// again is, or have been cut short); of two that hold as much, a plain one before a
// compressed one, then the first by path; so that any scan of the same files chooses the
// same copy.
bool countsBefore(const Weighed& a, const Weighed& b) {
    if (a.length != b.length) return a.length > b.length;
    if (a.compressed != b.compressed) return !a.compressed;
    return a.path < b.path;
}

}  // namespace

std::vector<bool> LogCopies::keepOneCopyOfEach(const std::vector<Place>& listed) {
    places_.clear();
    const Unpackeds before = std::exchange(unpacked_, {});
    return countCopies(listed, before);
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
    Unpackeds before;
    for (const std::string& path : looked)
        if (const std::optional<std::string_view> name = copyName(path)) {
            const auto [first, last] = places_.equal_range(*name);
            for (auto place = first; place != last; ++place)
                if (auto unpacked = unpacked_.extract(place->path)) before.insert(std::move(unpacked));
            places_.erase(first, last);
        }
    return countCopies(found, before);
}

// Chooses the copy that counts of each log that lies in several of `places`, and learns where
// every log that may have copies lies; returns which of `places` count. `before`: what their
// compressed copies unpacked to at the look before.
std::vector<bool> LogCopies::countCopies(const std::vector<Place>& places, const Unpackeds& before) {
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
            const std::size_t counted = countedCopy(places, {first, last}, before);
            for (auto copy = first; copy != last; ++copy) counts[copy->second] = copy->second == counted;
        }
        first = last;
    }
    return counts;
}

// The copy that counts of one log that lies in several places (`copies`), by its index in
// `places`.
std::size_t LogCopies::countedCopy(const std::vector<Place>& places, std::span<const Named> copies,
                                   const Unpackeds& before) {
    std::size_t counted = copies[0].second;
    std::optional<Weighed> most;
    for (const auto& [name, index] : copies) {
        const Place& place = places[index];
        const bool compressed = LogSource::of(place.kind).isCompressedCopy(place.path);
        const Weighed weighed{place.path, compressed ? unpackedLength(place, before) : place.size, compressed};
        if (!most || countsBefore(weighed, *most)) {
            counted = index;
            most = weighed;
        }
    }
    return counted;
}

// How many bytes of its log the compressed copy at `place` holds: what the look before found
// when it found the copy as it is, else what it unpacks to now.
uint64_t LogCopies::unpackedLength(const Place& place, const Unpackeds& before) {
    const std::string path(place.path);
    const auto was = before.find(path);
    const Unpacked unpacked = was != before.end() && was->second.describes(place)
                                  ? was->second
                                  : Unpacked{place.size, place.mtime, place.inode, place.ctime,
                                             LogSource::of(place.kind).unpackedLength(path)};
    unpacked_[path] = unpacked;
    return unpacked.length;
}

// The name all copies of a log bear (see LogSource::copyName).
std::optional<std::string_view> LogCopies::copyName(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf_(path);
    return kind ? LogSource::of(*kind).copyName(path) : std::nullopt;
}

}  // namespace vt
