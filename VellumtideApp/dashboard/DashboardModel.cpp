/*
 * Holds the dashboard's pure rules (page names, session rows and their sorting, the memo key,
 * cycle choices, empty states, project totals, JSON export) and `DashboardModel`, the QObject that
 * keeps the dashboard's choices and figures. Each setter stores its value, emits its signal and
 * calls `keyMayHaveChanged`, which starts a new derivation only while the model is active and the
 * memo key differs from the last one started. Derivations run on a background runner over the
 * published snapshot. A result is kept only if its key is still the newest one. `AppState`
 * publishes, tool-filter changes and project hand-offs also feed into the key check. Exports go
 * through the injected dialogs and are written with `QSaveFile`.
 */
#include "VellumtideApp/dashboard/DashboardModel.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include <QPointer>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "VellumtideApp/dashboard/DashboardCommandRouter.hpp"
#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

// Shown in a row's model column when the session has no model.
const std::string kNoModel = "\u2014";

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Pages

namespace DashboardSections {

// Also used by `fromRaw`, the memo key and the command router. The fallback after the switch
// covers values outside the four enumerators.
std::string_view rawValue(DashboardSection section) {
    switch (section) {
    case DashboardSection::overview: return "Overview";
    case DashboardSection::sessions: return "Sessions";
    case DashboardSection::projects: return "Projects";
    case DashboardSection::insights: return "Insights";
    }
    return "Overview";
}

// Exact, case-sensitive match against each section's raw value, so "sessions" in lower case gives
// nullopt and the caller leaves the page unchanged.
std::optional<DashboardSection> fromRaw(std::string_view raw) {
    for (const DashboardSection section : kAllSections)
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}

// Falls back to the Overview symbol for values outside the enumerators, like `rawValue`.
std::string_view symbol(DashboardSection section) {
    switch (section) {
    case DashboardSection::overview: return "chart.pie.fill";
    case DashboardSection::sessions: return "bubble.left.and.bubble.right.fill";
    case DashboardSection::projects: return "folder.fill";
    case DashboardSection::insights: return "lightbulb.fill";
    }
    return "chart.pie.fill";
}

}  // namespace DashboardSections

// ---------------------------------------------------------------------------------------
// Session rows

