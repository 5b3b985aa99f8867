// The popover: the rules of its header, sparkline and project bars as tables of cases,
// and the window over an application state: what it shows and what its controls do.
#include "VellumtideApp/popover/PopoverWindow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "VellumtideApp/popover/BudgetRing.hpp"
#include "VellumtideApp/popover/SparklineView.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/NamesAsWritten.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/StateFixture.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"
#include "core/FullDisk.hpp"

using namespace vt;
using namespace vt::test;
using HeaderRules::LimitBlock;
namespace fs = std::filesystem;

namespace {

// The environment is handed to googletest, which takes ownership of it and sets it up before any
// test runs; the pointer is kept only so that the registration happens during static
// initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Seconds in an hour. Requests are placed one hour before the fixture's now, so they fall inside
// the current cycle and the last seven days.
constexpr double kHour = 3600;
// Thursday 2026-06-18 15:04:05 UTC.
constexpr int64_t kThursday = 1781795045;

// Builds a reading with only the percent, the reset time and the plan set, and leaves every other
// field at its default. A percent of nullopt stands for a reading that carries no percent.
RateLimitInfo limit(std::optional<double> percent, std::optional<int64_t> resetsAt = std::nullopt,
                    std::optional<std::string> plan = std::nullopt) {
    RateLimitInfo info;
    info.usedPercent = percent;
    info.resetsAt = resetsAt;
    info.planType = std::move(plan);
    return info;
}

// Aggregates that hold only the overall latest reading and the per-agent readings, so the header
// rules can be tried on readings alone. Every other field stays at its default.
Aggregates withReadings(std::optional<RateLimitInfo> latest, std::map<ToolKind, RateLimitInfo> byTool) {
    Aggregates aggregates;
    aggregates.latestRateLimit = std::move(latest);
    aggregates.latestRateLimitsByTool = std::move(byTool);
    return aggregates;
}

// ---------------------------------------------------------------------------------------
// The header

TEST(Header, RingShowsTheLargestAgentReading) {
    // Each row has a name, which is streamed into the failure message so a failing row names
    // itself.
    const struct {
        const char* name;
        Aggregates aggregates;
        double ring;
    } cases[] = {
        {"nothing at all", withReadings(std::nullopt, {}), 0},
        {"latest only", withReadings(limit(37.5), {}), 37.5},
        {"latest without a percent", withReadings(limit(std::nullopt), {}), 0},
        {"both agents: the larger", withReadings(limit(20), {{ToolKind::codex, limit(20)}, {ToolKind::claudeCode, limit(64)}}), 64},
        {"agents without percents ignore the latest", withReadings(limit(90), {{ToolKind::codex, limit(std::nullopt)}}), 0},
    };
    // The last two rows show the precedence. With per-agent readings present, the ring takes their
    // maximum: 20 and 64 give 64. The overall 90 is ignored even when the only agent reading has
    // no percent, which gives 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(HeaderRules::nearestResetPct(c.aggregates), c.ring) << c.name;
}

// The ring's two gradient stops and its arc follow the unrounded percent. Only the centre text
// rounds.
TEST(Header, RingColoursAndArcAtTheThresholds) {
    // The accent gradient is indexed as a pair of stops, the start colour and the end colour.
    const auto& accent = DesignSystem::accentGradient();
    // The level colours are taken with an empty second argument. The ring then dims the first stop
    // by a fixed opacity: 0.65 for orange and 0.7 for red.
    const Color red = DesignSystem::limitColor(LimitLevel::critical, {});
    const Color orange = DesignSystem::limitColor(LimitLevel::high, {});
    // Each row gives the expected stop pair, the arc fraction and the centre text. 49.5 stays on
    // the accent while its text reads 50%. 250 caps the arc at 1 but keeps "250%" as its text.
    // Zero, negative and NaN values all draw an arc of 0.001, and NaN shows an em dash.
    const struct {
        double percent;
        std::array<Color, 2> colours;
        double arc;
        const char* text;
    } cases[] = {
        {0, {Color::fixed(accent[0]), Color::fixed(accent[1])}, 0.001, "0%"},
        {49.5, {Color::fixed(accent[0]), Color::fixed(accent[1])}, 0.495, "50%"},  // colour by the unrounded value
        {50, {orange.withOpacity(0.65), orange}, 0.5, "50%"},
        {79.99, {orange.withOpacity(0.65), orange}, 0.7999, "80%"},
        {80, {red.withOpacity(0.7), red}, 0.8, "80%"},
        {250, {red.withOpacity(0.7), red}, 1, "250%"},
        {-5, {Color::fixed(accent[0]), Color::fixed(accent[1])}, 0.001, "-5%"},
        {std::nan(""), {Color::fixed(accent[0]), Color::fixed(accent[1])}, 0.001, "\u2014%"},
    };
    // One ring is reused for every row, so each setPercent replaces the value from the row before.
    BudgetRing ring;
    for (const auto& c : cases) {
        // ringColors and arcFraction are static and are checked on the raw percent. The centre
        // text is read back from the instance after setPercent.
        EXPECT_EQ(BudgetRing::ringColors(c.percent), c.colours) << c.percent;
        EXPECT_DOUBLE_EQ(BudgetRing::arcFraction(c.percent), c.arc) << c.percent;
        ring.setPercent(c.percent);
        EXPECT_EQ(ring.centreText(), QString::fromUtf8(c.text)) << c.percent;
    }
}

// An overall reading alone, or one from Codex, picks the Codex window block. Any Claude Code
// reading picks the per-agent block, even when there is no overall reading.
TEST(Header, WhichLimitBlockShows) {
    const struct {
        const char* name;
        Aggregates aggregates;
        LimitBlock block;
    } cases[] = {
        {"no reading", withReadings(std::nullopt, {}), LimitBlock::none},
        {"overall reading only", withReadings(limit(40), {}), LimitBlock::codexWindow},
        {"Codex only", withReadings(limit(40), {{ToolKind::codex, limit(40)}}), LimitBlock::codexWindow},
        {"Claude Code only", withReadings(std::nullopt, {{ToolKind::claudeCode, limit(30)}}), LimitBlock::perAgent},
        {"both agents", withReadings(limit(40), {{ToolKind::codex, limit(40)}, {ToolKind::claudeCode, limit(30)}}),
         LimitBlock::perAgent},
    };
    // The case name goes into the message, so a mismatch names the aggregates that produced it.
    for (const auto& c : cases) EXPECT_EQ(HeaderRules::limitBlock(c.aggregates), c.block) << c.name;
}

// The first row passes a 90% five-hour reading for Codex, and the expected line has none. Only
// Claude's line uses the five-hour reading. 79.6 is shown as 80% but does not count as high; the
// orange flag starts at an unrounded 80. An empty plan string gives no plan at all.
TEST(Header, OneAgentsLine) {
    const struct {
        const char* name;
        ToolKind tool;
        RateLimitInfo info;
        std::optional<RateLimitInfo> fiveHour;
        HeaderRules::ToolLine line;
    } cases[] = {
        {"Codex with everything; the 5-hour reading is Claude's only", ToolKind::codex,
         limit(72.5, kThursday, "pro"), limit(90),
         {ToolKind::codex, "Codex", "73%", std::nullopt, false, "pro", "\u00b7 resets Thu 3:04 PM"}},
        {"Claude 5-hour just below 80 shows 80 but stays grey", ToolKind::claudeCode, limit(41), limit(79.6),
         {ToolKind::claudeCode, "Claude", "41%", "\u00b7 5h 80%", false, std::nullopt, std::nullopt}},
        {"Claude 5-hour at 80 turns orange", ToolKind::claudeCode, limit(41), limit(80.0),
         {ToolKind::claudeCode, "Claude", "41%", "\u00b7 5h 80%", true, std::nullopt, std::nullopt}},
        {"an empty plan and no percent show nothing", ToolKind::claudeCode, limit(std::nullopt, std::nullopt, ""),
         limit(std::nullopt), {ToolKind::claudeCode, "Claude", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The five-hour reading is passed separately from the weekly info, and only the Claude
        // line uses it.
        const HeaderRules::ToolLine line = HeaderRules::popoverToolLine(c.tool, c.info, c.fiveHour);
        EXPECT_EQ(line.agent, c.line.agent) << c.name;
        EXPECT_EQ(line.percent, c.line.percent) << c.name;
        EXPECT_EQ(line.fiveHour, c.line.fiveHour) << c.name;
        EXPECT_EQ(line.fiveHourHigh, c.line.fiveHourHigh) << c.name;
        EXPECT_EQ(line.plan, c.line.plan) << c.name;
        EXPECT_EQ(line.reset, c.line.reset) << c.name;
    }
}

// Builds one session of the given tool and project. Its log path is made from both: project "p"
// for Codex gives "/logs/p.codex.jsonl". Each request adds its tokens to the session total.
SessionResult sessionOf(ToolKind tool, const std::string& project = "p", std::vector<std::pair<double, int64_t>> requests = {}) {
    SessionResult session;
    session.tool = tool;
    session.project = project;
    session.path = "/logs/" + project + (tool == ToolKind::codex ? ".codex" : ".claude") + ".jsonl";
    // Each pair is an epoch time in seconds and a token count. The request's total key is set to
    // that count.
    for (const auto& [at, tokens] : requests) {
        RequestDelta request;
        request.ts = Date{at};
        request.d.set(TokenKey::total, tokens);
        session.requests.push_back(request);
        session.totals.totalTokens += tokens;
    }
    // lastTs is the last request pushed, not the latest time, so callers list their requests
    // oldest first. A session with no requests keeps the default lastTs.
    if (!session.requests.empty()) session.lastTs = session.requests.back().ts;
    return session;
}

// The Claude link is offered only in one case: there is a Claude Code session, limits are not
// connected, and no Claude reading is known. Each row turns off one of these conditions.
TEST(Header, ClaudeLinkOnlyWhenItCanHelp) {
    const RateLimitInfo claude = limit(30);
    const struct {
        const char* name;
        std::vector<SessionResult> sessions;
        std::map<ToolKind, RateLimitInfo> byTool;
        bool connected;
        bool shown;
    } cases[] = {
        {"a Claude Code session, not connected", {sessionOf(ToolKind::claudeCode)}, {}, false, true},
        {"already connected", {sessionOf(ToolKind::claudeCode)}, {}, true, false},
        {"a Claude reading is known", {sessionOf(ToolKind::claudeCode)}, {{ToolKind::claudeCode, claude}}, false, false},
        {"no Claude Code session", {sessionOf(ToolKind::codex)}, {}, false, false},
    };
    // The snapshot carries the row's sessions and per-agent readings, with no overall latest
    // reading.
    for (const auto& c : cases)
        EXPECT_EQ(HeaderRules::showsClaudeLink(snapshotOf(c.sessions, std::nullopt, 0, c.byTool), c.connected), c.shown)
            << c.name;
}

// ---------------------------------------------------------------------------------------
// The sparkline

Trend trendOf(std::vector<std::pair<double, double>> points) {
    // Each pair is an epoch time in seconds and a percent, turned into one trend point in the
    // given order.
    Trend trend;
    for (const auto& [at, percent] : points) trend.push_back({Date{at}, percent});
    return trend;
}

// The chart area is 200 wide and 34 high. x spreads the first to the last time stamp across the
// width, and y runs from 34 at 0% to 0 at 100%.
TEST(Sparkline, MapsTimeAcrossAndPercentUp) {
    const QSizeF area(200, 34);
    // Times 1000 to 1100 map onto 0 to 200, so 1050 lands at 100, and 50% lands at 34 × 0.5 = 17.
    // With a single time stamp there is no span, so every x is 0. Above 100 is held at the top, y
    // 0. Below 0 is not held: −10% gives 34 × 1.1 = 37.4, beneath the area.
    const struct {
        const char* name;
        Trend points;
        std::vector<QPointF> mapped;
    } cases[] = {
        {"none", {}, {}},
        {"span and range", trendOf({{1000, 0}, {1050, 50}, {1100, 100}}), {{0, 34}, {100, 17}, {200, 0}}},
        {"one time stamp: every x is 0", trendOf({{500, 20}, {500, 70}}), {{0, 34 * 0.8}, {0, 34 * 0.3}}},
        {"above 100 pinned, below 0 beneath", trendOf({{0, 130}, {10, -10}}), {{0, 0}, {200, 34 * 1.1}}},
    };
    for (const auto& c : cases) {
        const std::vector<QPointF> mapped = SparklineRules::mapPoints(c.points, area);
        // The sizes are asserted first so that a short result stops the row before the loop
        // indexes past its end.
        ASSERT_EQ(mapped.size(), c.mapped.size()) << c.name;
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            // The tolerance of 1e-9 allows for floating-point error in values such as 34 × 0.8.
            EXPECT_NEAR(mapped[i].x(), c.mapped[i].x(), 1e-9) << c.name << " " << i;
            EXPECT_NEAR(mapped[i].y(), c.mapped[i].y(), 1e-9) << c.name << " " << i;
        }
    }
}

// The line colour follows the newest point only: 95 followed by 49.9 is still normal. The level
// turns high at 50 and critical at 80, and an empty trend is normal.
TEST(Sparkline, ColourOfTheNewestReadingAndThePlaceholder) {
    const Color blue = DesignSystem::named(DesignSystem::Named::blue);
    const struct {
        Trend points;
        LimitLevel level;
    } cases[] = {
        {{}, LimitLevel::normal},
        {trendOf({{0, 95}, {1, 49.9}}), LimitLevel::normal},
        {trendOf({{0, 10}, {1, 50}}), LimitLevel::high},
        {trendOf({{0, 10}, {1, 79.9}}), LimitLevel::high},
        {trendOf({{0, 10}, {1, 80}}), LimitLevel::critical},
    };
    // Blue is passed as the normal colour, so the expected colour is the one limitColor gives at
    // each row's level.
    for (const auto& c : cases) EXPECT_EQ(SparklineView::lineColor(c.points), DesignSystem::limitColor(c.level, blue));

    // One point is not yet a trend, so the view keeps its placeholder. Two points draw the chart,
    // and the view's height is then the fixed chartHeight.
    SparklineView view;
    view.setPoints(trendOf({{0, 10}}));
    EXPECT_TRUE(view.showsPlaceholder()) << "a single point is no trend yet";
    view.setPoints(trendOf({{0, 10}, {1, 20}}));
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(view.height(), SparklineView::chartHeight);
}

// No points give an empty path. For three points, elements 0–2 trace the line. Element 3 drops to
// the bottom under the last x (90, 34), element 4 runs along the bottom to the first x (10, 34),
// and element 5 goes back up to the first point (10, 5). That makes 6 elements.
TEST(Sparkline, AreaClosesAlongTheBottom) {
    EXPECT_TRUE(AreaPath::path({}, QRectF(0, 0, 100, 34)).isEmpty());
    const QPainterPath area = AreaPath::path({{10, 5}, {60, 20}, {90, 0}}, QRectF(0, 0, 100, 34));
    ASSERT_EQ(area.elementCount(), 6);
    EXPECT_EQ(QPointF(area.elementAt(3)), QPointF(90, 34));
    EXPECT_EQ(QPointF(area.elementAt(4)), QPointF(10, 34));
    EXPECT_EQ(QPointF(area.elementAt(5)), QPointF(10, 5));
}

// ---------------------------------------------------------------------------------------
// The project bars

Aggregates::WeekBucket bucketOf(std::vector<std::pair<std::string, int64_t>> projects) {
    // A bucket whose projects have only their token totals set, keyed by name.
    Aggregates::WeekBucket bucket;
    for (const auto& [name, tokens] : projects) bucket.projects[name].totalTokens = tokens;
    return bucket;
}

// The expected current key, 595200, is the anchor 1,200,000 less 604,800 seconds (seven days).
// Now, at 1,000,000, lies between that key and the anchor.
TEST(Projects, BucketChoice) {
    const Date now{1'000'000};
    const auto bucket = bucketOf({{"p", 10}});
    Aggregates current;  // the anchor's cycle holds now, and has usage
    current.cycleAnchor = 1'200'000;
    current.cycles["595200"] = bucket;
    // quietNow keeps the anchor but holds only an unrelated cycle. The scope still names the
    // current cycle, and it has no rows.
    Aggregates quietNow = current;  // the current cycle is named but holds nothing
    quietNow.cycles = {{"-9200", bucket}};
    // As text "999999" sorts after "1000000". The expected choice is "1000000", so keys are
    // compared as numbers.
    Aggregates noAnchor;  // cycles but no anchor: the newest by number, not by text
    noAnchor.cycles = {{"999999", bucket}, {"1000000", bucket}};
    // Without cycles the newest week key is chosen ("2026-W01" over "2025-W52"), and usesCycles is
    // false.
    Aggregates weeksOnly;
    weeksOnly.weeks = {{"2026-W01", bucket}, {"2025-W52", bucket}};
    const struct {
        const char* name;
        Aggregates aggregates;
        std::optional<ProjectRules::Scope> scope;
        bool rows;
    } cases[] = {
        {"current cycle", current, ProjectRules::Scope{"595200", true}, true},
        {"current cycle without usage", quietNow, ProjectRules::Scope{"595200", true}, false},
        {"no anchor", noAnchor, ProjectRules::Scope{"1000000", true}, true},
        {"weeks only", weeksOnly, ProjectRules::Scope{"2026-W01", false}, true},
        {"nothing", Aggregates{}, std::nullopt, false},
    };
    // Rows are checked only when a scope was found. The "nothing" row has none.
    for (const auto& c : cases) {
        const auto scope = ProjectRules::scope(c.aggregates, now);
        EXPECT_EQ(scope, c.scope) << c.name;
        if (scope) {
            EXPECT_EQ(!ProjectRules::projectBars(scope->key, c.aggregates, scope->usesCycles).empty(), c.rows) << c.name;
        }
    }
}

// The bucket totals 1000 tokens. Each share is the project's tokens over that total: c is 400 /
// 1000 = 0.4 and idle is 0. A zero-token project still gets a row when others have usage.
TEST(Projects, BarsLargestFirstWithSharesOfTheBucket) {
    Aggregates aggregates;
    aggregates.weeks["2026-W10"] = bucketOf({{"b", 300}, {"a", 300}, {"idle", 0}, {"c", 400}});
    aggregates.weeks["2026-W09"] = bucketOf({{"old", 0}});
    const auto rows = ProjectRules::projectBars("2026-W10", aggregates, false);
    ASSERT_EQ(rows.size(), 4u);
    // a and b both have 300. The expected order puts a before b, the order they take in the
    // bucket's projects.
    const char* order[] = {"c", "a", "b", "idle"};  // equal totals keep the bucket's order
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, order[i]);
    EXPECT_DOUBLE_EQ(rows[0].share, 0.4);
    EXPECT_DOUBLE_EQ(rows[3].share, 0);
    EXPECT_EQ(rows[0].color, DesignSystem::stableColor("c"));
    // W09's only project has 0 tokens, so it gives no rows. An unknown key gives none either.
    // Asking for cycles on aggregates that have only weeks gives none too.
    EXPECT_TRUE(ProjectRules::projectBars("2026-W09", aggregates, false).empty()) << "under one token";
    EXPECT_TRUE(ProjectRules::projectBars("2026-W11", aggregates, false).empty()) << "missing key";
    EXPECT_TRUE(ProjectRules::projectBars("2026-W10", aggregates, true).empty()) << "no cycles";
}

// ---------------------------------------------------------------------------------------
// The window over an application state

class Popover : public ::testing::Test {
protected:
    // A window over a state whose first publish is waiting.
    PopoverWindow& open(bool asPopup = false) {
        // now is set before start, so the state and every widget read the same fixed clock.
        fixture.now = Date{double(kThursday)};
        // start gives the fixture its state and engine. The window is built over them only after
        // this.
        fixture.start();
        // Each action only records into the fixture's members, so tests can count calls and choose
        // what the login item and the connect confirmation answer.
        PopoverActions actions;
        actions.openDashboard = [this] { ++dashboardOpened; };
        actions.quit = [this] { ++quitCalls; };
        actions.loginEnabled = [this] { return loginItem; };
        actions.setLoginEnabled = [this](bool enabled) { loginWrites.push_back(enabled); };
        actions.confirmConnect = [this] { return confirm; };
        actions.showError = [this](const QString& text) { errors.push_back(text); };
        // The window lives in an optional, so a test can reset it and open again. The clock lambda
        // reads fixture.now at each call, so moving now moves the window's clock.
        window.emplace(*fixture.state, updater, std::move(actions), asPopup, [this] { return fixture.now; });
        return *window;
    }

