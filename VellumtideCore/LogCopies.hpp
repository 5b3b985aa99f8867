// The logs that lie in several places at once, and which copy of each counts. A log may lie
// as a plain file beside a compressed copy of it, or in two of its agent's folders (see
// LogSource::copyName); it counts once, and any scan of the same files chooses the same copy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
        uint64_t size = 0;  // bytes
    };
    // The agent whose log lies at a path; none for a path below no root.
    using KindOf = std::function<std::optional<ToolKind>(const std::string&)>;

    explicit LogCopies(KindOf kindOf) : kindOf_(std::move(kindOf)) {}

    // A listing of every log: learns where each log lies, and returns which of `listed` count
    // (all but the copies set aside).
    std::vector<bool> keepOneCopyOfEach(const std::vector<Place>& listed);

    // A look at some paths takes the other copies of the logs there too, since which copy
    // counts may change with any of them: their places, as far as they are known.
    // `knownLogs`: the logs the latest look counted.
    std::set<std::string> otherPlaces(const std::set<std::string>& looked, const std::set<std::string>& knownLogs) const;

    // After a look at the paths `looked`, where `found` holds the logs there and every other
    // copy of them: learns where those logs lie, and returns which of `found` count.
    std::vector<bool> keepOneCopyOfEachLooked(const std::vector<Place>& found, const std::set<std::string>& looked);

private:
    std::optional<std::string_view> copyName(const std::string& path) const;

    KindOf kindOf_;
    // The logs the latest look found in several places: by the name their copies bear, every
    // place one lies in.
    std::map<std::string, std::vector<std::string>> copies_;
};

}  // namespace vt