namespace SessionRows {

// The row's id is the session's path, which is what selection and the path filter match on. A
// session with no last timestamp gets `kDistantPast`, so it sorts as the oldest. The row keeps the
// shared session reference.
SessionRow make(SessionRef session, std::string name, int64_t requests, int64_t tokens) {
    SessionRow row;
    row.id = session->path;
    row.name = std::move(name);
    row.project = session->project;
    row.model = session->model.value_or(kNoModel);
    row.kind = std::string(SessionKind::label(*session));
    row.requests = requests;
    row.tokens = tokens;
    row.lastActiveDate = session->lastTs.value_or(kDistantPast);
    row.session = std::move(session);
    return row;
}

// Counts over the whole session rather than a scope: all of its requests and its total tokens.
SessionRow whole(SessionRef session, const StringMap& ids, const StringMap& names) {
    std::string name = SessionNaming::shownName(*session, ids, names);
    const auto requests = int64_t(session->requests.size());
    const int64_t tokens = session->totals.totalTokens;
    return make(std::move(session), std::move(name), requests, tokens);
}

// Cost has no comparison (`compare` returns 0 for it), so `clickColumn` ignores clicks on it.
bool sortable(SessionColumn column) { return column != SessionColumn::cost; }

namespace {
// Three-way result built from `operator<` alone.
template <typename T>
int sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

// Text columns go through the locale collator, so names order as a reader expects rather than by
// code unit. Numeric columns and the last-active epoch use plain ordering.
int compare(SessionColumn column, const SessionRow& a, const SessionRow& b, const QCollator& collator) {
    switch (column) {
    case SessionColumn::session: return collator.compare(text(a.name), text(b.name));
    case SessionColumn::project: return collator.compare(text(a.project), text(b.project));
    case SessionColumn::model: return collator.compare(text(a.model), text(b.model));
    case SessionColumn::requests: return sign(a.requests, b.requests);
    case SessionColumn::tokens: return sign(a.tokens, b.tokens);
    case SessionColumn::lastActive: return sign(a.lastActiveDate.epoch, b.lastActiveDate.epoch);
    case SessionColumn::cost: return 0;
    }
    return 0;
}

// One collator is built per sort, not per comparison.
void sort(std::vector<SessionRow>& rows, const SortOrder<SessionColumn>& order) {
    const QCollator collator = standardCollator();
    sortRows(rows, order, [&](SessionColumn column, const SessionRow& a, const SessionRow& b) {
        return compare(column, a, b, collator);
    });
}

}  // namespace SessionRows

// ---------------------------------------------------------------------------------------
// Rules

namespace DashboardRules {

// `to_chars` without a precision writes the shortest text that reads back to the same double. For
// example, 1700000000 gives "1700000000", which becomes "1700000000.0", while 12.5 stays "12.5".
std::string snapshotTimeText(double seconds) {
    char digits[64];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, seconds);
    std::string written(digits, error == std::errc() ? end : digits);
    // A whole number gets ".0"; exponents, infinities and NaN stay as they are.
    if (written.find_first_of(".ein") == std::string::npos) written += ".0";
    return written;
}

// Joins the inputs that change the derived figures with "|". For example, snapshot time 12.5, no
// tool, not all time, no chosen cycle, current cycle "1700000000", empty search and Overview give
// "12.5|all|1700000000|false||Overview". The search goes in as typed, so a change of case alone
// also changes the key.
std::string memoKey(std::optional<Date> snapshotTime, std::optional<ToolKind> tool, bool allTime,
                    const std::optional<std::string>& selectedCycle, const std::optional<std::string>& currentCycle,
                    const std::string& search, DashboardSection section) {
    const std::string time = snapshotTime ? snapshotTimeText(snapshotTime->epoch) : "0.0";
    const std::string toolText = tool ? std::string(rawValue(*tool)) : "all";
    const std::string scope = allTime ? "all" : selectedCycle.value_or(currentCycle.value_or("-"));
    return time + "|" + toolText + "|" + scope + "|" + (allTime ? "true" : "false") + "|" + search + "|" +
           std::string(DashboardSections::rawValue(section));
}

// True when any session of `before` has a path missing from `after`. The set holds views into
// `after`'s paths, so it is valid only while `after` is.
bool showsSessionsGoneFrom(const Engine::Snapshot& before, const Engine::Snapshot& after) {
    std::unordered_set<std::string_view> shown;
    for (const SessionResult& session : after.sessions()) shown.insert(session.path);
    return std::any_of(before.sessions().begin(), before.sessions().end(),
                       [&](const SessionResult& session) { return !shown.contains(session.path); });
}

// Only a chosen cycle of exactly "today" reads as "today". Any other chosen cycle, or none, reads
// as "cycle".
std::string quickScope(const std::optional<std::string>& selectedCycle) {
    return selectedCycle == "today" ? "today" : "cycle";
}

// Any value but "today" clears the chosen cycle, so the scope falls back to the current cycle.
std::optional<std::string> selectedCycleForQuickScope(std::string_view value) {
    if (value == "today") return std::string("today");
    return std::nullopt;
}

// Lists cycles newest first. A key that does not parse as a number reads as 0 and sorts last. The
// stable sort keeps the map's order among equal values.
std::vector<CycleOption> cycleOptions(const Aggregates& aggregates) {
    std::vector<std::string> keys;
    for (const auto& [key, bucket] : aggregates.cycles) keys.push_back(key);
    // Keys are whole seconds: ordered as numbers, "99" before "100" would be wrong.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::strtod(a.c_str(), nullptr) > std::strtod(b.c_str(), nullptr);
    });
    std::vector<CycleOption> options;
    for (std::string& key : keys) {
        QString label = text(VTDate::cycleLabel(key));
        options.push_back({std::move(key), std::move(label)});
    }
    return options;
}

// Without a chosen cycle this labels the current one, and it labels an empty key when there is no
// snapshot.
QString subtitle(bool allTime, const std::optional<std::string>& selectedCycle,
                 const std::optional<std::string>& currentCycle) {
    if (allTime) return QStringLiteral("All time");
    return QStringLiteral("Cycle of ") + text(VTDate::cycleLabel(selectedCycle.value_or(currentCycle.value_or(""))));
}

