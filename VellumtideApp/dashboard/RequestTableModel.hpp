// What the request table of the session sheet lists, without any widget: the session's
// newest 400 requests as rows, newest first, their request types, the filter bar (a
// text and a type) and the sort order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCollator>
#include <QString>

#include "VellumtideApp/dashboard/SortOrder.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

// One request of the table.
struct RequestRow {
    int id = 0;  // its place among the listed requests, 0 for the newest
    Date time;   // the distant past when the request has no time stamp
    bool hasTime = false;
    int64_t input = 0;
    int64_t cached = 0;
    int64_t output = 0;
    int64_t total = 0;
    std::string dominant;  // its largest context addition, "—" when none
    std::string kind;      // the request type: the first part of `dominant`
    bool operator==(const RequestRow&) const = default;
};

// The table's columns, in order.
enum class RequestColumn { time, input, cached, output, total, dominant };

namespace RequestRules {

// The table never lists more than the newest this many requests.
inline constexpr std::size_t kListedRequests = 400;

// The request type of a dominant label: its first piece between middle dots, without
// the spaces and tabs around it ("Shell · Git · …" gives "Shell"); "—" for none.
std::string kindOf(std::string_view dominant);
// The newest requests, newest first.
std::vector<RequestRow> allRows(const SessionResult& session);
// The rows of the type (any with none) whose dominant label, or the short text of their
// input or total tokens, holds the query (trimmed and lower-cased), in the given order.
std::vector<RequestRow> filtered(const std::vector<RequestRow>& rows, std::string_view query,
                                 const std::optional<std::string>& typeFilter);
// The distinct types of the rows in plain text order ("—" after the letters).
std::vector<std::string> distinctKinds(const std::vector<RequestRow>& rows);
int compare(RequestColumn column, const RequestRow& a, const RequestRow& b, const QCollator& collator);

}  // namespace RequestRules

// The table's state for one sheet: which session it lists and how. A newer result of
// the same session replaces the rows and keeps the filter and the order.
class RequestTableModel {
public:
    explicit RequestTableModel(SessionRef session);

    const SessionResult& session() const { return *session_; }
    void setSession(SessionRef session);

    const std::vector<RequestRow>& allRows() const { return allRows_; }
    const std::vector<std::string>& distinctKinds() const { return kinds_; }
    // The rows that pass the filter bar, in the sort order.
    std::vector<RequestRow> shownRows() const;

    const QString& query() const { return query_; }
    void setQuery(QString query) { query_ = std::move(query); }
    const std::optional<std::string>& typeFilter() const { return typeFilter_; }
    void setTypeFilter(std::optional<std::string> type) { typeFilter_ = std::move(type); }
    const SortOrder<RequestColumn>& sortOrder() const { return sortOrder_; }
    void clickColumn(RequestColumn column) { sortOrder_ = afterClick(sortOrder_, column); }

    // The texts around the table.
    QString agentLine() const;      // "Codex · gpt-5 · vellumtide"
    QString requestCount() const;   // "400 requests"
    // "12 of 400": the rows shown of the rows listed.
    QString shownCount(std::size_t shown) const;

private:
    SessionRef session_;
    std::vector<RequestRow> allRows_;
    std::vector<std::string> kinds_;
    QString query_;
    std::optional<std::string> typeFilter_;
    SortOrder<RequestColumn> sortOrder_ = {{RequestColumn::time, false}};
};

}  // namespace vt
