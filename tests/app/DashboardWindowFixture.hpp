// The dashboard window over an application state with a fake engine, for the tests of
// the window and its pages: derivations run at once, the clock stands at `kNow`, and the
// save dialog answers as the test says.
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTest>

#include "VellumtideApp/MenuCommands.hpp"
#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/DashboardFixture.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "app/WidgetsApp.hpp"

namespace vt::test {

class DashboardWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.now = Date{kNow};
        fixture.start(history());
    }

    // The usage history the state starts with; none: an empty one.
    virtual std::unique_ptr<SnapshotStore> history() { return nullptr; }

    // The window with its menu bar, shown and active.
    DashboardView& open() {
        DashboardEnvironment environment;
        environment.runner = runAtOnce();
        environment.projectRunner = runAtOnce();
        environment.clock = [] { return Date{kNow}; };
        environment.prices = &fixture.defaults;
        environment.dialogs = &dialogs;
        window.emplace(*fixture.state, updater, std::move(environment), router);
        window->menuBar()->addMenu(QStringLiteral("View"))->addActions(MenuCommands::create(&*window, router));
        window->resize(1120, 720);
        window->show();
        QApplication::setActiveWindow(&*window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&*window));
        drainEvents();
        return *window;
    }

    void publish(const Engine::Snapshot& snapshot) {
        if (fixture.engine->waiting.empty()) fixture.state->refresh();
        fixture.publish(snapshot);
        drainEvents();
    }

    template <typename T = QWidget>
    T* child(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool shows(const char* name) {
        const QWidget* widget = child(name);
        return widget && widget->isVisibleTo(&*window);
    }

    StateFixture fixture;
    UpdaterViewModel updater{false, {}, false};
    DashboardCommandRouter router;
    FakeFileDialogs dialogs;
    std::optional<DashboardView> window;
};

}  // namespace vt::test