// With a filter, only sessions whose path is in it are kept. Requests and tokens come from the
// derivation's scoped maps when the session has an entry there, otherwise from the whole session.
std::vector<SessionRow> tableRows(const DashboardDerived& derived, const std::optional<SessionPathFilter>& filter,
                                  const StringMap& ids, const StringMap& names) {
    std::vector<SessionRow> rows;
    for (const SessionRef& session : derived.rows) {
        if (filter && !filter->paths.contains(session->path)) continue;
        const auto scopedReqs = derived.rowReqs.find(session->path);
        const auto scopedTokens = derived.rowTokens.find(session->path);
        const int64_t requests =
            scopedReqs != derived.rowReqs.end() ? scopedReqs->second : int64_t(session->requests.size());
        const int64_t tokens =
            scopedTokens != derived.rowTokens.end() ? scopedTokens->second : session->totals.totalTokens;
        rows.push_back(SessionRows::make(session, SessionNaming::shownName(*session, ids, names), requests, tokens));
    }
    return rows;
}

// The noun follows the derived total. For example, 3 listed of 10 gives "3 of 10 sessions", and 4
// of 4 gives "4 sessions".
QString sessionCount(std::size_t listed, std::size_t derived) {
    const QString sessions = Text::forCount(int64_t(derived), QStringLiteral("session"), QStringLiteral("sessions"));
    if (listed == derived) return QStringLiteral("%1 %2").arg(listed).arg(sessions);
    return QStringLiteral("%1 of %2 %3").arg(listed).arg(derived).arg(sessions);
}

// Counts UTF-16 units. For example, a 250-unit search keeps 199 units plus an ellipsis, 200 in
// all. If unit 198 would be a high surrogate, only 198 units are kept.
QString quotedSearch(const std::string& search) {
    constexpr qsizetype kLongest = 200;
    QString shown = DesignSystem::oneLine(text(search));
    if (shown.size() > kLongest) {
        qsizetype cut = kLongest - 1;
        if (shown.at(cut - 1).isHighSurrogate()) --cut;  // not half a character
        shown = shown.left(cut) + QChar(0x2026);
    }
    return QChar(0x201C) + shown + QChar(0x201D);
}

// On the Sessions page the search sits in its field, so a notice is given only on the other pages,
// whose figures it also narrows.
std::optional<QString> searchNotice(DashboardSection section, const std::string& search) {
    if (search.empty() || section == DashboardSection::sessions) return std::nullopt;
    return QStringLiteral("Only sessions matching ") + quotedSearch(search);
}

// The order of the checks matters: with nothing scanned at all, that message wins even while a
// search is typed.
EmptyState emptyState(bool anySessions, const std::string& search) {
    if (!anySessions)
        return {QStringLiteral("Nothing scanned yet"),
                QStringLiteral("Vellumtide watches your AI agents' local session logs and turns them into usage "
                               "analytics \u2014 passively, at zero token cost. Run a session in OpenAI Codex or "
                               "Claude Code and this dashboard fills in automatically."),
                true, false};
    if (!search.empty())
        return {QStringLiteral("No sessions match ") + quotedSearch(search),
                QStringLiteral("No session in the current scope matches the search. Clear the search, or widen the "
                               "scope or pick another cycle."),
                false, true};
    return {QStringLiteral("No usage in this scope"),
            QStringLiteral("No sessions fall inside the current scope. Widen the scope or pick another cycle."), false,
            false};
}

// Groups the derived rows by project in order of first appearance, then sorts by tokens, largest
// first. Ties keep their first-seen order. Every row adds one session, but tokens and requests
// come only from the scoped maps, so a row without an entry adds 0 to them. The map's keys are
// views into the sessions held by `derived.rows`.
std::vector<ProjectSummary> projectSummaries(const DashboardDerived& derived) {
    std::vector<ProjectSummary> summaries;
    std::map<std::string_view, std::size_t> placeOf;  // project name -> its summary
    for (const SessionRef& session : derived.rows) {
        const auto [place, added] = placeOf.try_emplace(session->project, summaries.size());
        if (added) summaries.push_back({session->project, 0, 0, 0});
        ProjectSummary& summary = summaries[place->second];
        if (const auto tokens = derived.rowTokens.find(session->path); tokens != derived.rowTokens.end())
            summary.tokens += tokens->second;
        if (const auto requests = derived.rowReqs.find(session->path); requests != derived.rowReqs.end())
            summary.requests += requests->second;
        summary.sessions += 1;
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ProjectSummary& a, const ProjectSummary& b) { return a.tokens > b.tokens; });
    return summaries;
}

