/*
 * Keeps one instance per session on the session bus. A later launch calls
 * askRunningInstanceToShow. The first instance calls registerOn, which claims the name and exports
 * this object's scriptable slots and properties. Show then runs the dashboard callback, or nothing
 * before one is set.
 */
#include "VellumtideApp/state/SingleInstance.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace vt {

namespace {
constexpr int kAnswerTimeoutMs = 3000;
}

bool SingleInstance::askRunningInstanceToShow(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Show"));
    // A launch must not wake a stale activation file: only a running instance counts.
    call.setAutoStartService(false);
    // Only a real reply counts; an error, no owner or the 3-second timeout returns false.
    return bus.call(call, QDBus::Block, kAnswerTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::registerOn(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    // The copy lets the non-const registration calls run on the shared connection.
    QDBusConnection connection(bus);
    if (!connection.registerService(serviceName)) return false;
    return connection.registerObject(objectPath, this,
                                     QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
}

void SingleInstance::Show() {
    if (showDashboard_) showDashboard_();
}

}  // namespace vt
