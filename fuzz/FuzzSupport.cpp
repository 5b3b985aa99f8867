#include "FuzzSupport.hpp"

#include <unistd.h>

#include <system_error>

namespace vt::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path makeScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "vt-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("no scratch folder: " + std::error_code(errno, std::generic_category()).message());
    return pattern;
}

void removeScratchFolder() {
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
}

template <typename T>
std::string text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string text(const std::optional<Date>& date) { return date ? text(date->epoch) : "none"; }
std::string text(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

std::string requestDifference(const RequestDelta& a, const RequestDelta& b) {
    if (a.ts != b.ts) return "time " + text(a.ts) + " / " + text(b.ts);
    if (a.d != b.d) return "token counts";
    if (a.dominant != b.dominant) return "dominant \"" + a.dominant.str() + "\" / \"" + b.dominant.str() + "\"";
    if (a.model != b.model) return "model \"" + a.model.str() + "\" / \"" + b.model.str() + "\"";
    return {};
}

std::string toolsDifference(const std::map<std::string, ToolStat>& a, const std::map<std::string, ToolStat>& b) {
    for (const auto& [label, stat] : a) {
        const auto other = b.find(label);
        if (other == b.end()) return "tool \"" + label + "\" only in the first";
        if (other->second != stat)
            return "tool \"" + label + "\": " + text(stat.calls) + "/" + text(stat.attribInput) + "/" +
                   text(stat.attribOutput) + " against " + text(other->second.calls) + "/" +
                   text(other->second.attribInput) + "/" + text(other->second.attribOutput);
    }
    for (const auto& [label, stat] : b)
        if (!a.contains(label)) return "tool \"" + label + "\" only in the second";
    return {};
}

}  // namespace

const fs::path& scratchFolder() {
    static const fs::path folder = [] {
        fs::path made = makeScratchFolder();
        std::atexit(removeScratchFolder);
        return made;
    }();
    return folder;
}

std::string difference(const SessionResult& a, const SessionResult& b) {
    if (a.path != b.path) return "path";
    if (a.tool != b.tool) return "tool";
    if (a.project != b.project) return "project \"" + a.project + "\" / \"" + b.project + "\"";
    if (a.cwd != b.cwd) return "cwd \"" + a.cwd + "\" / \"" + b.cwd + "\"";
    if (a.originator != b.originator) return "originator";
    if (a.source != b.source) return "source";
    if (a.model != b.model) return "model " + text(a.model) + " / " + text(b.model);
    if (a.firstMessage != b.firstMessage) return "first message " + text(a.firstMessage) + " / " + text(b.firstMessage);
    if (a.started != b.started) return "started " + text(a.started) + " / " + text(b.started);
    if (a.lastTs != b.lastTs) return "last time " + text(a.lastTs) + " / " + text(b.lastTs);
    if (a.requests.size() != b.requests.size())
        return "requests " + text(a.requests.size()) + " / " + text(b.requests.size());
    for (std::size_t i = 0; i < a.requests.size(); ++i)
        if (std::string what = requestDifference(a.requests[i], b.requests[i]); !what.empty())
            return "request " + text(i) + ": " + what;
    if (a.totals != b.totals) return "totals";
    if (std::string what = toolsDifference(a.tools, b.tools); !what.empty()) return what;
    if (a.rateLimit != b.rateLimit) return "rate limit";
    if (a.rlDaily != b.rlDaily) return "daily rate-limit samples";
    if (a.insights != b.insights) return "insights";
    return {};
}

}  // namespace vt::fuzz