// Requests are the whole session's count, not the scoped one, and names come from `displayName`. A
// nullopt result makes `exportJSON` below return without opening a dialog.
std::optional<std::string> exportJSON(const DashboardDerived& derived, bool allTime, Date generatedAt,
                                      const StringMap& ids, const StringMap& names) {
    // A missing date is written as the integer 0, a present one as seconds with a fraction.
    const auto seconds = [](const std::optional<Date>& date) {
        return date ? nlohmann::json(date->epoch) : nlohmann::json(0);
    };
    nlohmann::json sessions = nlohmann::json::array();
    for (const SessionRef& session : derived.rows) {
        nlohmann::json totals = nlohmann::json::object();
        for (const auto& [key, count] : session->totals.v()) totals[key] = count;
        sessions.push_back({
            {"first_message", session->firstMessage.value_or("")},
            {"last_active", seconds(session->lastTs)},
            {"model", session->model.value_or("")},
            {"name", SessionNaming::displayName(*session, ids, names)},
            {"project", session->project},
            {"requests", session->requests.size()},
            {"started", seconds(session->started)},
            {"tool", rawValue(session->tool)},
            {"totals", std::move(totals)},
        });
    }
    // The object type keeps its keys sorted.
    const nlohmann::json root = {
        {"all_time", allTime}, {"generated_at", generatedAt.epoch}, {"sessions", std::move(sessions)}};
    try {
        return root.dump(4);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

}  // namespace DashboardRules

// ---------------------------------------------------------------------------------------
// The model

DashboardModel::DashboardModel(AppState& state, DashboardEnvironment environment, QObject* parent)
    : QObject(parent),
      state_(state),
      runner_(std::move(environment.runner)),
      projectRunner_(std::move(environment.projectRunner)),
      clock_(std::move(environment.clock)),
      prices_(environment.prices ? environment.prices : &state.defaults()),
      dialogs_(environment.dialogs) {
    // Without injected runners, both derivations use the user-initiated background runner.
    if (!runner_) runner_ = Background::userInitiated();
    if (!projectRunner_) projectRunner_ = Background::userInitiated();
    // A publish may change the snapshot time or the current cycle, and with them the key. A
    // tool-filter change does the same and is re-announced first.
    connect(&state_, &AppState::published, this, &DashboardModel::followPublish);
    connect(&state_, &AppState::toolFilterChanged, this, [this] {
        emit toolFilterChanged();
        keyMayHaveChanged();
    });
    connect(&state_, &AppState::projectHandedOff, this, &DashboardModel::applyPendingHandOff);
}

// Turning off only records the state. Turning on records the current key and recomputes, which
// does nothing if the figures on screen already belong to that key.
void DashboardModel::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active_) return;
    taskKey_ = memoKey();
    recompute();
}

// Returns a reference to a static empty map when nothing is published, so callers always get a
// valid reference.
const StringMap& DashboardModel::snapIDs() const {
    static const StringMap none;
    const auto& snapshot = state_.publication().snapshot;
    return snapshot ? snapshot->sessionIDs() : none;
}

const StringMap& DashboardModel::snapNames() const {
    static const StringMap none;
    const auto& snapshot = state_.publication().snapshot;
    return snapshot ? snapshot->threadNames() : none;
}

// Depends on the clock, so the current cycle, and with it the key, can change over time. This is
// seen only when the key is next built.
std::optional<std::string> DashboardModel::currentCycleKey() const {
    const auto& snapshot = state_.publication().snapshot;
    return snapshot ? snapshot->aggregates().currentCycleKey(clock_()) : std::nullopt;
}

// Nullopt means all time. A chosen cycle wins over the current one.
std::optional<std::string> DashboardModel::scopeKey() const {
    if (allTime_) return std::nullopt;
    return selectedCycle_ ? selectedCycle_ : currentCycleKey();
}

std::string DashboardModel::memoKey() const {
    const auto& snapshot = state_.publication().snapshot;
    return DashboardRules::memoKey(snapshot ? std::optional(snapshot->generatedAt()) : std::nullopt,
                                   state_.toolFilter(), allTime_, selectedCycle_, currentCycleKey(), searchQuery_,
                                   section_);
}