    // Twelve projects of both agents inside the cycle that holds now; project i has i
    // thousand tokens, Codex the even ones.
    Engine::Snapshot twelveProjects(int64_t malformed = 0) { return projects(12, malformed); }
    // The first `count` of those, Codex's reading naming `plan`.
    Engine::Snapshot projects(int count, int64_t malformed = 0, std::optional<std::string> plan = std::nullopt) {
        // Wraps the shared data of projectsData in a snapshot.
        return Engine::Snapshot(projectsData(count, malformed, std::move(plan)));
    }
    // Returns the shared data rather than a snapshot, so a test can set fields such as the
    // unreadable paths before publishing.
    std::shared_ptr<Engine::Snapshot::Data> projectsData(int count, int64_t malformed = 0,
                                                         std::optional<std::string> plan = std::nullopt) {
        std::vector<SessionResult> sessions;
        // Project i has one request an hour before now, with i × 1000 tokens. Odd i are Claude
        // Code and even i are Codex, so project-12 is Codex and project-11 is Claude.
        for (int i = 1; i <= count; ++i)
            sessions.push_back(sessionOf(i % 2 ? ToolKind::claudeCode : ToolKind::codex, "project-" + std::to_string(i),
                                         {{fixture.now.epoch - kHour, i * 1000}}));
        auto data = std::make_shared<Engine::Snapshot::Data>();
        data->sessions = sessions;
        // The third argument is now plus three days.
        data->aggregates = Aggregates(sessions, count, fixture.now.epoch + 3 * 86400);
        // The overall reading and the Codex reading are both 40% and name `plan`. No Claude
        // reading is set, so the Claude link stays offered.
        data->aggregates.latestRateLimit = limit(40, std::nullopt, plan);
        data->aggregates.latestRateLimitsByTool = {{ToolKind::codex, limit(40, std::nullopt, plan)}};
        data->malformedLines = malformed;
        return data;
    }

