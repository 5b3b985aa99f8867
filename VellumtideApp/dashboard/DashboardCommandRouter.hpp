// How the menu commands reach the dashboard: callbacks that the dashboard installs when
// its window is first shown. Until then they are empty and the commands do nothing.
#pragma once

#include <functional>
#include <string>

namespace vt {

struct DashboardCommandRouter {
    // Shows the Sessions page and focuses its search field.
    std::function<void()> onFocusSearch;
    // Shows the What's New sheet over the dashboard.
    std::function<void()> onShowWhatsNew;
    // Shows the page named "Overview", "Sessions", "Projects" or "Insights".
    std::function<void(const std::string&)> onSelectSectionName;

    // The one router of the process, made on first use.
    static DashboardCommandRouter& shared() {
        static DashboardCommandRouter router;
        return router;
    }
};

}  // namespace vt
