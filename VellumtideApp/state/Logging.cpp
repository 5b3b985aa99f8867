/*
 * Forwards every note of the core library to one of three Qt logging categories chosen by its
 * topic, always at warning level, so that QT_LOGGING_RULES can silence each topic on its own.
 */
#include "VellumtideApp/state/Logging.hpp"

#include <QString>

#include "VellumtideCore/Diagnostics.hpp"

// Warnings and above are on unless the logging rules turn them off.
Q_LOGGING_CATEGORY(lcCache, "vellumtide.cache", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLogs, "vellumtide.logs", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHook, "vellumtide.hook", QtWarningMsg)

namespace vt::Logging {

namespace {
const QLoggingCategory& categoryOf(Diagnostics::Topic topic) {
    switch (topic) {
        case Diagnostics::Topic::cache: return lcCache();
        case Diagnostics::Topic::logs: return lcLogs();
        // The hook topic falls through to the final return, which also catches any value outside
        // the enumeration.
        case Diagnostics::Topic::hook: break;
    }
    return lcHook();
}
}  // namespace

void routeCoreDiagnostics() {
    Diagnostics::setHandler([](Diagnostics::Topic topic, std::string_view text) {
        qCWarning(categoryOf(topic)).noquote() << QString::fromUtf8(text.data(), qsizetype(text.size()));
    });
}

}  // namespace vt::Logging
