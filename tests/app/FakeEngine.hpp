// A scan engine the test drives: it records each piece of work and finishes it only when
// the test says so, with the result the test gives, as the real engine would: in
// submission order, from another thread.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/Aggregator.hpp"
#include "app/QtApp.hpp"

namespace vt::test {

struct EngineWork {
    std::optional<ScanOptions> scan;  // none: a full-result load of `path`
    std::string path;
    std::vector<std::string> changedPaths;  // a scan of these paths alone
    ScanService::ScanDone scanDone;
    std::function<void(std::optional<SessionResult>)> resultDone;
};

// What the test sees of the engine, shared with the engine that the state owns.
struct EngineLog {
    std::deque<EngineWork> waiting;  // submitted, not finished; the front one runs
    // "quick scan", "full scan", "changed scan", "full result <path>", "warm-up"
    std::vector<std::string> events;
    std::optional<Date> warmUpSince;
    int submitted = 0;
};

class FakeEngine final : public ScanService {
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
    void rescan(const ScanOptions& options, ScanDone done) override {
        log_->events.push_back(options.quickCutoff ? "quick scan" : "full scan");
        log_->waiting.push_back({options, "", {}, std::move(done), {}});
        ++log_->submitted;
    }
    void rescan(const ScanOptions& options, std::vector<std::string> changedPaths, ScanDone done) override {
        log_->events.push_back("changed scan");
        log_->waiting.push_back({options, "", std::move(changedPaths), std::move(done), {}});
        ++log_->submitted;
    }
    void fullResult(const std::string& path, std::function<void(std::optional<SessionResult>)> done) override {
        log_->events.push_back("full result " + path);
        log_->waiting.push_back({std::nullopt, path, {}, {}, std::move(done)});
        ++log_->submitted;
    }
    void warmUp(Date modifiedSince) override {
        log_->events.push_back("warm-up");
        log_->warmUpSince = modifiedSince;
    }

private:
    std::shared_ptr<EngineLog> log_;
};

// Finishes the running piece of work on a thread of its own and lets its result reach
// the main thread.
inline void finishScan(EngineLog& log, Engine::Snapshot snapshot = {}) {
    EngineWork work = std::move(log.waiting.front());
    log.waiting.pop_front();
    std::thread([&] { work.scanDone(std::move(snapshot)); }).join();
    drainEvents();
}

// Ends the running scan as a failure, as when the engine's scan threw.
inline void failScan(EngineLog& log) {
    EngineWork work = std::move(log.waiting.front());
    log.waiting.pop_front();
    std::thread([&] { work.scanDone(std::nullopt); }).join();
    drainEvents();
}

inline void finishResult(EngineLog& log, std::optional<SessionResult> result) {
    EngineWork work = std::move(log.waiting.front());
    log.waiting.pop_front();
    std::thread([&] { work.resultDone(std::move(result)); }).join();
    drainEvents();
}

// A snapshot of the given sessions, with the Codex weekly reading and any other
// readings of the logs.
inline Engine::Snapshot snapshotOf(std::vector<SessionResult> sessions, std::optional<RateLimitInfo> codex = {},
                                   int64_t malformedLines = 0,
                                   std::map<ToolKind, RateLimitInfo> byTool = {}) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    data->aggregates.latestRateLimit = codex;
    if (codex) byTool.emplace(ToolKind::codex, *codex);
    data->aggregates.latestRateLimitsByTool = std::move(byTool);
    data->sessions = std::move(sessions);
    data->malformedLines = malformedLines;
    return Engine::Snapshot(data);
}

inline RateLimitInfo reading(double percent, std::optional<int64_t> resetsAt = std::nullopt,
                             std::optional<int64_t> windowMinutes = 10080) {
    RateLimitInfo info;
    info.usedPercent = percent;
    info.resetsAt = resetsAt;
    info.windowMinutes = windowMinutes;
    return info;
}

}  // namespace vt::test
