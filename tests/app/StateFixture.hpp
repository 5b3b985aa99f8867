// An application state over a fake engine, with a clock the caller sets and files of its
// own in a temporary folder: what the window tests and the gallery draw from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <QTemporaryDir>

#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "app/FakeEngine.hpp"
#include "app/Runners.hpp"

namespace vt::test {

struct StateFixture {
    QTemporaryDir folder;
    std::filesystem::path support = folder.path().toStdString();
    UserDefaults defaults{support / "defaults.json"};
    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    Date now = Date::now();
    std::optional<AppState> state;

    // The state, with its quick pass waiting in the engine. No store: one in the folder.
    AppState& start(std::unique_ptr<SnapshotStore> store = nullptr) {
        AppEnvironment environment;
        environment.engine = std::make_unique<FakeEngine>(engine);
        environment.clock = [this] { return now; };
        environment.supportDir = support;
        environment.claudeSettings = support / "settings.json";
        environment.store = std::move(store);
        environment.bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                        QStringLiteral("vellumtide-no-bus"));
        environment.defaults = &defaults;
        environment.history = runAtOnce();
        state.emplace(std::move(environment));
        drainEvents();
        return *state;
    }

    // Publishes `snapshot` as the result of the waiting scan.
    void publish(const Engine::Snapshot& snapshot) { finishScan(*engine, snapshot); }

    // The state's 20-second step, with whatever it publishes shown.
    void timerStep() {
        state->timerStep();
        drainEvents();
    }

    // Claude Code's status file with both windows, as the status-line hook writes it; the
    // state reads it when it starts.
    void writeClaudeStatus(double fiveHour, int64_t fiveHourReset, double sevenDay, int64_t sevenDayReset) const {
        std::ofstream(support / "claude-status.json")
            << R"({"rate_limits":{"five_hour":{"used_percentage":)" << fiveHour << R"(,"resets_at":)" << fiveHourReset
            << R"(},"seven_day":{"used_percentage":)" << sevenDay << R"(,"resets_at":)" << sevenDayReset << "}}}";
    }
};

}  // namespace vt::test