    // A publish after the first two: the answer to a rescan.
    void republish(const Engine::Snapshot& snapshot) {
        // When the engine has no request waiting, a refresh is started first, so the publish has a
        // rescan to answer.
        if (fixture.engine->waiting.empty()) fixture.state->refresh();
        fixture.publish(snapshot);
    }

    template <typename T = QWidget>
    T* child(const char* name) {
        // Finds a descendant of the window by object name, typed as T, and gives null when none
        // matches.
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool shows(const char* name) {
        const QWidget* widget = child(name);
        // isVisibleTo judges visibility relative to the window. It works before the window itself
        // is shown, and it is false for a missing widget.
        return widget && widget->isVisibleTo(&*window);
    }
    // Counts the full scans the engine has recorded. Tests clear the events first to count only
    // their own.
    int scans() const { return int(std::count(fixture.engine->events.begin(), fixture.engine->events.end(), "full scan")); }

    StateFixture fixture;
    // The window reads this updater model.
    UpdaterViewModel updater{false, {}, false};
    // Kept empty until open(), so the fixture's state exists before the window that observes it.
    std::optional<PopoverWindow> window;
    int dashboardOpened = 0;
    int quitCalls = 0;
    bool loginItem = false;
    std::vector<bool> loginWrites;
    bool confirm = false;
    std::vector<QString> errors;
};

// Before the first publish only the scanning placeholder shows. After it, every section and button
// shows.
TEST_F(Popover, PlaceholderUntilTheFirstPublishThenEverything) {
    PopoverWindow& popover = open();
    EXPECT_TRUE(shows("scanningPlaceholder"));
    for (const char* part : {"header", "toolFilter", "projects", "dashboardButton", "refreshButton", "quitButton"})
        EXPECT_FALSE(shows(part)) << part;
    // One malformed line makes the warning line show, and its text uses the singular "line".
    fixture.publish(twelveProjects(1));
    EXPECT_FALSE(shows("scanningPlaceholder"));
    for (const char* part : {"header", "toolFilter", "projects", "dashboardButton", "refreshButton", "quitButton"})
        EXPECT_TRUE(shows(part)) << part;
    // After a publish the popover's width is the fixed width.
    EXPECT_EQ(popover.width(), PopoverWindow::fixedWidth);
    EXPECT_TRUE(shows("warningLine"));
    EXPECT_EQ(child<QWidget>("warningLine")->findChild<ElidedLabel*>()->text(),
              QStringLiteral("1 malformed session line skipped"));
    // No budget estimate and no cost today: neither line.
    EXPECT_FALSE(shows("budgetLine"));
    // The cost line stays hidden on this publish as well.
    EXPECT_FALSE(shows("costLine"));
    EXPECT_FALSE(shows("historyNotice"));
    // A publish with no malformed lines hides the warning again.
    fixture.publish(twelveProjects(0));
    EXPECT_FALSE(shows("warningLine"));
}

// A usage history that could not be read and was started anew: its notice stands under
// the malformed-lines notice, whole, naming where the old file is kept, publish after
// publish, once. A history the disk then has no room for is told under it, in SQLite's
// words, for as long as its writes fail. Both read at 4.5:1 in either palette.
TEST_F(Popover, TheUsageHistorysNoticesStandUnderTheWarning) {
    // A 4096-byte file of 'x' stands where the usage history is read from, so the history can't be
    // read when the state starts.
    const fs::path history = fixture.support / SnapshotStore::fileName;
    std::ofstream(history) << std::string(4096, 'x');
    // The window is opened after the file is written, so the state meets the unreadable history at
    // start-up.
    PopoverWindow& popover = open();
    fixture.publish(twelveProjects(1));
    ASSERT_TRUE(shows("historyNotice"));
    EXPECT_FALSE(shows("historyWriteNotice"));
    // The history notice sits lower than the warning line.
    EXPECT_GT(child("historyNotice")->y(), child("warningLine")->y());
    const auto* text = child("historyNotice")->findChild<WrappingText*>();
    ASSERT_NE(text, nullptr) << "a text that wraps, long words too";
    EXPECT_EQ(text->toPlainText().toStdString(),
              "Usage history could not be read and was started anew. The old file is kept at " + history.string() +
                  ".corrupt");
    {
        // While `disk` is alive, writes fail as on a full disk. Its scope ends at the closing
        // brace, and the next publish then writes again.
        FullDisk disk;
        republish(twelveProjects(0));  // the full pass, which writes the day's row
    }
    EXPECT_FALSE(shows("warningLine"));
    EXPECT_TRUE(shows("historyNotice"));
    // However many publishes follow, there is exactly one history notice widget.
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("historyNotice")).size(), 1);
    ASSERT_TRUE(shows("historyWriteNotice"));
    EXPECT_GT(child("historyWriteNotice")->y(), child("historyNotice")->y());
    const auto* written = child("historyWriteNotice")->findChild<WrappingText*>();
    // The write notice quotes SQLite's message, "disk I/O error", inside the app's sentence.
    EXPECT_EQ(written->toPlainText(), QStringLiteral("Usage history could not be written: disk I/O error. New readings "
                                                   "wait in memory until it can be."));
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        popover.setPalette(palette);
        drainEvents();
        for (const WrappingText* notice : {text, written})
            EXPECT_GE(textContrast(popover, *notice), Contrast::kText - 0.05) << look;
    }
    // The first publish after the disk has room again clears the write notice. The read notice
    // stays.
    republish(twelveProjects(0));  // room again
    EXPECT_FALSE(shows("historyWriteNotice"));
    EXPECT_TRUE(shows("historyNotice"));
}

