// vt-scan: scans log folders with the real engine and prints what it found as one JSON
// object, a diagnostic for benchmarks and for checking totals against other tools.
//
//   vt-scan --home DIR [--cache FILE] [--quick-cutoff ISO8601]
//   vt-scan --codex DIR --claude DIR [--cache FILE] [--quick-cutoff ISO8601]
//
// --home reads the agents' log folders in a home folder as the application reads the
// user's (Codex's sessions and archived sessions, Claude Code's projects); --codex and
// --claude name log folders one by one.
//
// With --cache the folders are scanned twice, each time by a new engine: the first scan
// writes the parse cache, the second restores from it, and the second is printed. When
// their totals disagree, stderr says so and the exit status is 3. Malformed lines and
// format warnings are not compared: they come from parsed logs only, and the cache
// keeps neither. The engine's notes (a log skipped, a cache not opened, not written or
// set aside) go to stderr; when the cache was among them the report is still printed,
// and the exit status is 4 (3 wins).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VellumtideCore/AllocatorPolicy.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace {

struct Options {
    std::vector<vt::ToolRoot> roots;
    std::optional<std::string> cachePath;
    std::optional<vt::Date> quickCutoff;
};

// A log-style time stamp, or a bare day (midnight UTC).
std::optional<vt::Date> parseCutoff(const std::string& text) {
    if (auto date = vt::VTDate::parse(text)) return date;
    if (text.size() == 10) return vt::VTDate::parse(text + "T00:00:00Z");
    return std::nullopt;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vt-scan --home DIR [--cache FILE] [--quick-cutoff ISO8601]\n"
                 "       vt-scan --codex DIR --claude DIR [--cache FILE] [--quick-cutoff ISO8601]\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--home") std::ranges::move(vt::ToolRoot::defaults(value), std::back_inserter(options.roots));
        else if (arg == "--codex") options.roots.push_back({value, vt::ToolKind::codex});
        else if (arg == "--claude") options.roots.push_back({value, vt::ToolKind::claudeCode});
        else if (arg == "--cache") options.cachePath = value;
        else if (arg == "--quick-cutoff") {
            options.quickCutoff = parseCutoff(value);
            if (!options.quickCutoff) {
                std::fprintf(stderr, "vt-scan: \"%s\" is not a date such as 2026-11-20 or 2026-11-20T08:00:00Z\n",
                             value.c_str());
                std::exit(2);
            }
        } else usage();
    }
    if (options.roots.empty()) usage();
    return options;
}

nlohmann::json tokenObject(const vt::UsageTotals& totals) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, count] : totals.v()) object[key] = count;
    return object;
}

// Requests per model; a request without its own model counts under its session's.
nlohmann::json modelCounts(const std::vector<const vt::SessionResult*>& sessions) {
    std::map<std::string, int64_t> counts;
    for (const vt::SessionResult* session : sessions)
        for (const vt::RequestDelta& request : session->requests) {
            const std::string& model = request.model ? request.model.str() : session->model.value_or("");
            ++counts[model.empty() ? "unknown" : model];
        }
    return counts;
}

// The report less what only parsed logs can tell.
nlohmann::json restorableTotals(nlohmann::json report) {
    report.erase("malformed_lines");
    report.erase("format_warnings");
    return report;
}

nlohmann::json report(const vt::Engine::Snapshot& snapshot) {
    nlohmann::json perTool = nlohmann::json::object(), cost = nlohmann::json::object(),
                   models = nlohmann::json::object();
    for (vt::ToolKind kind : vt::kAllToolKinds) {
        const std::string raw(vt::rawValue(kind));
        const std::vector<const vt::SessionResult*> sessions = snapshot.sessions(kind);
        perTool[raw] = tokenObject(snapshot.aggregates(kind).totals);
        double dollars = 0;
        for (const vt::SessionResult* session : sessions) dollars += vt::CostEstimator::cost(*session);
        cost[raw] = dollars;
        models[raw] = modelCounts(sessions);
    }
    return {
        {"parity", nlohmann::json::parse(snapshot.parityJSON())},
        {"daily", snapshot.aggregates().daily},
        {"per_tool", std::move(perTool)},
        {"sessions", snapshot.sessions().size()},
        {"malformed_lines", snapshot.malformedLines()},
        {"format_warnings", snapshot.formatWarnings()},
        {"cost_usd", std::move(cost)},
        {"models", std::move(models)},
    };
}

vt::Engine::Snapshot scan(const Options& options) {
    vt::Engine engine(options.roots, options.cachePath);
    vt::ScanOptions scanOptions;
    scanOptions.useCache = options.cachePath.has_value();
    scanOptions.quickCutoff = options.quickCutoff;
    return engine.rescan(scanOptions);
}

}  // namespace

int main(int argc, char** argv) {
    // The application's thresholds, so that the processor time and memory it takes are its own.
    vt::AllocatorPolicy::keepLittleFreeMemory();
    const Options options = parseOptions(argc, argv);
    std::atomic<bool> cacheFailed{false};
    // With a cache, the report comes from a second engine that restores what the first wrote,
    // as a restart would: a disk that refused the first engine's rows refuses the second's
    // too, and the same line twice would tell nothing new.
    std::mutex toldLock;
    std::set<std::string, std::less<>> told;
    vt::Diagnostics::setHandler([&](vt::Diagnostics::Topic topic, std::string_view text) {
        if (topic == vt::Diagnostics::Topic::cache) cacheFailed = true;
        const std::lock_guard<std::mutex> lock(toldLock);
        if (!told.emplace(text).second) return;
        std::fprintf(stderr, "vt-scan: %.*s\n", int(text.size()), text.data());
    });
    try {
        nlohmann::json result = report(scan(options));
        int status = 0;
        if (options.cachePath) {
            nlohmann::json restored = report(scan(options));
            const nlohmann::json written = restorableTotals(result), read = restorableTotals(restored);
            for (const auto& [key, value] : written.items())
                if (read.value(key, nlohmann::json()) != value) {
                    std::fprintf(stderr, "vt-scan: \"%s\" restored from the cache differs from the scan that wrote it\n",
                                 key.c_str());
                    status = 3;
                }
            result = std::move(restored);
        }
        std::printf("%s\n", result.dump(2).c_str());
        if (status == 0 && cacheFailed) status = 4;
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vt-scan: %s\n", error.what());
        return 1;
    }
}
