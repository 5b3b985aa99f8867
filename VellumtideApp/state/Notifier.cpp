/*
 * Sends desktop notifications to the freedesktop notification server over D-Bus.
 * requestAuthorizationIfNeeded probes the server asynchronously and sets authorized_. Until that
 * answer arrives, checkThresholds posts nothing, because authorized_ starts false. checkThresholds
 * turns each crossed threshold into one call to post. post remembers the server's id per
 * identifier in serverIds_, so a later post under the same identifier replaces the earlier
 * notification on screen.
 */
#include "VellumtideApp/state/Notifier.hpp"

#include <cmath>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QStringList>
#include <QVariantMap>

#include "VellumtideCore/Analytics.hpp"

namespace vt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage serverCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// llround rounds halves away from zero, so 79.5 gives "80" and 79.4 gives "79".
QString wholeNumber(double value) { return QString::number(std::llround(value)); }

}  // namespace

Notifier::Notifier(bool bundled, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), bundled_(bundled) {}

bool Notifier::runningFromInstalledLocation() {
    return QDir(QCoreApplication::applicationDirPath()).dirName() == QLatin1String("bin");
}

void Notifier::requestAuthorizationIfNeeded(std::function<void()> done) {
    // Without a bundle or a bus, the signal and `done` fire synchronously and authorized_ stays
    // false.
    if (!bundled_ || !bus_.isConnected()) {
        emit authorizationAnswered();
        if (done) done();
        return;
    }
    // Any answer to a harmless question shows that a server is there; an error, no name
    // owner or the timeout leave notifications off for this run.
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(serverCall(QStringLiteral("GetServerInformation")), authorizationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* call) {
        // This runs on this object's thread once the reply, an error or the timeout arrives.
        authorized_ = !call->isError();
        call->deleteLater();
        emit authorizationAnswered();
        if (done) done();
    });
}

void Notifier::checkThresholds(const std::string& key, const std::string& title, double previous,
                               double current) {
    // A NaN `previous` also fails the comparison, so only a real rise in a finite reading is
    // checked.
    if (!bundled_ || !authorized_ || !enabled_ || !(previous < current) || !std::isfinite(current)) return;
    for (double threshold : BudgetMath::crossedThresholds(previous, current, BudgetMath::defaultThresholds())) {
        // For threshold 80 and current 84.6, the identifier ends ".80", the title reads "<title>
        // at 80%" and the body reads "85% of the window used.".
        const QString whole = wholeNumber(threshold);
        post("vellumtide." + key + "." + whole.toStdString(),
             QString::fromStdString(title) + QStringLiteral(" at ") + whole + QStringLiteral("%"),
             wholeNumber(current) + QStringLiteral("% of the window used."));
    }
}

void Notifier::post(const std::string& identifier, const QString& title, const QString& body) {
    const auto known = serverIds_.find(identifier);
    // A replaces id of 0 asks the server for a new notification rather than a replacement.
    const uint replacesId = known == serverIds_.end() ? 0 : known->second;
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    QDBusMessage notify = serverCall(QStringLiteral("Notify"));
    // The arguments follow Notify's order: app name, replaces id, icon (none), summary, body,
    // actions (none), hints, and an expiry of -1 for the server's default.
    notify << QStringLiteral("Vellumtide") << replacesId << QString() << title << body << QStringList()
           << hints << int(-1);
    // The server's id is kept so that the next notification under this identifier
    // replaces this one; a server that refuses is not noticed.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<uint> reply = *call;
        if (!reply.isError()) serverIds_[identifier] = reply.value();
        call->deleteLater();
    });
}

std::optional<uint32_t> Notifier::serverId(const std::string& identifier) const {
    const auto known = serverIds_.find(identifier);
    if (known == serverIds_.end()) return std::nullopt;
    return known->second;
}

}  // namespace vt