// Log folders and logs that cannot be read are told under the malformed-lines notice, each
// in a notice of its own with its path and why, wrapped within the popover; the keyboard
// passes them by, and they read at 4.5:1 in either palette.
TEST_F(Popover, LogsThatCannotBeReadAreToldUnderTheWarning) {
    PopoverWindow& popover = open();
    // One malformed line, so the warning line exists for the notices to sit under.
    const auto data = projectsData(12, 1);
    const std::string folder = "/home/someone/.claude/projects/-home-someone-work-clients-harbor-authority-tide-tables";
    // A count of 2 with one named folder reads as that folder plus "1 more". The long path tests
    // wrapping.
    data->unreadableFolders = {2, folder, "Permission denied"};
    data->unreadableLogs = {1, "/home/someone/.codex/sessions/2026/01/01/rollout-1.jsonl", "Permission denied"};
    fixture.publish(Engine::Snapshot(data));
    popover.show();
    // The window is made active, so focus and tab stops are those of a live window.
    QApplication::setActiveWindow(&popover);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    ASSERT_TRUE(shows("unreadableFoldersNotice"));
    ASSERT_TRUE(shows("unreadableLogsNotice"));
    EXPECT_GT(child("unreadableFoldersNotice")->y(), child("warningLine")->y());
    EXPECT_GT(child("unreadableLogsNotice")->y(), child("unreadableFoldersNotice")->y());
    const auto* folders = child("unreadableFoldersNotice")->findChild<WrappingText*>();
    const auto* logs = child("unreadableLogsNotice")->findChild<WrappingText*>();
    // The folder notice names the folder, gives the reason, counts the rest, and says when their
    // sessions return.
    EXPECT_EQ(folders->toPlainText().toStdString(),
              "Session log folder " + folder +
                  " could not be read: Permission denied. 1 more could not be read either. Their sessions count again "
                  "once they can be read.");
    EXPECT_TRUE(
        logs->toPlainText().startsWith(QStringLiteral("Session log /home/someone/.codex/sessions/2026/01/01/")));
    for (const WrappingText* notice : {folders, logs}) {
        // The right edge of each notice, mapped into the popover, stays within the popover's
        // width.
        EXPECT_LE(notice->mapTo(&popover, QPoint(notice->width(), 0)).x(), popover.width());
        expectWholeTextShown(*notice);
    }
    // No tab stop lies inside either notice, so the keyboard passes the notices by.
    for (const QWidget* stop : tabStops(popover))
        EXPECT_FALSE(folders->parentWidget()->isAncestorOf(stop) || logs->parentWidget()->isAncestorOf(stop))
            << stop->objectName().toStdString();
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        popover.setPalette(palette);
        drainEvents();
        for (const WrappingText* notice : {folders, logs})
            EXPECT_GE(textContrast(popover, *notice), Contrast::kText - 0.05) << look;
    }
    // A publish with no unreadable paths hides both notices.
    republish(twelveProjects(1));  // readable again
    EXPECT_FALSE(shows("unreadableFoldersNotice"));
    EXPECT_FALSE(shows("unreadableLogsNotice"));
}

