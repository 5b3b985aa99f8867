/*
 * Implements the project detail's pure rules and the model behind its window. The model turns the
 * three pickers, the published snapshot's time and the tool filter into a memo key, then runs the
 * project's derivation on a background runner with copies of those inputs. It keeps a result only
 * while that key is still the newest one. Each picker setter clears the figures and derives again.
 * `openSession` marks a session as loading, waits for its full result, and then hands the session
 * sheet its row.
 */
#include "VellumtideApp/dashboard/ProjectDetailModel.hpp"

#include <QPointer>

#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

// One day, in the units `dateRange` compares epochs in: an end up to 86400 after the start shows
// the start alone.
constexpr double kDay = 86400;
// The bar's full width, reached by a session that holds all the project's tokens; 5000 of 10000
// tokens gives 35.
constexpr double kShareBarWidth = 70;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// A path missing from the map counts as zero, so a session the derivation left out shows 0 and not
// an error.
int64_t countOf(const PathCounts& counts, const std::string& path) {
    const auto found = counts.find(path);
    return found != counts.end() ? found->second : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rules

namespace ProjectDetailRules {

std::string memoKey(std::optional<Date> snapshotTime, bool allTime, Breakdown breakdown,
                    std::optional<ToolKind> tool, const std::optional<std::string>& cycleKey,
                    const std::optional<std::string>& weekKey, bool sortByRecent) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    // Every input changes the string, so comparing two keys tells a stale derivation from the
    // current one.
    return (snapshotTime ? DashboardRules::snapshotTimeText(snapshotTime->epoch) : std::string("0.0")) + "|" +
           flag(allTime) + "|" + std::string(rawValue(breakdown)) + "|" +
           (tool ? std::string(rawValue(*tool)) : std::string("all")) + "|" + cycleKey.value_or("-") + "|" +
           weekKey.value_or("-") + "|" + flag(sortByRecent);
}

QString scopeLabel(const std::optional<std::string>& cycleKey, const std::optional<std::string>& weekKey) {
    // A cycle wins over a week when both are given.
    if (cycleKey) return text(VTDate::cycleLabel(*cycleKey));
    if (weekKey) return text(VTDate::weekStartLabel(*weekKey));
    return QStringLiteral("This week");
}

std::optional<std::string> scopeWeekKey(const std::optional<std::string>& cycleKey,
                                        const std::optional<std::string>& weekKey, Date now) {
    // With either key given, the week key is returned as it stands, which is empty when only a
    // cycle was given; only with neither does `now` choose the week.
    if (cycleKey || weekKey) return weekKey;
    return VTDate::isoWeekKey(now);
}

QString dateRange(Date start, std::optional<Date> end) {
    const QString from = Fmt::monthDay(start);
    // The test is strictly "more than a day", so an end exactly one day after the start still
    // shows a single date.
    if (end && end->epoch - start.epoch > kDay) return from + QStringLiteral(" - ") + Fmt::monthDay(*end);
    return from;
}

double shareWidth(int64_t tokens, int64_t projectTotal) {
    // Guards the division: a zero or negative total gives no bar at all.
    if (projectTotal < 1) return 0;
    return double(tokens) / double(projectTotal) * kShareBarWidth;
}

QString shareText(double fraction) {
    // A fraction of 0.13 goes in as 13 and comes out wrapped as "(13%)".
    return QLatin1Char('(') + DesignSystem::percentText(fraction * 100) + QLatin1Char(')');
}

bool isReview(const SessionResult& session) {
    return session.source.isGuardian || session.model == "codex-auto-review";
}

QString emptyText(const std::string& project) {
    return QStringLiteral("\u201c") + DesignSystem::nameText(project) +
           QStringLiteral("\u201d has no sessions inside the selected range. Widen the cycle/week scope, or switch to "
                          "All time.");
}

}  // namespace ProjectDetailRules

// ---------------------------------------------------------------------------------------
// The model

ProjectDetailModel::ProjectDetailModel(AppState& state, std::string project, std::optional<std::string> cycleKey,
                                       std::optional<std::string> weekKey, ProjectDetailEnvironment environment,
                                       QObject* parent)
    : QObject(parent),
      state_(state),
      project_(std::move(project)),
      cycleKey_(std::move(cycleKey)),
      weekKey_(std::move(weekKey)),
      runner_(std::move(environment.runner)),
      clock_(std::move(environment.clock)) {
    // An empty runner falls back to the user-initiated background runner, so `derive` always has
    // somewhere to run.
    if (!runner_) runner_ = Background::userInitiated();
}

// Reads the clock once, so the key uses the same moment for its week as the caller's derivation
// would.
std::string ProjectDetailModel::memoKey() const { return memoKey(clock_()); }

