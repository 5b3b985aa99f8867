// The menu commands reach the dashboard through the router, and only once it is set.
#include "VellumtideApp/MenuCommands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VellumtideApp/state/AppState.hpp"
#include "app/WidgetsApp.hpp"

using namespace vt;

namespace {

class MenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::widgetsApp();
        // The router is handed over here, and the later tests set its callbacks after the actions
        // already exist.
        actions_ = MenuCommands::create(&owner_, router_);
    }
    QAction* titled(const QString& title) const {
        for (QAction* action : actions_) {
            if (action->text() == title) return action;
        }
        // Records a failure and yields null when no action has that title.
        ADD_FAILURE() << "no command " << title.toStdString();
        return nullptr;
    }

    QObject owner_;
    DashboardCommandRouter router_;
    QList<QAction*> actions_;
};

TEST_F(MenuCommandsTest, TitlesShortcutsAndOrder) {
    struct Item {
        // An empty title marks a separator, which has no shortcut either.
        const char* title;  // empty: a separator
        const char* shortcut;
    } expected[] = {
        {"Rescan Now", "Ctrl+R"}, {"Focus Session Search", "Ctrl+F"}, {"", ""},
        {"Overview", "Ctrl+1"},   {"Sessions", "Ctrl+2"},             {"Projects", "Ctrl+3"},
        {"Insights", "Ctrl+4"},   {"", ""},                           {"What's New in Vellumtide\u2026", ""},
    };
    // Asserted first, so the indexing below stays in range.
    ASSERT_EQ(actions_.size(), static_cast<qsizetype>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        QAction* action = actions_[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->isSeparator(), *expected[i].title == '\0') << i;
        EXPECT_EQ(action->text().toStdString(), expected[i].title) << i;
        // PortableText writes the modifier as "Ctrl" on every platform.
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText).toStdString(), expected[i].shortcut) << i;
    }
}

TEST_F(MenuCommandsTest, CommandsDoNothingUntilTheDashboardSetsTheRouter) {
    // With no shared app state and no router callbacks set, triggering every action must do
    // nothing and must not fail.
    ASSERT_EQ(AppState::sharedForCommands(), nullptr);
    for (QAction* action : actions_) action->trigger();  // nothing to reach, nothing happens

    std::vector<std::string> calls;
    router_.onFocusSearch = [&] { calls.push_back("search"); };
    router_.onShowWhatsNew = [&] { calls.push_back("what's new"); };
    router_.onSelectSectionName = [&](const std::string& name) { calls.push_back(name); };
    // Triggered out of menu order, so each action is shown to send its own section name rather
    // than following a position.
    for (const char* title : {"Insights", "Overview", "Focus Session Search", "Sessions", "Projects"}) {
        titled(title)->trigger();
    }
    titled("What's New in Vellumtide\u2026")->trigger();
    // Section commands pass their titles as names; the search and What's New commands call their
    // own callbacks.
    EXPECT_EQ(calls, (std::vector<std::string>{"Insights", "Overview", "search", "Sessions", "Projects",
                                               "what's new"}));
}

}  // namespace