// The result is loading, page or empty.
DashboardModel::Detail DashboardModel::detail() const {
    // Until the first scan has published, there are no figures to show, not even none.
    if (!derived_ || !state_.publication().snapshot) return Detail::loading;
    if (!derived_->isEmpty) return Detail::page;
    // An empty result on the Sessions page while a search is applied still shows the page, so the
    // search field stays in reach, as long as any session exists at all.
    const bool searchedHere = section_ == DashboardSection::sessions && !derivedSearch_.empty();
    return searchedHere && hasAnySessions() ? Detail::page : Detail::empty;
}

// Uses the search the shown figures were derived with, not the one being typed.
std::optional<QString> DashboardModel::searchNotice() const {
    if (detail() != Detail::page) return std::nullopt;
    return DashboardRules::searchNotice(section_, derivedSearch_);
}

DashboardRules::EmptyState DashboardModel::emptyState() const {
    return DashboardRules::emptyState(hasAnySessions(), derivedSearch_);
}

bool DashboardModel::hasAnySessions() const {
    const auto& snapshot = state_.publication().snapshot;
    return snapshot && !snapshot->sessions().empty();
}

// While inactive, a publish that drops a session used by the shown figures still forces a new
// derivation, so the hidden figures do not keep sessions that are gone. Otherwise only the active
// key check runs.
void DashboardModel::followPublish() {
    const auto& published = state_.publication().snapshot;
    if (!active_ && derivedFrom_ && published && DashboardRules::showsSessionsGoneFrom(*derivedFrom_, *published)) {
        taskKey_ = memoKey();
        recompute();
        return;
    }
    keyMayHaveChanged();
}

// `taskKey_` is the key of the derivation last started. `derivedKey_` is checked again in
// `recompute`.
void DashboardModel::keyMayHaveChanged() {
    if (!active_) return;
    std::string key = memoKey();
    if (key == taskKey_) return;
    taskKey_ = std::move(key);
    recompute();
}

void DashboardModel::recompute() {
    const std::string key = memoKey();
    // Setting `derivedKey_` here is what makes the result of any earlier derivation still running
    // be dropped when it arrives.
    if (derived_ && key == derivedKey_) return;  // the figures on screen are this key's
    derivedKey_ = key;

    // Every input is captured by value for the worker. The prices pointer is dereferenced there,
    // so the defaults it points to must outlive the work.
    std::optional<Engine::Snapshot> snapshot = state_.publication().snapshot;
    const std::optional<ToolKind> tool = state_.toolFilter();
    const std::optional<std::string> cycleKey = scopeKey();
    std::string search = Text::lowercased(searchQuery_);
    const UserDefaults* prices = prices_;
    const Date now = clock_();
    // The snapshot is shared, not copied; its session ids and thread names are read from
    // it on the worker.
    auto work = [snapshot, tool, cycleKey, allTime = allTime_, search = std::move(search),
                  prices, now] {
        static const StringMap none;
        return DashboardAnalytics::derive(snapshot, tool, cycleKey, allTime, search,
                                          snapshot ? snapshot->sessionIDs() : none,
                                          snapshot ? snapshot->threadNames() : none, now, *prices);
    };

    auto show = [this, key, typed = searchQuery_, from = std::move(snapshot)](
                    std::optional<DashboardDerived> result) mutable {
        // A result whose key is no longer current is dropped: the derivation started
        // last is the one that stays. A failed one leaves the figures on screen.
        if (!result || key != derivedKey_) return;
        derived_ = std::make_shared<const DashboardDerived>(std::move(*result));
        derivedSearch_ = typed;
        // Rows keep their snapshot alive; figures without rows keep none.
        derivedFrom_ = derived_->rows.empty() ? std::nullopt : std::move(from);
        emit derivedChanged();
    };
    Background::run<DashboardDerived>(runner_, std::move(work), this, std::move(show));
}

// Like the other setters: unchanged input does nothing, otherwise it emits and rechecks the key.
void DashboardModel::setSection(DashboardSection section) {
    if (section == section_) return;
    section_ = section;
    emit sectionChanged();
    keyMayHaveChanged();
}

void DashboardModel::setAllTime(bool allTime) {
    if (allTime == allTime_) return;
    allTime_ = allTime;
    emit scopeChanged();
    keyMayHaveChanged();
}

std::string DashboardModel::quickScope() const { return DashboardRules::quickScope(selectedCycle_); }

