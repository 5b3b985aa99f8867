// The process entry: one instance per user session, living in the system tray.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include "VellumtideApp/AppShell.hpp"
#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/state/Logging.hpp"
#include "VellumtideApp/state/SingleInstance.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "VellumtideApp/tray/TrayIcon.hpp"
#include "VellumtideCore/AllocatorPolicy.hpp"

namespace {

int signalPipe[2] = {-1, -1};

// SIGTERM (a session ending) and SIGINT end the event loop, so that the threads and
// stores shut down in order instead of the process dying mid-write.
void quitOnTerminationSignals(QApplication& app) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(signalPipe[0], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QApplication::quit);
}

}  // namespace

int main(int argc, char** argv) {
    // A long-running process that reads large logs now and then: the memory freed after one
    // goes back to the system. AllocatorPolicy says what that costs.
    vt::AllocatorPolicy::keepLittleFreeMemory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QApplication::setApplicationVersion(QStringLiteral(VT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vellumtide"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vellumtide"), vt::TrayIcon::applicationIcon()));
    // Closing the last window leaves the application in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop's style, with controls and selections that stand out in light and dark.
    QApplication::setStyle(new vt::ContrastStyle);

    // A second launch brings the running instance's dashboard forward and leaves.
    if (vt::SingleInstance::askRunningInstanceToShow()) return 0;
    vt::SingleInstance instance;
    if (!instance.registerOn() && vt::SingleInstance::askRunningInstanceToShow()) return 0;

    quitOnTerminationSignals(app);
    vt::Logging::routeCoreDiagnostics();
    vt::AppShell shell(vt::AppShell::defaultEnvironment(), vt::UpdaterViewModel::shared(), &instance);
    return app.exec();
}
