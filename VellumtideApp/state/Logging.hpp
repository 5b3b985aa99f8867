// The application's diagnostics: short notes on standard error about failures that are
// otherwise absorbed (a cache that could not be opened, a log that was skipped, a hook
// script that could not be written). Quiet by default; QT_LOGGING_RULES switches them
// on, e.g. QT_LOGGING_RULES="vellumtide.*.warning=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCache)
Q_DECLARE_LOGGING_CATEGORY(lcLogs)
Q_DECLARE_LOGGING_CATEGORY(lcHook)

namespace vt::Logging {

// Passes the core library's notes to the categories above.
void routeCoreDiagnostics();

}  // namespace vt::Logging
