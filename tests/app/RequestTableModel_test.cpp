// The request table's rules: the newest 400 requests, their types, the filter bar and the
// order, and what a newer result of the session keeps.
#include "VellumtideApp/dashboard/RequestTableModel.hpp"

#include <gtest/gtest.h>

#include <QLocale>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "app/DashboardFixture.hpp"
#include "app/QtApp.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Sets the default locale to US English once, before any test runs, so the texts the model builds
// from numbers ("12.3k", "400 of 400") compare against fixed strings.
class FixedLocale : public ::testing::Environment {
public:
    void SetUp() override {
        qtApp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};
// googletest takes ownership of the environment; the pointer is kept only so registration happens
// during static initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new FixedLocale);

// Wraps a session in the shared, read-only SessionRef that the model and the rules take.
SessionRef held(SessionResult session) { return std::make_shared<const SessionResult>(std::move(session)); }

// Reduces rows to their totals, so each expectation states an order as a plain list of numbers.
std::vector<int64_t> totals(const std::vector<RequestRow>& rows) {
    std::vector<int64_t> values;
    for (const RequestRow& row : rows) values.push_back(row.total);
    return values;
}

TEST(RequestRules, KindIsTheFirstPieceOfTheDominantLabel) {
    const std::pair<std::string, std::string> cases[] = {
        {"Shell \u00b7 Git \u00b7 git status", "Shell"},
        {"\u00b7 Git \u00b7 push", "Git"},
        {"tool:read_file", "tool:read_file"},
        {"  \tpadded\t ", "padded"},
        {"line\n", "line\n"},  // line breaks are not trimmed
        {" \u00b7 Git", ""},   // the first piece is blank: nothing is left of it
        {"\u00b7\u00b7", "\u2014"},
        {"", "\u2014"},
    };
    // The input is streamed after each check, so a failure names the case it came from.
    for (const auto& [dominant, kind] : cases) EXPECT_EQ(RequestRules::kindOf(dominant), kind) << dominant;
}

TEST(RequestRules, NewestFourHundredFirst) {
    std::vector<Request> requests;
    // Request i has total i; odd requests carry a label and even ones none, so neighbouring rows
    // alternate between "Shell" and the dash.
    for (int i = 0; i < 1000; ++i) requests.push_back({kNow + i, i, i % 2 ? "Shell \u00b7 Git" : nullptr});
    // Only the newest request, 999, loses its time stamp.
    requests[999].at.reset();
    const SessionRef long_ = held(session("/long", ToolKind::codex, "p", requests, "gpt-5"));
    RequestTableModel model(long_);

    const auto& rows = model.allRows();
    // Only the newest 400 of the 1000 are kept: requests 999 down to 600.
    ASSERT_EQ(rows.size(), 400u);
    EXPECT_EQ(rows.front().id, 0);
    EXPECT_EQ(rows.front().total, 999) << "the newest request, the last of the log, comes first";
    EXPECT_FALSE(rows.front().hasTime);
    EXPECT_EQ(rows.front().time, kDistantPast);
    EXPECT_EQ(rows.front().dominant, "Shell \u00b7 Git");
    // rows[1] is request 998, which is even and so has no label; both its label and its kind fall
    // back to the dash.
    EXPECT_EQ(rows[1].dominant, "\u2014");
    EXPECT_EQ(rows[1].kind, "\u2014");
    EXPECT_EQ(rows.back().total, 600);
    EXPECT_EQ(model.requestCount(), QStringLiteral("400 requests"));
    EXPECT_EQ(model.shownCount(model.shownRows().size()), QStringLiteral("400 of 400"));
    // Row 0 is a Shell request and row 1 has the dash, and the kinds come back in that order.
    EXPECT_EQ(model.distinctKinds(), (std::vector<std::string>{"Shell", "\u2014"}));
    EXPECT_EQ(model.agentLine(), QStringLiteral("Codex \u00b7 gpt-5 \u00b7 p"));

    // Time descending: the request without a time stamp sorts as the distant past.
    const std::vector<RequestRow> shown = model.shownRows();
    // Request 998 has the latest real time. Request 999 has no time, sorts as the distant past and
    // so ends up last.
    EXPECT_EQ(shown.front().total, 998);
    EXPECT_EQ(shown.back().total, 999);
}

TEST(RequestRules, FilterTextAndTypeCombine) {
    const SessionRef s = held(session("/s", ToolKind::claudeCode, "p",
                                      {{kNow, 12'340, "Shell \u00b7 Git"},
                                       {kNow + 1, 999, "tool:Bash"},
                                       {kNow + 2, 2'000'000, "user messages"},
                                       {kNow + 3, 50, "Shell \u00b7 Task"},
                                       {kNow + 4, 5'000, "mcp:kafka/produce"}}));
    const std::vector<RequestRow> rows = RequestRules::allRows(*s);
    const auto kept = [&](std::string_view query, std::optional<std::string> type) {
        return totals(RequestRules::filtered(rows, query, type));
    };
    // With no type filter, a query of only whitespace keeps every row in allRows order.
    EXPECT_EQ(kept(" \t ", std::nullopt), totals(rows)) << "only spaces filter nothing";
    // The input shows as 9.9K for 12,340 tokens (80 %), the total as 12.3K.
    EXPECT_EQ(kept("12.3k", std::nullopt), (std::vector<int64_t>{12'340}));
    // Traced: 5,000 shows as 5K, 50 matches through the k in "Task", and 12,340 shows as 12.3K.
    // 999, 2,000,000 and "tool:Bash" contain no k. The survivors come back newest first.
    EXPECT_EQ(kept("k", std::nullopt), (std::vector<int64_t>{5'000, 50, 12'340}))
        << "a K suffix, or a k in the label";
    EXPECT_EQ(kept("SHELL", std::nullopt), (std::vector<int64_t>{50, 12'340}));
    EXPECT_EQ(kept("k", std::string("Shell")), (std::vector<int64_t>{50, 12'340}));
    EXPECT_EQ(kept("", std::string("Shell")), (std::vector<int64_t>{50, 12'340}));
    // The text query ignores case, but the type filter does not.
    EXPECT_EQ(kept("", std::string("shell")), (std::vector<int64_t>{})) << "the type matches exactly";
}

TEST(RequestRules, NewerResultKeepsFilterAndOrder) {
    RequestTableModel model(held(session("/s", ToolKind::codex, "p", {{kNow, 10, "Shell \u00b7 Git"}, {kNow + 1, 20}})));
    model.setQuery(QStringLiteral("git"));
    model.setTypeFilter("Shell");
    model.clickColumn(RequestColumn::total);
    // Only the row totalling 10 passes both filters, because the row totalling 20 has no label.
    EXPECT_EQ(totals(model.shownRows()), (std::vector<int64_t>{10}));

    // A newer result for the same path adds a row totalling 5 that matches, while the query, the
    // type and the clicked order carry over.
    model.setSession(held(session("/s", ToolKind::codex, "p",
                                  {{kNow, 10, "Shell \u00b7 Git"}, {kNow + 1, 20}, {kNow + 2, 5, "Shell \u00b7 Git"}})));
    EXPECT_EQ(model.query(), QStringLiteral("git"));
    EXPECT_EQ(totals(model.shownRows()), (std::vector<int64_t>{5, 10})) << "total ascending after the click";

    // The Shell type filter is still set after this result, even though the session no longer has
    // that kind.
    model.setSession(held(session("/s", ToolKind::codex, "p", {{kNow, 10, "tool:read"}})));
    EXPECT_TRUE(model.shownRows().empty()) << "a type the session no longer has leaves the table empty";
    model.setTypeFilter(std::nullopt);
    model.setQuery({});
    EXPECT_EQ(model.shownRows().size(), 1u);
    EXPECT_EQ(model.requestCount(), QStringLiteral("1 request"));

    // This session has no requests, and no model is given, which shows as "?" in the agent line.
    RequestTableModel none(held(session("/empty", ToolKind::codex, "p", {})));
    EXPECT_EQ(none.shownCount(none.shownRows().size()), QStringLiteral("0 of 0"));
    EXPECT_EQ(none.requestCount(), QStringLiteral("0 requests"));
    EXPECT_TRUE(none.distinctKinds().empty());
    EXPECT_EQ(none.agentLine(), QStringLiteral("Codex \u00b7 ? \u00b7 p"));
}

}  // namespace
