// What every window test runs under: a widgets application, one time zone (UTC) and one
// locale (US English) for every date and number text, and no animations. A test program
// registers it once with `::testing::AddGlobalTestEnvironment`.
#pragma once

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <QLocale>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "app/WidgetsApp.hpp"

namespace vt::test {

class WindowTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        widgetsApp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DesignSystem::setAnimationsEnabled(false);
    }
};

}  // namespace vt::test