// A log or folder name shows in its notice as it is, and so it is copied: markup as its
// characters, every space, a line break, a tab or an override written out, right-to-left
// letters as their script reads, and the sentence around the name in its order.
TEST_F(Popover, NamesInTheNoticesShowAsTheyAre) {
    // The window is shown, so the notices are laid out and painted as the user would see them.
    open().show();
    // The helper publishes each pair of unreadable lists through the first function and reads each
    // notice's text through the second.
    expectNoticesShowNamesAsWritten(
        [&](const UnreadablePaths& folders, const UnreadablePaths& logs) {
            const auto data = projectsData(12, 1);
            data->unreadableFolders = folders;
            data->unreadableLogs = logs;
            // Each set of names goes out as a rescan answer, and pending events are drained before
            // the notices are read.
            republish(Engine::Snapshot(data));
            drainEvents();
        },
        [&](const char* name) { return child(name)->findChild<WrappingText*>(); });
}

// A project's name shows as it is on its bar, and a plan's in the Codex window's line and,
// once each agent has a line, on its capsule.
TEST_F(Popover, ProjectsAndPlansShowTheirNamesAsTheyAre) {
    // The window is shown so the plan capsule is painted.
    open().show();
    // A Codex session of `project` in the current cycle, whose reading names `plan`.
    const auto snapshot = [&](const std::string& project, const std::string& plan) {
        // One Codex session of `project`, an hour before now, with 1000 tokens.
        const std::vector<SessionResult> sessions = {
            sessionOf(ToolKind::codex, project, {{fixture.now.epoch - kHour, 1000}})};
        const auto data = std::make_shared<Engine::Snapshot::Data>();
        data->sessions = sessions;
        data->aggregates = Aggregates(sessions, 1, fixture.now.epoch + 3 * 86400);
        data->aggregates.latestRateLimit = limit(40, std::nullopt, plan);
        // The Codex reading is the same as the overall one, so the plan shows in the Codex window
        // line.
        data->aggregates.latestRateLimitsByTool = {{ToolKind::codex, *data->aggregates.latestRateLimit}};
        return Engine::Snapshot(data);
    };
    // Each entry gives a name, how it should show, and a one-line flag that these checks leave
    // unused.
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        republish(snapshot(name, name));
        const auto bars = window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"));
        ASSERT_FALSE(bars.empty());
        EXPECT_EQ(bars.front()->text(), QString::fromStdString(shown));
        ASSERT_TRUE(shows("codexPlan"));
        const QString plan = child<ElidedLabel>("codexPlan")->shownText();
        // The plan line begins with "plan", the shown name and a middle dot, and then goes on with
        // the tokens.
        EXPECT_TRUE(plan.startsWith(QString::fromStdString("plan " + shown + " \u00b7 "))) << plan.toStdString();
    }

    // With Claude's status file written and read on a timer step, each agent gets a line and the
    // plan moves onto its capsule.
    fixture.writeClaudeStatus(30, kThursday + 3600, 20, kThursday + 4 * 86400);
    fixture.timerStep();
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        republish(snapshot("p", name));
        ASSERT_TRUE(shows("plan"));
        // The capsule is painted, not a label, so the texts it drew are compared.
        expectDrawn(drawnTexts(*child("plan")), QString::fromStdString(shown));
    }
}

