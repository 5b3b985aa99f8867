// The application's diagnostics: warnings on standard error (which the desktop's journal
// keeps) about failures that are otherwise absorbed: a cache or usage history that could
// not be opened or written, or was damaged and set aside; a log that was skipped; a hook
// script that could not be written. On by default; QT_LOGGING_RULES switches them off,
// e.g. QT_LOGGING_RULES="vellumtide.*.warning=false".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCache)
Q_DECLARE_LOGGING_CATEGORY(lcLogs)
Q_DECLARE_LOGGING_CATEGORY(lcHook)

namespace vt::Logging {

// Passes the core library's notes to the categories above.
void routeCoreDiagnostics();

}  // namespace vt::Logging
