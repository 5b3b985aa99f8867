// What the project detail shows, worked out without any widget: its scope (the cycle, day
// or week it was opened with, the current week when it was opened with none, or all
// time), the chart's grouping and the sessions' order, the project's figures derived off
// the main thread, the session whose full result is loading and the session its sheet
// shows.
//
// The figures are derived when the detail appears and each time one of its three pickers
// changes, never for a new snapshot or tool filter alone: the detail keeps the figures
// of the snapshot and filter current at its last derivation, and both enter the memo
// key, so the next picker change derives from the newest ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideCore/Analytics.hpp"

namespace vt {

class AppState;

// The detail's rules, as pure functions.
namespace ProjectDetailRules {

// Seven components joined by "|": snapshot time ("0.0" without one), the all-time flag,
// the breakdown ("By type", "By model"), the tool ("all", "codex", "claude"), the cycle
// key or "-", the week key or "-", the recent-first flag.
std::string memoKey(std::optional<Date> snapshotTime, bool allTime, Breakdown breakdown,
                    std::optional<ToolKind> tool, const std::optional<std::string>& cycleKey,
                    const std::optional<std::string>& weekKey, bool sortByRecent);

// The scope picker's first option: the cycle's label, else the week's, else "This week".
// A key that is no date is shown as it stands.
QString scopeLabel(const std::optional<std::string>& cycleKey, const std::optional<std::string>& weekKey);

// The week key the first option counts by: the one given; with neither a cycle nor a week
// given (the dashboard knew no cycle), the ISO week of `now`, which is what "This week"
// says.
std::optional<std::string> scopeWeekKey(const std::optional<std::string>& cycleKey,
                                        const std::optional<std::string>& weekKey, Date now);

// "Jun 2", or "Jun 2 - Jun 4" when the end lies more than a day after the start.
QString dateRange(Date start, std::optional<Date> end);

// The width of a session's share bar: its part of the project's tokens times 70; 0 when
// the project has less than one token.
double shareWidth(int64_t tokens, int64_t projectTotal);

// A legend entry's share as "(13%)", rounded half away from zero.
QString shareText(double fraction);

// Whether a session carries the "review" tag: a guardian's, or one run by the review model.
bool isReview(const SessionResult& session);

// The empty state's explanation, naming the project.
QString emptyText(const std::string& project);

}  // namespace ProjectDetailRules

// What the detail takes from outside.
struct ProjectDetailEnvironment {
    Background::Runner runner;  // where derivations run; none: Qt's thread pool
    std::function<Date()> clock = Date::now;
};

class ProjectDetailModel : public QObject {
    Q_OBJECT

public:
    ProjectDetailModel(AppState& state, std::string project, std::optional<std::string> cycleKey,
                       std::optional<std::string> weekKey, ProjectDetailEnvironment environment = {},
                       QObject* parent = nullptr);

    AppState& state() const { return state_; }
    const std::string& project() const { return project_; }
    const std::optional<std::string>& cycleKey() const { return cycleKey_; }
    const std::optional<std::string>& weekKey() const { return weekKey_; }
    QString scopeLabel() const { return ProjectDetailRules::scopeLabel(cycleKey_, weekKey_); }

    // The detail has come on screen: its figures are derived unless they are the current
    // key's already.
    void appear();

    // The figures on screen; none while they are being derived.
    const std::shared_ptr<const ProjectDerived>& derived() const { return derived_; }
    const std::string& derivedKey() const { return derivedKey_; }
    std::string memoKey() const;

    // The three pickers; a change clears the figures and derives them again.
    bool scopeAllTime() const { return scopeAllTime_; }
    void setScopeAllTime(bool allTime);
    Breakdown breakdown() const { return breakdown_; }
    void setBreakdown(Breakdown breakdown);
    bool sortByRecent() const { return sortByRecent_; }
    void setSortByRecent(bool recent);

    // A session's name as its row shows it, after the current snapshot's thread names.
    std::string displayName(const SessionResult& session) const;

    // Opens a session of the figures on screen in the session sheet once its full result
    // has loaded; nothing while that session is loading already.
    void openSession(const SessionRef& session);
    // The session whose full result is loading.
    const std::optional<std::string>& busyPath() const { return busyPath_; }
    // The session the sheet shows; closing the sheet clears it.
    const std::optional<SessionRow>& inspectorRow() const { return inspectorRow_; }
    void closeSessionSheet();

signals:
    void derivedChanged();
    void pickersChanged();
    void busyPathChanged();
    void inspectorRowChanged();

private:
    // The pickers moved: the old figures go and the new ones are derived.
    void pickerChanged();
    void derive();
    std::string memoKey(Date now) const;
    std::optional<std::string> scopeWeekKey(Date now) const;

    AppState& state_;
    std::string project_;
    std::optional<std::string> cycleKey_;
    std::optional<std::string> weekKey_;
    Background::Runner runner_;
    std::function<Date()> clock_;

    bool scopeAllTime_ = false;
    Breakdown breakdown_ = Breakdown::kind;
    bool sortByRecent_ = true;
    std::optional<std::string> busyPath_;
    std::optional<SessionRow> inspectorRow_;
    std::shared_ptr<const ProjectDerived> derived_;
    std::string derivedKey_;
};

}  // namespace vt
