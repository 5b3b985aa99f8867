// One running Vellumtide per user session. The first instance owns a name on the session
// bus; a later launch asks it over the bus to show its dashboard and then exits.
// The same object tells the tray icon's tool tip and the sessions the dashboard lists, so
// that the running application can be checked from outside (the end-to-end test reads them).
#pragma once

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vt {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vellumtide.Vellumtide")
    Q_PROPERTY(QString ToolTip READ toolTip)
    Q_PROPERTY(QStringList DashboardSessions READ dashboardSessions)

public:
    static inline const QString serviceName = QStringLiteral("org.vellumtide.Vellumtide");
    static inline const QString objectPath = QStringLiteral("/org/vellumtide/Vellumtide");

    // Asks a running instance to show its dashboard; true when one answered.
    static bool askRunningInstanceToShow(const QDBusConnection& bus = QDBusConnection::sessionBus());

    using QObject::QObject;

    // Takes the bus name; false when another instance holds it (or there is no bus).
    bool registerOn(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // What a call over the bus shows and reads; set once the windows exist.
    void setShowDashboard(std::function<void()> show) { showDashboard_ = std::move(show); }
    void setToolTip(std::function<QString()> toolTip) { toolTip_ = std::move(toolTip); }
    void setDashboardSessions(std::function<QStringList()> sessions) { dashboardSessions_ = std::move(sessions); }

    QString toolTip() const { return toolTip_ ? toolTip_() : QString(); }
    // The names the dashboard's Sessions page lists, in its order.
    QStringList dashboardSessions() const { return dashboardSessions_ ? dashboardSessions_() : QStringList(); }

public slots:
    // Called over the bus by a second launch.
    Q_SCRIPTABLE void Show();

private:
    std::function<void()> showDashboard_;
    std::function<QString()> toolTip_;
    std::function<QStringList()> dashboardSessions_;
};

}  // namespace vt