// An error that names the Claude settings file gives its path as it is, and the message box
// that tells it reads it as text, never as markup.
TEST_F(Popover, AnErrorNamingTheClaudeSettingsGivesItsPathAsItIs) {
    // Each name gets a support folder of its own under the first one, so the path in the error
    // contains the name.
    const std::filesystem::path root = fixture.support;
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        // The window is dropped before reopening, so open() builds a new window over the restarted
        // state.
        window.reset();
        fixture.support = root / ("data " + name);
        std::filesystem::create_directories(fixture.support);
        open();
        fixture.publish(snapshotOf({sessionOf(ToolKind::claudeCode, "p", {{fixture.now.epoch - kHour, 500}})}));
        // Confirming takes the connect past its question and into reading settings.json.
        confirm = true;
        // "[1]" is valid JSON but an array, so the settings file is refused and nothing is
        // written.
        std::ofstream(fixture.support / "settings.json") << "[1]";
        emit child<QLabel>("claudeLink")->linkActivated(QStringLiteral("connect"));
        // Each name produces exactly one error. It is cleared below so the next name starts from
        // none.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.front().toStdString(),
                  root.string() + "/data " + shown + "/settings.json isn't a JSON object; not changing it.");
        errors.clear();
    }

    // The path holds markup characters, which must reach the box as characters.
    const QString error = QStringLiteral("/home/<b>x</b>/settings.json isn't a JSON object; not changing it.");
    QString told;
    // Queued with a zero delay, this runs once the modal box's event loop is spinning. It records
    // "markup" if the label would render rich text, then closes the box so showError returns.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        told = Qt::mightBeRichText(text->text()) && text->textFormat() != Qt::PlainText ? QStringLiteral("markup")
                                                                                        : text->text();
        box->close();
    });
    // The desktop actions, not the fixture's, open the real message box.
    PopoverWindow::desktopActions({}, {}).showError(error);
    EXPECT_EQ(told, error);
}

// Twelve projects show five bars, the largest first, while the total counts all twelve.
TEST_F(Popover, TwelveProjectsFiveBarsAndTheWholeTotal) {
    open();
    fixture.publish(twelveProjects());
    const auto bars = window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"));
    ASSERT_EQ(bars.size(), 5);
    // Project i has i thousand tokens, so the bars run from project-12 down to project-8.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bars[i]->text(), QStringLiteral("project-%1").arg(12 - i));
    // 1 + 2 + … + 12 = 78, so 78,000 tokens reads as 78.0K.
    EXPECT_EQ(child<ElidedLabel>("scopeTotal")->text(), QStringLiteral("78.0K tokens"));  // 1 + 2 + … + 12 thousand
}

TEST_F(Popover, ProjectClickHandsItToTheDashboard) {
    // Opened as a popup, so clicking through to the dashboard closes it.
    open(true);
    fixture.publish(twelveProjects());
    window->show();
    // The scope is read before the click, so the hand-off can be compared with the scope the user
    // saw.
    const PopoverContent::Projects shown = window->model().content().projects;
    // Bar 1 is the second largest, project-11.
    window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"))[1]->click();
    EXPECT_EQ(fixture.state->takeProjectHandOff(), (ProjectHandOff{"project-11", shown.scope->key, true}));
    EXPECT_EQ(dashboardOpened, 1);
    EXPECT_FALSE(window->isVisible()) << "the popup closes for the dashboard";
}

TEST_F(Popover, FilterSegmentsWriteTheSharedToolFilter) {
    open();
    fixture.publish(twelveProjects());
    // Segment 0 is all tools, 1 is Codex and 2 is Claude Code.
    auto* filter = child<SegmentedControl>("toolFilter");
    AppState& state = *fixture.state;
    const struct {
        int segment;
        std::optional<ToolKind> tool;
        const char* top;
    } cases[] = {{1, ToolKind::codex, "project-12"}, {2, ToolKind::claudeCode, "project-11"}, {0, std::nullopt, "project-12"}};
    for (const auto& c : cases) {
        filter->segment(c.segment)->click();
        EXPECT_EQ(state.toolFilter(), c.tool) << c.segment;
        EXPECT_EQ(window->findChildren<QAbstractButton*>(QStringLiteral("projectRow")).front()->text(),
                  QString::fromLatin1(c.top));
    }
    // The dashboard's picker writes the same filter: the segments follow.
    state.setToolFilter(ToolKind::claudeCode);
    // The segment index follows the shared filter when it is written from elsewhere.
    EXPECT_EQ(filter->currentIndex(), 2);
}

TEST_F(Popover, ToolWithoutSessionsShowsNoUsage) {
    open();
    // The only session is Codex, so filtering on Claude Code leaves the scope empty.
    std::vector<SessionResult> codexOnly = {sessionOf(ToolKind::codex, "p", {{fixture.now.epoch - kHour, 500}})};
    fixture.publish(snapshotOf(codexOnly, limit(10)));
    fixture.state->setToolFilter(ToolKind::claudeCode);
    EXPECT_TRUE(shows("noUsage"));
    EXPECT_EQ(child<ElidedLabel>("noUsage")->text(), QStringLiteral("no usage recorded for this scope"));
}