std::string ProjectDetailModel::memoKey(Date now) const {
    const auto& snapshot = state_.publication().snapshot;
    // Without a published snapshot the time is left empty, which the rules write as "0.0".
    return ProjectDetailRules::memoKey(snapshot ? std::optional(snapshot->generatedAt()) : std::nullopt, scopeAllTime_,
                                       breakdown_, state_.toolFilter(), cycleKey_, scopeWeekKey(now),
                                       sortByRecent_);
}

std::optional<std::string> ProjectDetailModel::scopeWeekKey(Date now) const {
    return ProjectDetailRules::scopeWeekKey(cycleKey_, weekKey_, now);
}

void ProjectDetailModel::appear() {
    // Storing the current key first makes `derive` return at once whenever figures are already
    // held; with none held, it derives.
    derivedKey_ = memoKey();
    derive();
}

void ProjectDetailModel::derive() {
    // One clock reading feeds both the key and the worker, so the two can never disagree on the
    // week at a week boundary.
    const Date now = clock_();
    const std::string key = memoKey(now);
    if (derived_ && key == derivedKey_) return;  // the figures on screen are this key's
    // Set before the run starts, so a picker change made during the run gives `show` a different
    // key and its result is dropped.
    derivedKey_ = key;

    // The snapshot is shared, not copied; the worker touches nothing of the view.
    auto work = [snapshot = state_.publication().snapshot, project = project_, cycleKey = cycleKey_,
                 weekKey = scopeWeekKey(now), allTime = scopeAllTime_, breakdown = breakdown_, recent = sortByRecent_,
                 tool = state_.toolFilter(), now] {
        // A static empty map, so the references passed when there is no snapshot outlive this
        // call.
        static const StringMap none;
        return ProjectAnalytics::derive(snapshot, project, cycleKey, weekKey, allTime, breakdown, recent, tool,
                                        snapshot ? snapshot->sessionIDs() : none,
                                        snapshot ? snapshot->threadNames() : none, now);
    };
    auto show = [this, key](std::optional<ProjectDerived> result) {
        // A run overtaken by a newer picker choice is dropped; a failed one leaves the
        // figures on screen.
        if (!result || key != derivedKey_) return;
        derived_ = std::make_shared<const ProjectDerived>(std::move(*result));
        emit derivedChanged();
    };
    Background::run<ProjectDerived>(runner_, std::move(work), this, std::move(show));
}

void ProjectDetailModel::pickerChanged() {
    // Clearing the figures makes the view show its loading state; clearing the key also keeps
    // `derive` from returning early.
    derived_.reset();
    derivedKey_.clear();
    // Both signals fire before the new run starts, so the view switches to loading at once rather
    // than showing old figures under new pickers.
    emit pickersChanged();
    emit derivedChanged();
    derive();
}

void ProjectDetailModel::setScopeAllTime(bool allTime) {
    // Choosing the value already set does nothing, so no derivation starts.
    if (allTime == scopeAllTime_) return;
    scopeAllTime_ = allTime;
    pickerChanged();
}

void ProjectDetailModel::setBreakdown(Breakdown breakdown) {
    if (breakdown == breakdown_) return;
    breakdown_ = breakdown;
    pickerChanged();
}

void ProjectDetailModel::setSortByRecent(bool recent) {
    if (recent == sortByRecent_) return;
    sortByRecent_ = recent;
    pickerChanged();
}

std::string ProjectDetailModel::displayName(const SessionResult& session) const { return state_.displayName(session); }

void ProjectDetailModel::openSession(const SessionRef& session) {
    // A second click on a session that is already loading is ignored.
    if (busyPath_ == session->path) return;
    busyPath_ = session->path;
    emit busyPathChanged();
    // The row as it shows now: its name and its figures in the scope.
    const int64_t requests = derived_ ? countOf(derived_->rowReqs, session->path) : 0;
    const int64_t tokens = derived_ ? countOf(derived_->rowTokens, session->path) : 0;
    SessionRow row = SessionRows::make(session, displayName(*session), requests, tokens);
    // The result itself is not used here: the sheet asks for it again and finds it
    // remembered. Waiting for it keeps the row's progress indicator up meanwhile; a failed
    // load opens the sheet all the same.
    const QPointer<ProjectDetailModel> self(this);
    state_.fullResult(session->path, [self, row = std::move(row)](const std::optional<SessionResult>&) {
        if (!self) return;
        // The row is set and announced before the busy mark is cleared, so the sheet opens before
        // the spinner stops.
        self->inspectorRow_ = row;
        emit self->inspectorRowChanged();
        self->busyPath_.reset();
        emit self->busyPathChanged();
    });
}

void ProjectDetailModel::closeSessionSheet() {
    // When no sheet is open, nothing changes and no signal fires.
    if (!inspectorRow_) return;
    inspectorRow_.reset();
    emit inspectorRowChanged();
}

}  // namespace vt
