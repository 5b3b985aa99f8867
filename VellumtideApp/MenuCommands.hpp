// The application's own menu commands, in menu order: Rescan Now, Focus Session Search,
// the four dashboard pages and What's New. "Rescan Now" goes to the application state;
// the others go to the dashboard through the router and do nothing until it is set.
#pragma once

#include <QAction>
#include <QList>

#include "VellumtideApp/dashboard/DashboardCommandRouter.hpp"

namespace vt::MenuCommands {

// Starts a full rescan of the application state, when one exists.
void rescanNow();

// The commands as actions owned by `parent`; separators stand between the groups.
QList<QAction*> create(QObject* parent, DashboardCommandRouter& router = DashboardCommandRouter::shared());

}  // namespace vt::MenuCommands