TEST_F(Popover, CtrlRStartsOneRefresh) {
    PopoverWindow& popover = open(true);
    fixture.publish(twelveProjects());
    // The first two publishes answer start-up, and the events are cleared so only the key presses'
    // scans are counted.
    fixture.publish(twelveProjects());  // the start-up full pass
    fixture.engine->events.clear();
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    // The popover must be the active popup for the key clicks to reach it.
    ASSERT_EQ(QApplication::activePopupWidget(), &popover);
    QTest::keyClick(&popover, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(&popover, Qt::Key_R, Qt::ControlModifier);  // while the first still runs
    // The second Ctrl+R lands while the first scan is unanswered, and only one scan starts.
    EXPECT_EQ(scans(), 1);
    child<QToolButton>("refreshButton")->click();
    // No publish has answered the scan, so the button click starts none either.
    EXPECT_EQ(scans(), 1) << "the button meets the same guard";
}

TEST_F(Popover, GrowingWhileOpenStaysNextToItsAnchor) {
    PopoverWindow& popover = open(true);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // A 20-pixel icon near the bottom-left corner of the available screen area.
    const QRect trayAtTheBottom(room.left() + 10, room.bottom() - 20, 20, 20);
    popover.showNextTo(trayAtTheBottom);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    // The publish makes the popover far taller than it was with its placeholder, so it must move
    // to keep its place.
    fixture.publish(twelveProjects());  // far higher than the placeholder
    drainEvents();
    EXPECT_GT(popover.height(), 200);
    // The bottom edge stays above the icon's top edge, and the left edge stays on the screen.
    EXPECT_LT(popover.geometry().bottom(), trayAtTheBottom.top()) << "above the icon, not over it";
    EXPECT_GE(popover.x(), room.left());
}

TEST_F(Popover, FooterActions) {
    open();
    fixture.publish(twelveProjects());
    // Each footer button calls its action once.
    child<QPushButton>("dashboardButton")->click();
    EXPECT_EQ(dashboardOpened, 1);
    child<QToolButton>("quitButton")->click();
    EXPECT_EQ(quitCalls, 1);
    EXPECT_EQ(child<QPushButton>("dashboardButton")->toolTip(), QStringLiteral("Open the full dashboard window"));
}

TEST_F(Popover, LoginSwitchFollowsTheLoginItemOnEveryShowing) {
    // The login item starts enabled, so opening seeds the switch as checked without writing
    // anything.
    loginItem = true;
    PopoverWindow& popover = open();
    auto* login = child<QCheckBox>("loginCheckBox");
    EXPECT_TRUE(login->isChecked()) << "seeded from the login item";
    EXPECT_TRUE(loginWrites.empty()) << "seeding writes nothing";
    // The click writes the new choice, false, through the action. loginItem itself stays true.
    login->click();
    EXPECT_EQ(loginWrites, std::vector<bool>{false});
    // The system refused: the item is still on. The switch shows the user's choice until
    // the next showing reads the real state, and that read reaches the login item too.
    popover.show();
    EXPECT_TRUE(login->isChecked());
    EXPECT_EQ(loginWrites, (std::vector<bool>{false, true}));
    popover.hide();
    popover.show();
    // A second showing with the same state writes nothing more.
    EXPECT_EQ(loginWrites.size(), 2u) << "an unchanged state writes nothing";
}

TEST_F(Popover, ConnectingClaudeLimits) {
    open();
    std::vector<SessionResult> claude = {sessionOf(ToolKind::claudeCode, "p", {{fixture.now.epoch - kHour, 500}})};
    fixture.publish(snapshotOf(claude));
    auto* link = child<QLabel>("claudeLink");
    ASSERT_TRUE(shows("claudeLink"));
    AppState& state = *fixture.state;

    // With confirmation refused, nothing connects and no settings file is created.
    confirm = false;
    emit link->linkActivated(QStringLiteral("connect"));
    EXPECT_FALSE(state.claudeLimitsConnected()) << "cancelled";
    EXPECT_FALSE(std::filesystem::exists(fixture.support / "settings.json"));

    confirm = true;
    // An array in settings.json makes connecting fail with one error, and the link stays offered.
    std::ofstream(fixture.support / "settings.json") << "[1]";
    emit link->linkActivated(QStringLiteral("connect"));
    EXPECT_FALSE(state.claudeLimitsConnected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral(" isn't a JSON object; not changing it."))) << errors[0].toStdString();
    EXPECT_TRUE(shows("claudeLink")) << "still offered after a failure";

    // With the file gone, connecting succeeds and the link hides.
    std::filesystem::remove(fixture.support / "settings.json");
    emit link->linkActivated(QStringLiteral("connect"));
    EXPECT_TRUE(state.claudeLimitsConnected());
    EXPECT_FALSE(shows("claudeLink"));
}

TEST_F(Popover, HeaderTextsOfAPublish) {
    open();
    // Codex at 47%, resetting one day after kThursday, with no plan.
    RateLimitInfo codex = limit(47, kThursday + 86400, std::nullopt);
    // The Claude session's 7 tokens from nine days ago fall outside seven days. Only 1500 + 500 =
    // 2000 count, which reads as 2.0K.
    std::vector<SessionResult> sessions = {
        sessionOf(ToolKind::codex, "a", {{fixture.now.epoch - kHour, 1500}}),
        sessionOf(ToolKind::claudeCode, "b", {{fixture.now.epoch - 9 * 86400, 7}, {fixture.now.epoch - 2 * kHour, 500}}),
    };
    fixture.publish(snapshotOf(sessions, codex));
    EXPECT_EQ(child<ElidedLabel>("limitTitle")->text(), QStringLiteral("Codex weekly window"));
    EXPECT_EQ(child<ElidedLabel>("codexResets")->text(), QStringLiteral("resets Jun 19, 2026 3:04 PM"));
    // Both agents' tokens of the last seven days; no plan reads as a dash.
    EXPECT_EQ(child<ElidedLabel>("codexPlan")->text(), QStringLiteral("plan \u2014 \u00b7 2.0K tokens/7d"));
    EXPECT_EQ(child<BudgetRing>("ring")->centreText(), QStringLiteral("47%"));

    // With Claude's status file both agents get a line, Codex first.
    fixture.writeClaudeStatus(85, kThursday + 3600, 52, kThursday + 4 * 86400);
    fixture.timerStep();
    EXPECT_EQ(child<ElidedLabel>("limitTitle")->text(), QStringLiteral("Weekly windows"));
    const auto lines = window->findChildren<QWidget*>(QStringLiteral("toolLine"));
    // There are two tool lines, Codex's first.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]->findChild<ElidedLabel*>(QStringLiteral("agent"))->text(), QStringLiteral("Codex"));
    EXPECT_EQ(lines[1]->findChild<ElidedLabel*>(QStringLiteral("agent"))->text(), QStringLiteral("Claude"));
    EXPECT_EQ(lines[1]->findChild<ElidedLabel*>(QStringLiteral("fiveHour"))->text(), QStringLiteral("\u00b7 5h 85%"));
    EXPECT_EQ(child<BudgetRing>("ring")->centreText(), QStringLiteral("52%")) << "the larger weekly reading";
}

// Readings up to 999 % and a long plan name: each agent's line shows every part whole,
// inside the popover, going on to a second line where it must.
TEST_F(Popover, AnAgentsLineIsNeverCut) {
    open();
    window->show();
    // Codex is at 999% with a long plan name, so its line must wrap rather than elide.
    fixture.publish(snapshotOf({}, limit(999, kThursday + 86400, "enterprise")));
    for (const double percent : {100.0, 130.0, 999.0}) {
        // Claude's weekly and five-hour readings are set to the same percent on each pass.
        fixture.writeClaudeStatus(percent, kThursday + 3600, percent, kThursday + 4 * 86400);
        fixture.timerStep();
        const auto lines = window->findChildren<QWidget*>(QStringLiteral("toolLine"));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1]->findChild<ElidedLabel*>(QStringLiteral("percent"))->text(), QString("%1%").arg(percent));
        for (const QWidget* line : lines) {
            for (const ElidedLabel* part : line->findChildren<ElidedLabel*>()) {
                // The shown text equals the full text, so no part was elided.
                EXPECT_EQ(part->shownText(), part->text()) << percent;
                const QRect placed(part->mapTo(&*window, QPoint(0, 0)), part->size());
                // Every part ends at least 12 pixels inside the window's right edge.
                EXPECT_LE(placed.right(), window->width() - 12) << part->text().toStdString();
            }
        }
    }
}

