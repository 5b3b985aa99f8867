// What the popover shows, worked out from the published application state without any
// widget: the rules of the limit header, the sparkline and the week's project bars as
// pure functions, and `PopoverModel`, which turns the state into one `PopoverContent`
// after every publish and carries out the popover's actions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "VellumtideApp/design/LimitLevel.hpp"
#include "VellumtideApp/state/SnapshotStore.hpp"
#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

class AppState;

// The limit header: the ring's value and the text column beside it.
namespace HeaderRules {

// Which limit block the text column shows.
enum class LimitBlock {
    perAgent,     // "Weekly windows" with one line per agent
    codexWindow,  // "Codex weekly window" with its reset, plan and 7-day tokens
    none,         // "no rate-limit snapshot found"
};

// One agent's line; each optional part shows only when present.
struct ToolLine {
    ToolKind tool = ToolKind::codex;
    QString agent;                    // "Codex" or "Claude"
    std::optional<QString> percent;   // "73%"
    std::optional<QString> fiveHour;  // "· 5h 85%", Claude only
    bool fiveHourHigh = false;        // the 5-hour reading is 80 or more: shown orange
    std::optional<QString> plan;      // the plan badge
    std::optional<QString> reset;     // "· resets Thu 3:04 PM"
};

// The ring's value: the largest used percent among the agents' readings, else the
// overall latest reading; 0 without any. The Claude 5-hour reading never counts.
double nearestResetPct(const Aggregates& aggregates);
LimitBlock limitBlock(const Aggregates& aggregates);
ToolLine popoverToolLine(ToolKind tool, const RateLimitInfo& info, const std::optional<RateLimitInfo>& claudeFiveHour);
// The offer to connect Claude's limits: not connected, no Claude reading, and at least
// one Claude Code session in the snapshot.
bool showsClaudeLink(const Engine::Snapshot& snapshot, bool connected);

}  // namespace HeaderRules

// The sparkline of the recorded Codex weekly percent.
namespace SparklineRules {
// Each point in a drawing area of `size`: time runs left to right over a span of at least
// one second, percent bottom to top, values above 100 pinned to the top edge.
std::vector<QPointF> mapPoints(const Trend& points, QSizeF size);
// The level of the newest point; normal without points.
LimitLevel lineLevel(const Trend& points);
}  // namespace SparklineRules

// The current cycle's (or latest week's) projects.
namespace ProjectRules {

struct Scope {
    std::string key;  // cycle key, or ISO week key when `usesCycles` is false
    bool usesCycles = false;
    bool operator==(const Scope&) const = default;
};

struct Row {
    std::string name;
    int64_t total = 0;  // the project's "total_tokens" in the bucket
    double share = 0;   // of the bucket's "total_tokens"
    QColor color;       // its stable colour; in the rows shown, one apart from the others'
};

// How many rows the popover shows.
inline constexpr std::size_t shownRows = 5;

// The bucket the popover shows: the current scope key, else the newest cycle (by number)
// or the newest week; none when the aggregates have neither.
std::optional<Scope> scope(const Aggregates& aggregates, Date now);
// All projects of the bucket by "total_tokens", largest first (ties keep the bucket's
// order); empty when the bucket is missing or holds less than one token.
std::vector<Row> projectBars(const std::string& key, const Aggregates& aggregates, bool usesCycles);

}  // namespace ProjectRules

// Everything the popover draws, for one publish.
struct PopoverContent {
    struct Header {
        double ringPercent = 0;
        HeaderRules::LimitBlock block = HeaderRules::LimitBlock::none;
        std::vector<HeaderRules::ToolLine> lines;  // perAgent: Codex first
        std::optional<QString> codexResets;        // codexWindow: "resets Jun 2, 2026 3:04 PM"
        QString codexPlan;                         // codexWindow: "plan pro · 1.2M tokens/7d"
        bool claudeLink = false;
        std::optional<QString> budget;  // "est. weekly budget ≈ 12.3M"
        std::optional<QString> cost;    // "today ≈ $1.25"
    };
    struct Projects {
        std::optional<ProjectRules::Scope> scope;  // none or empty `rows`: nothing to show
        QString scopeLabel;                        // "Jun 2"
        QString total;                             // "12.3M tokens"
        std::vector<ProjectRules::Row> rows;       // the first five
    };

    bool scanning = true;  // no snapshot yet: the placeholder only
    Header header;
    Trend trend;
    int toolIndex = 0;  // the filter's segment: all tools, Codex, Claude Code
    Projects projects;
    std::optional<QString> warning;                  // the malformed-lines notice
    std::optional<QString> historyNotice;            // a usage history set aside in this run
    std::optional<QString> historyWriteNotice;       // a usage history whose writes fail
    std::optional<QString> unreadableFoldersNotice;  // log folders that cannot be read
    std::optional<QString> unreadableLogsNotice;     // logs that cannot be read
};

// What the popover asks of the desktop; the defaults are the running application's.
struct PopoverActions {
    std::function<void()> openDashboard;  // brings the dashboard window forward
    std::function<void()> quit;
    std::function<bool()> loginEnabled;   // the login item's state
    std::function<void(bool)> setLoginEnabled;
    std::function<bool()> confirmConnect;  // asks before connecting Claude's limits
    std::function<void(const QString&)> showError;
};

class PopoverModel : public QObject {
    Q_OBJECT

public:
    // The segments of the tool filter, in order, and the filter each one stands for.
    static QStringList toolSegments();
    static std::optional<ToolKind> toolOfSegment(int index);
    static int segmentOfTool(std::optional<ToolKind> tool);

    PopoverModel(AppState& state, PopoverActions actions, std::function<Date()> clock = Date::now,
                 QObject* parent = nullptr);

    // The content for the state as last published.
    PopoverContent content() const;

    // Actions of the popover's controls.
    void chooseTool(int segment);
    // Hands the project and the bucket it was shown in to the dashboard and opens it.
    void openProject(const std::string& name, const ProjectRules::Scope& shown);
    void openDashboard();
    void refresh();
    void quit();
    bool loginEnabled() const;
    void setLoginEnabled(bool enabled);
    // Asks, then connects Claude's limits; an error is shown and changes nothing.
    void connectClaudeLimits();

signals:
    // The content changed: a publish, a new tool filter or a new Claude connection.
    void changed();

private:
    AppState& state_;
    PopoverActions actions_;
    std::function<Date()> clock_;
};

}  // namespace vt
