// The process entry: one instance per user session, living in the system tray.
#include <QApplication>
#include <QIcon>

#include "VellumtideApp/AppShell.hpp"
#include "VellumtideApp/SingleInstance.hpp"
#include "VellumtideApp/TrayIcon.hpp"
#include "VellumtideApp/Updater.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QApplication::setApplicationVersion(QStringLiteral(VT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vellumtide"));
    QApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral("vellumtide"), vt::TrayIcon::icon("gauge.with.dots.needle.67percent", "")));
    // Closing the last window leaves the application in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch brings the running instance's dashboard forward and leaves.
    if (vt::SingleInstance::askRunningInstanceToShow()) return 0;
    vt::SingleInstance instance;
    if (!instance.registerOn() && vt::SingleInstance::askRunningInstanceToShow()) return 0;

    vt::AppShell shell(vt::AppShell::defaultEnvironment(), vt::UpdaterViewModel::shared(), &instance);
    return app.exec();
}
