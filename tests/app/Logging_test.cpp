// The core's notes reach standard error through the application's logging categories,
// and only when the logging rules switch them on.
#include "VellumtideApp/state/Logging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VellumtideCore/Diagnostics.hpp"

using namespace vt;

namespace {

std::vector<std::pair<std::string, std::string>> captured;  // category, text

void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    captured.emplace_back(context.category ? context.category : "", text.toStdString());
}

struct Capturing {
    QtMessageHandler previous = qInstallMessageHandler(capture);
    Capturing() {
        captured.clear();
        Logging::routeCoreDiagnostics();
    }
    ~Capturing() {
        Diagnostics::setHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
    }
};

}  // namespace

TEST(Logging, QuietUnlessTheRulesSwitchItOn) {
    Capturing capturing;
    Diagnostics::report(Diagnostics::Topic::cache, "parse cache not opened: /x: disk I/O error");
    EXPECT_TRUE(captured.empty());

    QLoggingCategory::setFilterRules(QStringLiteral("vellumtide.*.warning=true"));
    Diagnostics::report(Diagnostics::Topic::cache, "parse cache not opened: /x: disk I/O error");
    Diagnostics::report(Diagnostics::Topic::logs, "session log skipped: /y.jsonl: out of memory");
    Diagnostics::report(Diagnostics::Topic::hook, "status-line script not written: /z: read-only");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"vellumtide.cache", "parse cache not opened: /x: disk I/O error"},
        {"vellumtide.logs", "session log skipped: /y.jsonl: out of memory"},
        {"vellumtide.hook", "status-line script not written: /z: read-only"},
    };
    EXPECT_EQ(captured, expected);
}
