// The Qt application object the app tests need, and a way to let queued work run.
#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace vt::test {

// One QCoreApplication for the whole test program, made on first use (on the main thread).
// A test program that made a QGuiApplication or QApplication of its own gets that one.
inline QCoreApplication& qtApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "vellumtide-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds. The limit only keeps a broken test from
// hanging; it is far above what any step takes. Returns whether `done` held.
inline bool processEventsUntil(const std::function<bool()>& done, int limitMs = 20000) {
    qtApp();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Lets every event already queued run once.
inline void drainEvents() {
    qtApp();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace vt::test
