/*
 * Turns a session's requests into table rows and works out what the table shows. allRows and
 * distinctKinds run once per result, in setSession. shownRows filters and then sorts those stored
 * rows on every call. setQuery, setTypeFilter and clickColumn only store state, so the caller must
 * ask for shownRows again after each of them. The RequestRules functions keep no state, so each
 * step can be used on its own.
 */
#include "VellumtideApp/dashboard/RequestTableModel.hpp"

#include <algorithm>
#include <set>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

namespace {

const std::string kNone = "\u2014";

// Spaces and tabs at both ends removed; line breaks stay.
std::string_view trimmed(std::string_view text) {
    // Empty input, or input made only of spaces and tabs, gives an empty view. Otherwise
    // find_last_not_of cannot miss, so "  Shell \t" gives "Shell".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A three-way comparison built from operator< alone: -1, 1, or 0 when neither side is less.
template <typename T>
int sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

namespace RequestRules {

std::string kindOf(std::string_view dominant) {
    static constexpr std::string_view kDot = "\u00b7";
    // The middle dot is more than one byte, so the loop steps by kDot.size(). The test `start <=
    // size` still reaches the empty piece after a trailing dot. "·Shell·Git" skips the empty first
    // piece and gives "Shell"; an empty label gives "—".
    for (std::size_t start = 0; start <= dominant.size();) {
        const std::size_t dot = dominant.find(kDot, start);
        const std::string_view piece = dominant.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Empty pieces are dropped; the first that is left is trimmed, even to nothing.
        if (!piece.empty()) return std::string(trimmed(piece));
        if (dot == std::string_view::npos) break;
        start = dot + kDot.size();
    }
    return kNone;
}

std::vector<RequestRow> allRows(const SessionResult& session) {
    const auto& requests = session.requests;
    // The requests are read from the back, so the last one stored becomes row 0. With 500
    // requests, rows 0 to 399 come from indices 499 down to 100, and the first 100 stored are
    // never listed.
    const std::size_t listed = std::min(requests.size(), kListedRequests);
    std::vector<RequestRow> rows;
    rows.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const RequestDelta& request = requests[requests.size() - 1 - i];
        RequestRow row;
        row.id = int(i);
        row.hasTime = request.ts.has_value();
        // hasTime, not this date, decides whether the view shows a time or "—".
        row.time = request.ts.value_or(kDistantPast);
        row.input = request.d[TokenKey::input];
        row.cached = request.d[TokenKey::cachedInput];
        row.output = request.d[TokenKey::output];
        row.total = request.d[TokenKey::total];
        row.dominant = request.dominant ? request.dominant.str() : kNone;
        row.kind = kindOf(request.dominant.str());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RequestRow> filtered(const std::vector<RequestRow>& rows, std::string_view query,
                                 const std::optional<std::string>& typeFilter) {
    // The query is trimmed and lower-cased once; each candidate text is lower-cased per row. Token
    // counts are matched in their fmtTokens form, the same text the table shows.
    const std::string needle = Text::lowercased(trimmed(query));
    const auto holds = [&](std::string_view text) { return Text::lowercased(text).find(needle) != std::string::npos; };
    std::vector<RequestRow> kept;
    for (const RequestRow& row : rows) {
        // The type must equal the kind exactly, and it is tested before any text. An empty query
        // then keeps every row of that type, in the input order.
        if (typeFilter && *typeFilter != row.kind) continue;
        if (needle.empty() || holds(row.dominant) || holds(fmtTokens(row.input)) || holds(fmtTokens(row.total)))
            kept.push_back(row);
    }
    return kept;
}

std::vector<std::string> distinctKinds(const std::vector<RequestRow>& rows) {
    std::set<std::string> kinds;  // byte order: "—" (U+2014) after every ASCII letter
    for (const RequestRow& row : rows) kinds.insert(row.kind);
    return {kinds.begin(), kinds.end()};
}

int compare(RequestColumn column, const RequestRow& a, const RequestRow& b, const QCollator& collator) {
    switch (column) {
    // Time compares the date's epoch and the numeric columns compare as integers; only the
    // dominant label goes through the collator.
    case RequestColumn::time: return sign(a.time.epoch, b.time.epoch);
    case RequestColumn::input: return sign(a.input, b.input);
    case RequestColumn::cached: return sign(a.cached, b.cached);
    case RequestColumn::output: return sign(a.output, b.output);
    case RequestColumn::total: return sign(a.total, b.total);
    case RequestColumn::dominant:
        return collator.compare(QString::fromStdString(a.dominant), QString::fromStdString(b.dominant));
    }
    // Reached only for a value outside the enum, which makes the two rows compare equal.
    return 0;
}

}  // namespace RequestRules

// Going through setSession builds the rows and kinds in one place.
RequestTableModel::RequestTableModel(SessionRef session) { setSession(std::move(session)); }

void RequestTableModel::setSession(SessionRef session) {
    session_ = std::move(session);
    // Only the rows and the kinds are rebuilt; query_, typeFilter_ and sortOrder_ stay. The
    // session must hold a result, since it is dereferenced here.
    allRows_ = RequestRules::allRows(*session_);
    kinds_ = RequestRules::distinctKinds(allRows_);
}

std::vector<RequestRow> RequestTableModel::shownRows() const {
    std::vector<RequestRow> rows = RequestRules::filtered(allRows_, query_.toStdString(), typeFilter_);
    // One collator is built per call and serves every comparison of this sort.
    const QCollator collator = standardCollator();
    sortRows(rows, sortOrder_, [&](RequestColumn column, const RequestRow& a, const RequestRow& b) {
        return RequestRules::compare(column, a, b, collator);
    });
    return rows;
}

QString RequestTableModel::agentLine() const {
    // Any tool other than codex is named "Claude Code"; a missing model shows "?".
    const QString agent = session_->tool == ToolKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude Code");
    const QString model = session_->model ? DesignSystem::nameText(*session_->model) : QStringLiteral("?");
    return agent + QStringLiteral(" \u00b7 ") + model + QStringLiteral(" \u00b7 ") +
           DesignSystem::nameText(session_->project);
}

QString RequestTableModel::requestCount() const {
    // This counts the listed rows, so a session of 1,000 requests reads "400 requests".
    const auto count = int64_t(allRows_.size());
    return QStringLiteral("%1 %2")
        .arg(count)
        .arg(Text::forCount(count, QStringLiteral("request"), QStringLiteral("requests")));
}

QString RequestTableModel::shownCount(std::size_t shown) const {
    // The second figure is also the listed rows, not the session's full request count.
    return QStringLiteral("%1 of %2").arg(shown).arg(allRows_.size());
}

}  // namespace vt
