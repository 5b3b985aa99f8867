// A QApplication for tests that paint or show widgets. It is made on first use and
// never destroyed: tearing a GUI application down among the static objects at exit
// crashes inside Qt once windows have been shown.
#pragma once

#include <QApplication>

namespace vt::test {

inline QApplication& widgetsApp() {
    static int argc = 1;
    static char name[] = "vellumtide-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace vt::test