// Every text of the popover reads at 4.5:1 on what it is painted on, in the light and the
// dark palette: the limit lines (an orange 5-hour reading among them) with the plan on its
// capsule, the budget, the scope and its total, the project rows and the warning.
TEST_F(Popover, EveryFigureAndNameReadsOnWhatItIsPaintedOn) {
    PopoverWindow& popover = open();
    popover.show();
    fixture.publish(projects(5, 1, "pro"));
    // A five-hour reading of 96 is at least 80, so that line is drawn orange.
    fixture.writeClaudeStatus(96, kThursday + 3600, 52, kThursday + 4 * 86400);
    fixture.timerStep();
    ASSERT_TRUE(shows("plan") && shows("fiveHour") && shows("warningLine"));
    // Each look is applied and drained before the grab, so the image shows that palette.
    for (const auto& [look, palette] : windowLooks()) {
        popover.setPalette(palette);
        drainEvents();
        std::vector<DrawnText> texts = labelsIn(popover);
        const QWidget* plan = child("plan");
        // The plan capsule is painted rather than a label, so its rectangle is added by hand.
        texts.push_back({"plan", QRect(plan->mapTo(&popover, QPoint(0, 0)), plan->size())});
        // A row's name at its leading end and its tokens at its trailing end, its bar between.
        for (const QAbstractButton* row : window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"))) {
            const QRect whole(row->mapTo(&popover, QPoint(0, 0)), row->size());
            // The first 100 pixels of a row hold its name, and the last 50 hold its tokens.
            texts.push_back({row->text().toStdString(), whole.adjusted(0, 0, -whole.width() + 100, 0)});
            texts.push_back({row->text().toStdString() + "'s tokens", whole.adjusted(whole.width() - 50, 0, 0, 0)});
        }
        // Each listed rectangle of the grabbed image is checked for 4.5:1, and failures are tagged
        // with the look.
        expectReadable(popover.grab().toImage(), texts, look);
    }
}

// ---------------------------------------------------------------------------------------
// The keyboard

// The header, the chosen scope segment (arrows move along the segments), the project
// rows, the footer: the rows a publish changes stay between the segments and the footer.
TEST_F(Popover, TabFollowsTheReadingOrderAcrossPublishes) {
    PopoverWindow& popover = open();
    popover.show();
    QApplication::setActiveWindow(&popover);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    // While scanning there is nothing the keyboard can reach.
    EXPECT_TRUE(tabStops(popover).empty()) << "nothing to reach while scanning";

    auto* filter = child<SegmentedControl>("toolFilter");
    // Builds the expected chain and compares it with the tab stops. The chain is the Claude link
    // when it is offered, only the chosen segment, one stop per row, then the four footer
    // controls.
    const auto expectChain = [&](bool claudeLink, int rows, const char* when) {
        drainEvents();
        const std::vector<QWidget*> stops = tabStops(popover);
        expectStopsInReadingOrder(stops, popover, when);
        std::vector<std::string> names;
        for (const QWidget* stop : stops) names.push_back(stop->objectName().toStdString());
        std::vector<std::string> expected;
        if (claudeLink) expected.push_back("claudeLink");
        expected.push_back("segment" + std::to_string(filter->currentIndex()));
        expected.insert(expected.end(), std::size_t(rows), "projectRow");
        expected.insert(expected.end(), {"loginCheckBox", "dashboardButton", "refreshButton", "quitButton"});
        EXPECT_EQ(names, expected) << when;
    };
    // Twelve projects show five rows. No Claude reading is known yet, so the link is offered.
    fixture.publish(twelveProjects());
    expectChain(true, 5, "first publish");
    republish(projects(1));
    expectChain(true, 1, "one project");
    republish(twelveProjects());
    // A known Claude reading removes the link from the chain.
    fixture.writeClaudeStatus(10, kThursday + 3600, 20, kThursday + 4 * 86400);
    fixture.state->timerStep();
    expectChain(false, 5, "Claude's reading known, five projects again");

    filter->segment(0)->setFocus(Qt::TabFocusReason);
    // Right arrow moves from segment 0 to segment 1 and sets the filter to Codex. The chain then
    // holds segment1.
    QTest::keyClick(filter->segment(0), Qt::Key_Right);
    EXPECT_EQ(fixture.state->toolFilter(), ToolKind::codex);
    expectChain(false, 5, "Codex only");
}

TEST_F(Popover, APublishKeepsTheKeyboardOnItsRow) {
    PopoverWindow& popover = open();
    // This publish answers the first start-up request before the window is shown.
    republish(twelveProjects());
    popover.show();
    QApplication::setActiveWindow(&popover);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    QAbstractButton* second = window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"))[1];
    second->setFocus(Qt::TabFocusReason);
    // The same data is published again, and focus stays on the same row object.
    republish(twelveProjects());
    EXPECT_EQ(QApplication::focusWidget(), second);
    // Space on the focused row hands off project-11, the second largest.
    QTest::keyClick(second, Qt::Key_Space);
    const std::optional<ProjectHandOff> handOff = fixture.state->takeProjectHandOff();
    ASSERT_TRUE(handOff);
    EXPECT_EQ(handOff->project, "project-11");
}

// A row the keyboard stood on when the popup closed, and that the next publish no
// longer needs, is gone at the next opening: Space there opens nothing.
TEST_F(Popover, NoHiddenRowTakesTheKeysAtTheNextOpening) {
    PopoverWindow& popover = open(true);
    fixture.publish(twelveProjects());
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    // Index 4 is the fifth and last of the five rows.
    QAbstractButton* last = window->findChildren<QAbstractButton*>(QStringLiteral("projectRow"))[4];
    last->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), last);
    popover.hide();
    // The republish, made while the popup is hidden, needs only two rows, so the focused fifth row
    // is no longer used.
    republish(projects(2));
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    ASSERT_FALSE(last->isVisibleTo(&popover));
    QWidget* focused = QApplication::focusWidget();
    // Focus is either nowhere or on a widget that is visible in the popover.
    EXPECT_TRUE(!focused || focused->isVisibleTo(&popover)) << nameOf(focused);
    // Space goes to whatever has focus, or to the popover itself, and must open nothing.
    QTest::keyClick(focused ? focused : &popover, Qt::Key_Space);
    EXPECT_EQ(dashboardOpened, 0);
    EXPECT_EQ(fixture.state->takeProjectHandOff(), std::nullopt);
}

}  // namespace