// For example, "cycle" maps to nullopt. That clears a chosen cycle and returns to the current one.
void DashboardModel::setQuickScope(std::string_view value) {
    std::optional<std::string> chosen = DashboardRules::selectedCycleForQuickScope(value);
    if (chosen == selectedCycle_) return;
    selectedCycle_ = std::move(chosen);
    emit scopeChanged();
    keyMayHaveChanged();
}

// Empty text when no cycle is chosen and none is current.
std::string DashboardModel::cycleBinding() const { return selectedCycle_.value_or(currentCycleKey().value_or("")); }

// Leaves `allTime_` as it is. While all time is on, the new cycle only shows once all time is
// turned off.
void DashboardModel::setCycle(std::string key) {
    if (selectedCycle_ == key) return;
    selectedCycle_ = std::move(key);
    emit scopeChanged();
    keyMayHaveChanged();
}

std::vector<DashboardRules::CycleOption> DashboardModel::cycleOptions() const {
    const auto& snapshot = state_.publication().snapshot;
    return DashboardRules::cycleOptions(snapshot ? snapshot->aggregates() : Aggregates());
}

QString DashboardModel::subtitle() const {
    return DashboardRules::subtitle(allTime_, selectedCycle_, currentCycleKey());
}

QString DashboardModel::windowTitle() const {
    if (detail() != Detail::page) return QStringLiteral("Vellumtide");
    return QStringLiteral("Vellumtide \u2014 ") + subtitle();
}

std::optional<ToolKind> DashboardModel::toolFilter() const { return state_.toolFilter(); }

// Goes through `AppState`, whose `toolFilterChanged` signal (connected in the constructor) emits
// here and rechecks the key.
void DashboardModel::setToolFilter(std::optional<ToolKind> tool) { state_.setToolFilter(tool); }

// The raw text is part of the key. It is lowercased only for the derivation.
void DashboardModel::setSearchQuery(std::string query) {
    if (query == searchQuery_) return;
    searchQuery_ = std::move(query);
    emit searchQueryChanged();
    keyMayHaveChanged();
}

// Starts no derivation: the filter is applied each time `tableRows` is read.
void DashboardModel::setSessionPathFilter(std::optional<SessionPathFilter> filter) {
    if (filter == sessionPathFilter_) return;
    sessionPathFilter_ = std::move(filter);
    emit sessionPathFilterChanged();
}

// Each sortable click goes through `afterClick`. Rows are not re-sorted here.
void DashboardModel::clickColumn(SessionColumn column) {
    if (!SessionRows::sortable(column)) return;
    sortOrder_ = afterClick(sortOrder_, column);
    emit sortOrderChanged();
}

// Rebuilt on every call from the latest figures, the path filter and the snapshot's names.
std::vector<SessionRow> DashboardModel::tableRows() const {
    if (!derived_) return {};
    return DashboardRules::tableRows(*derived_, sessionPathFilter_, snapIDs(), snapNames());
}

void DashboardModel::setSelectedID(std::optional<std::string> id) {
    if (id == selectedID_) return;
    selectedID_ = std::move(id);
    presentSession(selectedID_);
}

// Choosing the selected session again presents it anew, since `setSelectedID` would return early
// on the same id, for example after its sheet was closed.
void DashboardModel::chooseSession(const std::string& id) {
    if (id == selectedID_) presentSession(selectedID_);
    else setSelectedID(id);
}

// Keeps `selectedID_`, which is why choosing the same session reopens it through `chooseSession`.
void DashboardModel::closeSessionSheet() {
    if (!selectedRow_) return;
    selectedRow_.reset();
    emit selectedRowChanged();
}

// The scoped table row, with its scoped counts and the path filter applied, is preferred.
// Otherwise the whole session is taken from the snapshot. An unknown id leaves the sheet as it
// was.
void DashboardModel::presentSession(const std::optional<std::string>& id) {
    if (!id) return;
    if (derived_) {
        for (SessionRow& row : tableRows())
            if (row.id == *id) {
                selectedRow_ = std::move(row);
                emit selectedRowChanged();
                return;
            }
    }
    const auto& snapshot = state_.publication().snapshot;
    if (!snapshot) return;
    const auto& sessions = snapshot->sessions();
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const SessionResult& session) { return session.path == *id; });
    if (found == sessions.end()) return;
    selectedRow_ = SessionRows::whole(snapshot->share(*found), snapIDs(), snapNames());
    emit selectedRowChanged();
}

