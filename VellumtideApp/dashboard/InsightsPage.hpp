// The dashboard's Insights page: the findings of the insight rules for the sessions in
// scope, one card each with its icon and colour, headline figure, title, what was seen
// and what to change, and a button that lists its sessions on the Sessions page.
#pragma once

#include <cstddef>
#include <string_view>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/dashboard/DashboardPage.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideCore/Insights.hpp"

class QVBoxLayout;

namespace vt {

// How an insight looks, wherever it is shown.
namespace InsightLook {
// The symbol of its kind, chosen by its id; "lightbulb.fill" for an unknown one.
std::string_view icon(const Insight& insight);
// Orange for a warning, yellow for a notice, blue otherwise.
Color color(const Insight& insight);
// "Show 1 session", "Show 3 sessions".
QString showSessionsText(std::size_t sessions);
}  // namespace InsightLook

class InsightsPage : public DashboardPage {
    Q_OBJECT

public:
    explicit InsightsPage(DashboardModel& model, QWidget* parent = nullptr);

    void render(const DashboardDerived& derived) override;

    // Lists the insight's sessions alone on the Sessions page, with no search text.
    static void showSessions(DashboardModel& model, const Insight& insight);

private:
    QWidget* card(const Insight& insight);

    DashboardModel& model_;
    QWidget* nothingToFix_;
    QVBoxLayout* cards_;
};

}  // namespace vt
