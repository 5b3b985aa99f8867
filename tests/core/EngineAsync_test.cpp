// The engine's additions for the application: merged snapshots and full results that
// report back instead of blocking the caller.
#include "VellumtideCore/Engine.hpp"

#include <gtest/gtest.h>

#include <future>

#include "VellumtideCore/Aggregator.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

// withAggregates gives a new snapshot with the given aggregates that shares the original's
// sessions, while the original keeps its own aggregates.
TEST(SnapshotWithAggregates, ReplacesOnlyTheAggregates) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    SessionResult session;
    session.path = "/logs/a.jsonl";
    data->sessions.push_back(session);
    data->malformedLines = 3;
    data->aggregates.latestRateLimitsByTool[ToolKind::claudeCode].usedPercent = 10;
    const Engine::Snapshot original(data);

    Aggregates merged = original.aggregates();
    merged.latestRateLimitsByTool.clear();
    const Engine::Snapshot copy = original.withAggregates(merged);

    EXPECT_TRUE(copy.aggregates().latestRateLimitsByTool.empty());
    // Reading with std::nullopt also sees the replaced aggregates.
    EXPECT_TRUE(copy.aggregates(std::nullopt).latestRateLimitsByTool.empty());
    EXPECT_EQ(original.aggregates().latestRateLimitsByTool.size(), 1u);
    EXPECT_EQ(&copy.sessions(), &original.sessions());  // shared, not copied
    EXPECT_EQ(copy.malformedLines(), 3);
}

TEST(EngineFullResultAsync, ReportsAnUnknownPathAsNone) {
    test::TempFolder folder;
    // The only root is the empty temp folder, so no path is known to the engine.
    Engine engine(std::vector<ToolRoot>{{folder.path().string(), ToolKind::codex}}, (folder / "cache.sqlite").string());
    std::promise<std::optional<SessionResult>> answer;
    // The promise makes the test wait until the callback runs, and an unscanned path comes back as
    // nullopt.
    engine.fullResultAsync("/nowhere.jsonl", [&](std::optional<SessionResult> result) { answer.set_value(result); });
    EXPECT_EQ(answer.get_future().get(), std::nullopt);
}