void DashboardModel::setBreakdown(Breakdown breakdown) {
    if (breakdown == breakdown_) return;
    breakdown_ = breakdown;
    emit overviewChoicesChanged();
}

void DashboardModel::setShowCostOnTrend(bool show) {
    if (show == showCostOnTrend_) return;
    showCostOnTrend_ = show;
    emit overviewChoicesChanged();
}

// Emits even when the project is unchanged.
void DashboardModel::setSelectedProject(std::optional<ProjectSummary> project) {
    selectedProject_ = std::move(project);
    emit selectedProjectChanged();
}

void DashboardModel::setProjectKeys(std::optional<std::string> cycleKey, std::optional<std::string> weekKey) {
    projectCycleKey_ = std::move(cycleKey);
    projectWeekKey_ = std::move(weekKey);
}

// The project keys are set before the selection is emitted, so listeners see the scope of the
// opened project.
void DashboardModel::openProject(ProjectSummary project) {
    setProjectKeys(scopeKey(), std::nullopt);
    setSelectedProject(std::move(project));
}

void DashboardModel::setShowWhatsNew(bool show) {
    if (show == showWhatsNew_) return;
    showWhatsNew_ = show;
    emit showWhatsNewChanged();
}

// Replaces whatever callbacks the router held, so the latest installed model receives the
// commands.
void DashboardModel::installCommandRouter(DashboardCommandRouter& router) {
    // The router outlives any window: a callback of a dashboard that is gone does nothing.
    const QPointer<DashboardModel> self(this);
    router.onFocusSearch = [self] {
        if (!self) return;
        self->setSection(DashboardSection::sessions);
        emit self->searchFocusRequested();
    };
    router.onSelectSectionName = [self](const std::string& name) {
        if (!self) return;
        if (const auto section = DashboardSections::fromRaw(name)) self->setSection(*section);
    };
    router.onShowWhatsNew = [self] {
        if (self) self->setShowWhatsNew(true);
    };
}

// A missing or empty scope key keeps the current scope. A cycle key also becomes the chosen cycle.
// A week key sets only the project's week key and leaves the chosen cycle alone.
void DashboardModel::applyPendingHandOff() {
    const std::optional<ProjectHandOff> handOff = state_.takeProjectHandOff();
    if (!handOff) return;
    // Every field first, then one new derivation for the new page and scope.
    section_ = DashboardSection::projects;
    const std::optional<std::string>& key = handOff->scopeKey;
    if (key && !key->empty()) {
        allTime_ = false;
        if (handOff->scopeIsCycle) {
            selectedCycle_ = key;
            setProjectKeys(key, std::nullopt);
        } else {
            setProjectKeys(std::nullopt, key);
        }
    } else {
        setProjectKeys(scopeKey(), std::nullopt);
    }
    emit sectionChanged();
    emit scopeChanged();
    keyMayHaveChanged();
    // The project is selected by name alone. Its totals start at zero.
    setSelectedProject(ProjectSummary{handOff->project, 0, 0, 0});
}

// The new figures arrive through the next publish.
void DashboardModel::refresh() { state_.refresh(); }

// Uses the scoped token and request maps of the shown figures.
void DashboardModel::exportCSV() {
    if (!derived_) return;
    writeExport(QStringLiteral("vellumtide-sessions.csv"), QStringLiteral("CSV (*.csv)"),
                CSVExport::sessionsCSV(derived_->rows, derived_->rowTokens, derived_->rowReqs, snapIDs(), snapNames()));
}

void DashboardModel::exportJSON() {
    if (!derived_) return;
    const std::optional<std::string> json =
        DashboardRules::exportJSON(*derived_, allTime_, clock_(), snapIDs(), snapNames());
    if (!json) return;
    writeExport(QStringLiteral("vellumtide-export.json"), QStringLiteral("JSON (*.json)"), *json);
}

void DashboardModel::writeExport(const QString& proposedName, const QString& filter, const std::string& text) {
    // Without dialogs, or when the dialog is cancelled or returns an empty path, nothing is
    // written.
    if (!dialogs_) return;
    const std::optional<QString> path = dialogs_->saveFileName(proposedName, filter);
    if (!path || path->isEmpty()) return;
    // Replaced as a whole or not at all; a failed write is not reported.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.data(), qint64(text.size()));
    file.commit();
}

}  // namespace vt
