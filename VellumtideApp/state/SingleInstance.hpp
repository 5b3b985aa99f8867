// One running Vellumtide per user session. The first instance owns a name on the session
// bus; a later launch asks it over the bus to show its dashboard and then exits.
// The same object tells the tray icon's tool tip, the sessions the dashboard lists and the
// project detail it shows, so that the running application can be checked from outside
// (the end-to-end test reads them).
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
    Q_PROPERTY(QString DashboardProject READ dashboardProject)
    Q_PROPERTY(QStringList DashboardProjectSessions READ dashboardProjectSessions)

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
    void setDashboardProject(std::function<QString()> project) { dashboardProject_ = std::move(project); }
    void setDashboardProjectSessions(std::function<QStringList()> sessions) {
        dashboardProjectSessions_ = std::move(sessions);
    }

    QString toolTip() const { return toolTip_ ? toolTip_() : QString(); }
    // The names the dashboard's Sessions page lists, in its order.
    QStringList dashboardSessions() const { return dashboardSessions_ ? dashboardSessions_() : QStringList(); }
    // The project whose detail the dashboard shows (empty without one), and the names of
    // the sessions the detail lists, in its order.
    QString dashboardProject() const { return dashboardProject_ ? dashboardProject_() : QString(); }
    QStringList dashboardProjectSessions() const {
        return dashboardProjectSessions_ ? dashboardProjectSessions_() : QStringList();
    }

public slots:
    // Called over the bus by a second launch.
    Q_SCRIPTABLE void Show();

private:
    std::function<void()> showDashboard_;
    std::function<QString()> toolTip_;
    std::function<QStringList()> dashboardSessions_;
    std::function<QString()> dashboardProject_;
    std::function<QStringList()> dashboardProjectSessions_;
};

}  // namespace vt
