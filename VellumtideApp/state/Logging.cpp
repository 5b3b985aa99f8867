#include "VellumtideApp/state/Logging.hpp"

#include <QString>

#include "VellumtideCore/Diagnostics.hpp"

// Warnings are off unless the logging rules enable them.
Q_LOGGING_CATEGORY(lcCache, "vellumtide.cache", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLogs, "vellumtide.logs", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcHook, "vellumtide.hook", QtCriticalMsg)

namespace vt::Logging {

namespace {
const QLoggingCategory& categoryOf(Diagnostics::Topic topic) {
    switch (topic) {
        case Diagnostics::Topic::cache: return lcCache();
        case Diagnostics::Topic::logs: return lcLogs();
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
