// The logs that lie in several places at once, and which copy of each counts. A log may lie
// as a plain file beside a compressed copy of it, or in two of its agent's folders (see
// LogSource::copyName); it counts once, and any scan of the same files chooses the same copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VellumtideCore/Model.hpp"

namespace vt {

class LogCopies {
public:
    // A log file as a look found it.
    struct Place {
        std::string_view path;
        ToolKind kind{};
        uint64_t size = 0;   // bytes
        uint64_t mtime = 0;  // whole milliseconds since 1970
        uint64_t inode = 0;
        int64_t ctime = 0;  // status change time, nanoseconds since 1970
    };
    // The agent whose log lies at a path; none for a path below no root.
    using KindOf = std::function<std::optional<ToolKind>(const std::string&)>;

    explicit LogCopies(KindOf kindOf) : kindOf_(std::move(kindOf)) {}

    // A listing of every log: learns where each log lies, and returns which of `listed` count
    // (all but the copies set aside).
    std::vector<bool> keepOneCopyOfEach(const std::vector<Place>& listed);

    // A look at some paths takes the other copies of the logs there too, since which copy
    // counts may change with any of them: the places known of those copies, besides `looked`.
    // Costs what the paths cost, however many logs are known.
    std::set<std::string> otherPlaces(const std::set<std::string>& looked) const;

    // After a look at the paths `looked`, where `found` holds the logs there and every other
    // copy of them: learns where those logs lie, and returns which of `found` count.
    std::vector<bool> keepOneCopyOfEachLooked(const std::vector<Place>& found, const std::set<std::string>& looked);

private:
    // A place a log that may have copies lies in: its path, with the name the log's copies
    // bear, which is a part of it.
    struct Located {
        std::string path;
        uint32_t nameAt = 0, nameLength = 0;

        std::string_view name() const { return std::string_view(path).substr(nameAt, nameLength); }
    };
    // Places hashed and compared by that name, and found by it.
    struct ByName {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
        std::size_t operator()(const Located& place) const { return (*this)(place.name()); }
        bool operator()(const Located& a, const Located& b) const { return a.name() == b.name(); }
        bool operator()(std::string_view name, const Located& place) const { return name == place.name(); }
        bool operator()(const Located& place, std::string_view name) const { return name == place.name(); }
    };
    // What a compressed copy unpacks to, with the look that found it: a copy that did not
    // change since is not unpacked again (each append to one copy of a log is a look at
    // every copy of it).
    struct Unpacked {
        uint64_t size, mtime, inode;
        int64_t ctime;
        uint64_t length;

        bool describes(const Place& place) const {
            return size == place.size && mtime == place.mtime && inode == place.inode && ctime == place.ctime;
        }
    };
    using Unpackeds = std::unordered_map<std::string, Unpacked>;  // by path
    using Named = std::pair<std::string_view, std::size_t>;      // a copy's name, its index in places

    std::vector<bool> countCopies(const std::vector<Place>& places, const Unpackeds& before);
    std::size_t countedCopy(const std::vector<Place>& places, std::span<const Named> copies, const Unpackeds& before);
    uint64_t unpackedLength(const Place& place, const Unpackeds& before);
    std::optional<std::string_view> copyName(const std::string& path) const;

    KindOf kindOf_;
    // Where every log that may have copies lies, as the latest look at it found it (one place
    // for most).
    std::unordered_multiset<Located, ByName, ByName> places_;
    // What the compressed copies of the logs that lie in several places unpack to.
    Unpackeds unpacked_;
};

}  // namespace vt
