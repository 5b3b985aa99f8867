// The dashboard window over an application state: what the page area shows in each
// state, the sidebar, the menu shortcuts, the search told on the pages it narrows,
// header clicks on the sessions table, the session sheet with its request table, and a
// selection that outlives a new derivation.
#include "VellumtideApp/dashboard/DashboardView.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <fstream>
#include <numeric>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include "VellumtideApp/MenuCommands.hpp"
#include "VellumtideApp/dashboard/InsightsPage.hpp"
#include "VellumtideApp/dashboard/ProjectsPage.hpp"
#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/dashboard/SessionsPage.hpp"
#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/DashboardWindowFixture.hpp"
#include "app/NamesAsWritten.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"
#include "core/EngineFixtures.hpp"
#include "core/FullDisk.hpp"
#include "core/PlainUser.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// One zone and one locale for every date text below.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Five sessions of the current cycle, with their tokens: a 3000, b 9000, c 4000, e 1000
// (the last one a guardian's review), and one undated session u (500) that only the
// all-time scope holds.
std::vector<SessionResult> sessions() {
    SessionResult review = session("/logs/e.jsonl", ToolKind::codex, "vellumtide", {{kNow - 4 * kHour, 1000}},
                                   "codex-auto-review");
    review.source.isGuardian = true;
    return {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 3 * kHour, 1000}, {kNow - 2 * kHour, 2000}},
                "gpt-5", "Fix the tray icon"),
        session("/logs/b.jsonl", ToolKind::codex, "harbor", {{kNow - 5 * kHour, 9000}}, "gpt-5", "Chart flicker"),
        session("/logs/c.jsonl", ToolKind::claudeCode, "atlas", {{kNow - 1 * kHour, 4000}}, "claude-sonnet-4",
                "Tray menu order"),
        review,
        session("/logs/u.jsonl", ToolKind::claudeCode, "zeta", {{std::nullopt, 500}}, std::nullopt, "Undated"),
    };
}

// The window, with what the tests below ask of its Sessions page.
class DashboardWindow : public DashboardWindowTest {
protected:
    SessionsPage& sessionsPage() { return static_cast<SessionsPage&>(window->page(DashboardSection::sessions)); }
    std::vector<std::string> listed() {
        std::vector<std::string> paths;
        for (const SessionRow& row : sessionsPage().rows()) paths.push_back(row.id);
        return paths;
    }
    void clickHeader(SessionColumn column) {
        QHeaderView* header = sessionsPage().table()->horizontalHeader();
        const int section = int(column);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    }
    QString pageFigures(DashboardSection section);
    void clickRow(const std::string& path) {
        QTableView* table = sessionsPage().table();
        const auto& rows = sessionsPage().rows();
        const auto place =
            std::find_if(rows.begin(), rows.end(), [&](const SessionRow& row) { return row.id == path; });
        ASSERT_NE(place, rows.end()) << path;
        const QRect cell = table->visualRect(table->model()->index(int(place - rows.begin()), 2));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        drainEvents();
    }
};

TEST_F(DashboardWindow, LoadingEmptyStatesAndThePage) {
    DashboardEnvironment held;
    Held derivations;
    held.runner = derivations.runner();
    held.prices = &fixture.defaults;
    {
        DashboardView loading(*fixture.state, updater, std::move(held), router);
        loading.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&loading));
        EXPECT_TRUE(loading.findChild<QWidget*>(QStringLiteral("loading"))->isVisibleTo(&loading));
        EXPECT_FALSE(loading.findChild<QToolBar*>(QStringLiteral("toolbar"))->isVisibleTo(&loading));
    }

    // Until the first scan publishes, the window is loading, not empty (the popover says
    // it is scanning meanwhile).
    open();
    EXPECT_TRUE(shows("loading"));
    EXPECT_FALSE(shows("emptyState"));
    publish(dashboardSnapshot({}));
    EXPECT_TRUE(shows("emptyState"));
    EXPECT_EQ(child<ElidedLabel>("emptyTitle")->text(), QStringLiteral("Nothing scanned yet"));
    EXPECT_TRUE(shows("emptyRescan"));
    EXPECT_FALSE(shows("toolbar"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vellumtide"));

    // Sessions, but none of the chosen tool in the scope.
    fixture.state->setToolFilter(ToolKind::claudeCode);
    publish(dashboardSnapshot({sessions()[0]}));
    EXPECT_EQ(child<ElidedLabel>("emptyTitle")->text(), QStringLiteral("No usage in this scope"));
    EXPECT_FALSE(shows("emptyRescan"));
    EXPECT_FALSE(shows("toolbar"));

    fixture.state->setToolFilter(std::nullopt);
    drainEvents();
    EXPECT_FALSE(shows("emptyState"));
    EXPECT_TRUE(shows("toolbar"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vellumtide \u2014 Cycle of Jun 13"));
    EXPECT_EQ(child<SegmentedControl>("toolPicker")->currentIndex(), 0);
    child<SegmentedControl>("toolPicker")->segment(1)->click();
    EXPECT_EQ(fixture.state->toolFilter(), ToolKind::codex) << "the picker writes the shared filter";
}

TEST_F(DashboardWindow, TheFirstFiguresShowLaidOut) {
    DashboardEnvironment environment;
    Held derivations;
    environment.runner = derivations.runner();
    environment.prices = &fixture.defaults;
    environment.clock = [] { return Date{kNow}; };
    window.emplace(*fixture.state, updater, std::move(environment), router);
    window->resize(1120, 720);
    publish(dashboardSnapshot(sessions()));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window));
    drainEvents();
    EXPECT_TRUE(shows("loading"));

    // What the page shows the moment the figures come, before any further event: the
    // hero total whole, not cut to "1…" by a layout that has not caught up yet.
    QString heroShown, heroText;
    QObject::connect(&window->model(), &DashboardModel::derivedChanged, &*window, [&] {
        heroShown = child<ElidedLabel>("heroTotal")->shownText();
        heroText = child<ElidedLabel>("heroTotal")->text();
    });
    derivations.finish(derivations.started() - 1);
    drainEvents();
    EXPECT_FALSE(heroText.isEmpty());
    EXPECT_EQ(heroShown, heroText);
}

TEST_F(DashboardWindow, NamesOverSeveralLinesShowOnOne) {
    open();
    publish(dashboardSnapshot({session("/logs/m.jsonl", ToolKind::codex, "vellumtide", {{kNow - kHour, 1000}}, "gpt-5",
                                       "Fix the tray icon\n\nIt draws  its digits too small")}));
    window->model().setSection(DashboardSection::sessions);
    drainEvents();
    const QAbstractItemModel* table = sessionsPage().table()->model();
    const QString oneLine = QStringLiteral("Fix the tray icon It draws its digits too small");
    EXPECT_EQ(table->index(0, int(SessionColumn::session)).data().toString(), oneLine);

    window->model().setSelectedID("/logs/m.jsonl");
    SessionDetailSheet* sheet = window->sessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), oneLine);
    const auto* name = sheet->findChild<ElidedLabel*>(QStringLiteral("sessionName"));
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->shownText().contains(QLatin1Char('\n')));
    EXPECT_EQ(name->sizeHint().height(), name->fontMetrics().height() + 1) << "one line high";
}

TEST_F(DashboardWindow, SidebarFollowsTheScopeAndTheFigures) {
    open();
    auto data = std::make_shared<Engine::Snapshot::Data>();
    data->sessions = sessions();
    data->aggregates = Aggregates(data->sessions, 5, kReset);
    data->generatedAt = Date{kNow};
    data->malformedLines = 2;
    publish(Engine::Snapshot(data));

    EXPECT_TRUE(shows("errorLine"));
    EXPECT_FALSE(shows("historyNotice"));
    EXPECT_EQ(child<ElidedLabel>("version")->text(), QStringLiteral("Vellumtide 1.6.0"));
    EXPECT_TRUE(shows("cycle"));
    EXPECT_EQ(child<QComboBox>("cycle")->currentData().toString().toStdString(),
              Aggregates::cycleKey(kReset - Aggregates::cycleLength));
    child<QCheckBox>("allTime")->click();
    EXPECT_FALSE(shows("cycle")) << "no cycle menu under All time";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vellumtide \u2014 All time"));
    child<SegmentedControl>("range")->segment(0)->click();
    EXPECT_EQ(window->model().selectedCycle(), "today");
    EXPECT_TRUE(window->model().allTime());
}

// A usage history that could not be read was started anew at the start: the sidebar
// tells it above the version line, wrapped within the sidebar, with where the old file
// is kept. A history the disk then has no room for is told under it, in SQLite's words,
// for as long as its writes fail. Both read at 4.5:1 on the sidebar in either palette.
class DashboardWithAHistorySetAside : public DashboardWindow {
protected:
    std::unique_ptr<SnapshotStore> history() override {
        std::ofstream(file) << std::string(4096, 'x');
        return std::make_unique<SnapshotStore>(file.string());
    }
    std::filesystem::path file = fixture.support / SnapshotStore::fileName;
};

TEST_F(DashboardWithAHistorySetAside, TheSidebarTellsWhereTheOldHistoryIsKeptAndWhyNoneIsWritten) {
    DashboardView& dashboard = open();
    publish(Engine::Snapshot(std::make_shared<Engine::Snapshot::Data>()));
    ASSERT_TRUE(shows("historyNotice"));
    EXPECT_FALSE(shows("historyWriteNotice"));
    EXPECT_FALSE(shows("errorLine"));
    const auto* text = child("historyNotice")->findChild<WrappingText*>();
    EXPECT_EQ(text->toPlainText().toStdString(),
              "Usage history could not be read and was started anew. The old file is kept at " + file.string() +
                  ".corrupt");
    EXPECT_LE(child("historyNotice")->geometry().right(), child("sidebar")->width());
    EXPECT_LT(child("historyNotice")->y(), child("version")->y());

    {
        FullDisk disk;
        publish(Engine::Snapshot(std::make_shared<Engine::Snapshot::Data>()));  // the full pass writes the day's row
    }
    ASSERT_TRUE(shows("historyWriteNotice"));
    const auto* written = child("historyWriteNotice")->findChild<WrappingText*>();
    EXPECT_EQ(written->toPlainText(), QStringLiteral("Usage history could not be written: disk I/O error. New readings "
                                                   "wait in memory until it can be."));
    EXPECT_GT(child("historyWriteNotice")->y(), child("historyNotice")->y());
    EXPECT_LT(child("historyWriteNotice")->y(), child("version")->y());
    EXPECT_LE(child("historyWriteNotice")->geometry().right(), child("sidebar")->width());
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        dashboard.setPalette(palette);
        drainEvents();
        for (const WrappingText* notice : {text, written})
            EXPECT_GE(textContrast(dashboard, *notice), Contrast::kText - 0.05) << look;
    }
    publish(Engine::Snapshot(std::make_shared<Engine::Snapshot::Data>()));  // room again
    EXPECT_FALSE(shows("historyWriteNotice"));
    EXPECT_TRUE(shows("historyNotice"));
}

// Logs the user cannot read, scanned as a plain user: a Codex folder of days and a Claude
// Code transcript in a project folder with a long name, both of mode 000. The sidebar tells
// each as what it is, with its path and the system's reason, and that its sessions count
// again once it can be read; nothing says an update may help (no format banner, no "Check
// for Updates"). The long path wraps within the sidebar, and the notices read at 4.5:1 in
// either palette.
TEST_F(DashboardWindow, LogsThatCannotBeReadAreToldWithTheirPathAndWhyNotAsAFormatProblem) {
    Home home;
    std::filesystem::permissions(home.folder.path(), std::filesystem::perms(0755));
    const std::filesystem::path folder = home.codexRoot / "2026";
    const std::filesystem::path project =
        home.claudeRoot / "-home-someone-work-clients-harbor-authority-tide-tables-dashboard-rewrite";
    const std::filesystem::path log = project / "0c1f6a52-5f0e-4f7e-9a51-2d7b1c3e8f44.jsonl";
    writeFile(folder / "01/01/rollout-2026-01-01T00-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc121.jsonl",
              codexMeta() + codexTokens(100));
    writeFile(project / "readable.jsonl", claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    writeFile(log, claudeUser("2026-01-01T00:00:00Z", "sess-2") + claudeReply("2026-01-01T00:00:01Z", "r2", 5, "sess-2"));
    std::filesystem::permissions(folder, std::filesystem::perms::none);
    std::filesystem::permissions(log, std::filesystem::perms::none);
    std::optional<Engine::Snapshot> scanned;
    {
        AsPlainUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
        scanned = home.engine(false)->rescan(ScanOptions{});
    }
    DashboardView& dashboard = open();
    publish(*scanned);

    const auto noticeText = [&](const char* name) {
        EXPECT_TRUE(shows(name)) << name;
        EXPECT_LE(child(name)->geometry().right(), child("sidebar")->width()) << name;
        EXPECT_LT(child(name)->y(), child("version")->y()) << name;
        return child(name)->findChild<WrappingText*>();
    };
    const WrappingText* folders = noticeText("unreadableFoldersNotice");
    const WrappingText* logs = noticeText("unreadableLogsNotice");
    EXPECT_EQ(folders->toPlainText().toStdString(), "Session log folder " + folder.string() +
                                                      " could not be read: Permission denied. Its sessions count "
                                                      "again once it can be read.");
    EXPECT_EQ(logs->toPlainText().toStdString(), "Session log " + log.string() +
                                                   " could not be read: Permission denied. Its sessions count again "
                                                   "once it can be read.");
    for (const WrappingText* notice : {folders, logs}) expectWholeTextShown(*notice);
    for (const QWidget* stop : tabStops(*window))  // the keyboard passes them by
        EXPECT_FALSE(folders->parentWidget()->isAncestorOf(stop) || logs->parentWidget()->isAncestorOf(stop))
            << stop->objectName().toStdString();

    EXPECT_FALSE(shows("formatWarningBanner"));
    for (const DrawnText& text : labelsIn(dashboard)) {
        EXPECT_EQ(text.what.find("may need an update"), std::string::npos) << text.what;
        EXPECT_EQ(text.what.find("new format"), std::string::npos) << text.what;
    }
    for (const QPushButton* button : dashboard.findChildren<QPushButton*>())
        EXPECT_FALSE(button->text().contains(QStringLiteral("Check for Updates")) && button->isVisibleTo(&dashboard));
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        dashboard.setPalette(palette);
        drainEvents();
        for (const WrappingText* notice : {folders, logs})
            EXPECT_GE(textContrast(dashboard, *notice), Contrast::kText - 0.05) << look;
    }
}

// A log or folder name shows in the sidebar's notices as it is, as in the popover's.
TEST_F(DashboardWindow, NamesInTheSidebarsNoticesShowAsTheyAre) {
    open();
    expectNoticesShowNamesAsWritten(
        [&](const UnreadablePaths& folders, const UnreadablePaths& logs) {
            const auto data = std::make_shared<Engine::Snapshot::Data>();
            data->unreadableFolders = folders;
            data->unreadableLogs = logs;
            publish(Engine::Snapshot(data));
        },
        [&](const char* name) { return child(name)->findChild<WrappingText*>(); });
}

// `expected` when a label of that type in `parent` shows it; else what the first one shows.
template <typename Label>
QString shownAmong(const QWidget& parent, const QString& expected) {
    const QList<Label*> labels = parent.findChildren<Label*>();
    for (const Label* label : labels)
        if (label->shownText() == expected) return expected;
    return labels.empty() ? QString() : labels.front()->shownText();
}

// A project, a model and a tool from the logs show as they are wherever the dashboard
// names them: the sessions table's cells (the session's own name on one line), the
// project's card, the usage legend by model, the top consumers, the insight's title on the
// overview and its page and in the sessions table's chip, and the session sheet's title,
// agent line and each request's tool. Tool tips show them as text, never as markup.
TEST_F(DashboardWindow, NamesFromTheLogsShowAsTheyAreOnEveryPageAndInTheSheet) {
    open();
    window->resize(1400, 900);
    int logs = 0;
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        const std::string path = "/logs/" + std::to_string(++logs) + ".jsonl", tool = "tool:" + name;
        // Three million tokens, five in eight of them from the cache: the project hits the
        // cache too rarely, and the tool drives all the context's growth; an insight names each.
        SessionResult named =
            session(path, ToolKind::codex, name, {{kNow - kHour, 3'000'000, tool.c_str()}}, name, name);
        named.tools[tool] = ToolStat{1, 500, 0};
        publish(dashboardSnapshot({named}));
        DashboardModel& model = window->model();
        const QString project = QString::fromStdString(shown), toolShown = QString::fromStdString("tool:" + shown);
        const QString toolInsight = toolShown + QStringLiteral(" drives 100% of context growth");
        const QString projectInsight = project + QStringLiteral(" only hits the cache 63% of the time");

        model.setSection(DashboardSection::overview);
        model.setBreakdown(Breakdown::model);
        drainEvents();
        EXPECT_EQ(shownAmong<ElidedLabel>(*child("usageLegend"), project), project);
        EXPECT_EQ(shownAmong<ElidedLabel>(*child("topTools"), toolShown), toolShown);
        EXPECT_EQ(tipShown(child("topTools")->findChild<ElidedLabel*>()->toolTip()), asTipShows("tool:" + shown));
        QWidget& overview = window->page(DashboardSection::overview);
        expectShownAsWritten(*overview.findChild<TextLabel*>(QStringLiteral("insightTitle")), toolInsight);

        model.setSection(DashboardSection::insights);
        drainEvents();
        const QList<TextLabel*> titles =
            window->page(DashboardSection::insights).findChildren<TextLabel*>(QStringLiteral("insightTitle"));
        ASSERT_EQ(titles.size(), 2);
        expectShownAsWritten(*titles[0], toolInsight);
        expectShownAsWritten(*titles[1], projectInsight);
        InsightsPage::showSessions(model, model.derived()->insights.back());
        drainEvents();
        EXPECT_EQ(child<ElidedLabel>("chipTitle")->shownText().toStdString(), projectInsight.toStdString());
        model.setSessionPathFilter(std::nullopt);

        model.setSection(DashboardSection::sessions);
        drainEvents();
        const QAbstractItemModel& table = *sessionsPage().table()->model();
        EXPECT_EQ(table.index(0, int(SessionColumn::project)).data().toString(), project);
        EXPECT_EQ(table.index(0, int(SessionColumn::model)).data().toString(), project);
        EXPECT_EQ(table.index(0, int(SessionColumn::session)).data().toString(), QString::fromStdString(oneLine));
        EXPECT_EQ(tipShown(table.index(0, int(SessionColumn::session)).data(Qt::ToolTipRole).toString()),
                  asTipShows(oneLine));

        model.setSection(DashboardSection::projects);
        drainEvents();
        const QList<ProjectCard*> cards = window->page(DashboardSection::projects).findChildren<ProjectCard*>();
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards.front()->text(), project);

        model.setSection(DashboardSection::sessions);
        model.setSelectedID(path);
        SessionDetailSheet* sheet = window->sessionSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->windowTitle(), QString::fromStdString(oneLine));
        EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("sessionName"))->shownText(),
                  QString::fromStdString(oneLine));
        EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("agentLine"))->shownText(),
                  QStringLiteral("Codex \u00b7 ") + project + QStringLiteral(" \u00b7 ") + project);
        const QModelIndex request = sheet->table().table()->model()->index(0, int(RequestColumn::dominant));
        EXPECT_EQ(request.data().toString(), toolShown);
        EXPECT_EQ(tipShown(request.data(Qt::ToolTipRole).toString()), asTipShows("tool:" + shown));
        while (fixture.engine->waiting.front().scan) finishScan(*fixture.engine, dashboardSnapshot({named}));
        finishResult(*fixture.engine, std::nullopt);  // the sheet's rows stay the snapshot's
        sheet->reject();
        model.setSelectedID(std::nullopt);
        drainEvents();
    }
}

TEST_F(DashboardWindow, MenuShortcutsChoosePagesAndFocusTheSearch) {
    open();
    publish(dashboardSnapshot(sessions()));
    auto* sections = child<QListWidget>("sections");
    const std::pair<Qt::Key, DashboardSection> keys[] = {{Qt::Key_2, DashboardSection::sessions},
                                                         {Qt::Key_3, DashboardSection::projects},
                                                         {Qt::Key_4, DashboardSection::insights},
                                                         {Qt::Key_1, DashboardSection::overview}};
    for (const auto& [key, section] : keys) {
        QTest::keyClick(&*window, key, Qt::ControlModifier);
        EXPECT_EQ(window->model().section(), section);
        EXPECT_EQ(sections->currentRow(), int(section));
    }
    sections->setCurrentRow(int(DashboardSection::projects));
    EXPECT_EQ(window->model().section(), DashboardSection::projects) << "a click in the sidebar";

    QTest::keyClick(&*window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(window->model().section(), DashboardSection::sessions);
    EXPECT_TRUE(sessionsPage().isVisible());
    EXPECT_EQ(QApplication::focusWidget(), sessionsPage().searchField());
    QTest::keyClicks(sessionsPage().searchField(), QStringLiteral("Tray"));
    drainEvents();
    EXPECT_EQ(window->model().searchQuery(), "Tray");
    EXPECT_EQ(listed(), (std::vector<std::string>{"/logs/c.jsonl", "/logs/a.jsonl"}));
    EXPECT_EQ(child<ElidedLabel>("sessionCount")->text(), QStringLiteral("2 sessions"));
}

// ---------------------------------------------------------------------------------------
// The search on the pages it narrows

// What each page draws from the figures: the hero's counts, the project cards, the
// insights' sessions.
QString DashboardWindow::pageFigures(DashboardSection section) {
    switch (section) {
    case DashboardSection::overview: return child<ElidedLabel>("heroCounts")->text();
    case DashboardSection::projects:
        return QStringLiteral("%1 projects")
            .arg(static_cast<ProjectsPage&>(window->page(section)).cards().size());
    default: return QStringLiteral("%1 sessions").arg(window->model().derived()->rows.size());
    }
}

TEST_F(DashboardWindow, APageTheSearchNarrowsSaysSoAndClearsIt) {
    open();
    publish(dashboardSnapshot(sessions()));
    const std::array narrowed = {DashboardSection::overview, DashboardSection::projects, DashboardSection::insights};
    std::map<DashboardSection, QString> whole;
    for (const DashboardSection section : narrowed) {
        window->model().setSection(section);
        drainEvents();
        EXPECT_FALSE(shows("searchNotice")) << "no search, no notice";
        whole[section] = pageFigures(section);
    }
    EXPECT_EQ(whole[DashboardSection::overview], QStringLiteral("4 sessions \u00b7 5 requests"));

    for (const DashboardSection section : narrowed) {
        const std::string page(DashboardSections::rawValue(section));
        window->model().setSection(DashboardSection::sessions);
        QTest::keyClicks(sessionsPage().searchField(), QStringLiteral("Tray"));
        drainEvents();
        EXPECT_FALSE(shows("searchNotice")) << "the Sessions page's own field shows the search";
        window->model().setSection(section);
        drainEvents();
        ASSERT_TRUE(shows("searchNotice")) << page;
        EXPECT_EQ(child<ElidedLabel>("searchNoticeText")->text(),
                  QStringLiteral("Only sessions matching \u201CTray\u201D"))
            << page;
        EXPECT_NE(pageFigures(section), whole[section]) << page << ": narrowed";

        child<QPushButton>("clearSearch")->click();
        drainEvents();
        EXPECT_FALSE(shows("searchNotice")) << page;
        EXPECT_EQ(window->model().searchQuery(), "") << page;
        EXPECT_TRUE(sessionsPage().searchField()->text().isEmpty()) << page;
        EXPECT_EQ(pageFigures(section), whole[section]) << page << ": the whole scope again";
    }
    EXPECT_EQ(whole[DashboardSection::projects], QStringLiteral("3 projects"));
}

// Typing what matches nothing keeps the Sessions page and its field, the keyboard in it;
// every other page says that nothing matches the search, named as typed, and offers to
// clear it, by the keyboard as well.
TEST_F(DashboardWindow, ASearchMatchingNothingIsNamedByTheEmptyStateWhichClearsIt) {
    open();
    publish(dashboardSnapshot(sessions()));
    QTest::keyClick(&*window, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = sessionsPage().searchField();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("<b>zq</b>"));
    drainEvents();
    EXPECT_TRUE(window->model().derived()->isEmpty);
    EXPECT_FALSE(shows("emptyState"));
    EXPECT_TRUE(shows("sessionsPage"));
    EXPECT_EQ(QApplication::focusWidget(), field) << "the keyboard stays in the field";
    EXPECT_EQ(child<ElidedLabel>("sessionCount")->text(), QStringLiteral("0 sessions"));
    EXPECT_EQ(window->model().section(), DashboardSection::sessions) << "what is typed goes nowhere else";

    window->model().setSection(DashboardSection::overview);
    drainEvents();
    ASSERT_TRUE(shows("emptyState"));
    EXPECT_FALSE(shows("searchNotice"));
    EXPECT_EQ(child<ElidedLabel>("emptyTitle")->text(), QStringLiteral("No sessions match \u201C<b>zq</b>\u201D"));
    EXPECT_FALSE(shows("emptyRescan"));
    QWidget* clear = child("emptyClearSearch");
    ASSERT_TRUE(shows("emptyClearSearch"));
    ASSERT_TRUE(tabTo(*window, *clear));
    expectStopsShowFocus({clear}, "the empty state");
    clear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(clear, Qt::Key_Space);
    drainEvents();
    EXPECT_FALSE(shows("emptyState"));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(pageFigures(DashboardSection::overview), QStringLiteral("4 sessions \u00b7 5 requests"));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the keyboard is still in the window";
    EXPECT_TRUE(focused->isVisible() && child("pages")->isAncestorOf(focused))
        << nameOf(focused) << ": the keyboard goes on into the page that came back";
}

// The notice and the empty state read at 4.5:1 in the light and the dark palette, as
// rendered; a long search pasted over several lines shows on one line, cut to the width,
// and its Clear Search button stays in the window.
TEST_F(DashboardWindow, TheSearchIsToldLegiblyOnOneLine) {
    open();
    const std::string pasted = "Fix the tray\n" + std::string(400, 'w') + "\n\nicon";
    std::vector<SessionResult> all = sessions();
    all.push_back(session("/logs/p.jsonl", ToolKind::codex, "vellumtide", {{kNow - kHour, 100}}, "gpt-5", pasted));
    publish(dashboardSnapshot(all));
    const auto expectLegible = [&](QWidget* part, const std::string& look) {
        const QImage picture = part->grab().toImage();
        for (const char* name : {"searchNoticeText", "emptyTitle", "emptyText"}) {
            const QWidget* label = part->findChild<QWidget*>(QString::fromLatin1(name));
            if (!label || !label->isVisibleTo(part)) continue;
            const QRect area(label->mapTo(part, QPoint(0, 0)), label->size());
            EXPECT_GE(strongestContrast(picture, area, backgroundOf(picture, area)), Contrast::kText - 0.05)
                << look << ": " << name;
        }
    };
    const auto expectOneLineInTheWidth = [&](const char* name, const std::string& look) {
        const auto* label = child<ElidedLabel>(name);
        EXPECT_TRUE(label->shownText().startsWith(QStringLiteral("Only sessions matching \u201CFix the tray www")) ||
                    label->shownText().startsWith(QStringLiteral("No sessions match \u201CFix the tray www")))
            << look << ": " << name;
        EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << look << ": " << name << " is cut";
        EXPECT_LE(placeIn(*label, *window).right(), window->width()) << look << ": " << name;
    };
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        window->setPalette(palette);
        window->model().setSection(DashboardSection::overview);
        window->model().setSearchQuery(pasted);
        drainEvents();
        ASSERT_TRUE(shows("searchNotice")) << look;
        expectLegible(child("searchNotice"), look);
        expectOneLineInTheWidth("searchNoticeText", look);
        EXPECT_LE(placeIn(*child("clearSearch"), *window).right(), window->width()) << look;

        window->model().setSearchQuery(pasted + " and more");
        drainEvents();
        ASSERT_TRUE(shows("emptyState")) << look;
        expectLegible(child("emptyState"), look);
        expectOneLineInTheWidth("emptyTitle", look);

        // A search of a few words is named whole: the title takes the page's width.
        window->model().setSearchQuery("Refactor the scan engine's cache writes");
        drainEvents();
        const auto* title = child<ElidedLabel>("emptyTitle");
        EXPECT_EQ(title->shownText().toStdString(), title->text().toStdString()) << look;
        window->model().clearSearch();
    }
    EXPECT_EQ(window->width(), 1120) << "the window keeps its width";
}

TEST_F(DashboardWindow, HeaderClicksSortTheTableButNotByCost) {
    open();
    window->model().setAllTime(true);
    window->model().setSection(DashboardSection::sessions);
    publish(dashboardSnapshot(sessions()));
    const std::vector<std::string> byTokens = {"/logs/b.jsonl", "/logs/c.jsonl", "/logs/a.jsonl", "/logs/e.jsonl",
                                               "/logs/u.jsonl"};
    EXPECT_EQ(listed(), byTokens);

    clickHeader(SessionColumn::project);
    EXPECT_EQ(listed(), (std::vector<std::string>{"/logs/c.jsonl", "/logs/b.jsonl", "/logs/a.jsonl",
                                                  "/logs/e.jsonl", "/logs/u.jsonl"}))
        << "ascending by project; a tie keeps the tokens order";
    clickHeader(SessionColumn::project);
    EXPECT_EQ(listed().front(), "/logs/u.jsonl");
    QHeaderView* header = sessionsPage().table()->horizontalHeader();
    const std::vector<std::string> byProjectDescending = listed();
    clickHeader(SessionColumn::cost);
    EXPECT_EQ(listed(), byProjectDescending);
    EXPECT_EQ(header->sortIndicatorSection(), int(SessionColumn::project)) << "the indicator stays where it was";
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    clickHeader(SessionColumn::lastActive);
    clickHeader(SessionColumn::lastActive);
    EXPECT_EQ(listed().front(), "/logs/c.jsonl");
    EXPECT_EQ(listed().back(), "/logs/u.jsonl") << "undated rows come last while dates descend";

    // The cells of the row that opens the table.
    const QAbstractItemModel* cells = sessionsPage().table()->model();
    const auto text = [&](int row, SessionColumn column) { return cells->index(row, int(column)).data().toString(); };
    EXPECT_EQ(text(0, SessionColumn::session), QStringLiteral("Tray menu order"));
    EXPECT_EQ(text(0, SessionColumn::tokens), QStringLiteral("4.0K"));
    EXPECT_EQ(text(0, SessionColumn::lastActive), QStringLiteral("Jun 18, 2:04 PM"));
    EXPECT_EQ(text(4, SessionColumn::model), QStringLiteral("\u2014"));
    EXPECT_EQ(text(4, SessionColumn::cost), QStringLiteral("$0"));
}

TEST_F(DashboardWindow, ReselectingTheSameRowAfterANewDerivationOpensNothing) {
    open();
    window->model().setSection(DashboardSection::sessions);
    publish(dashboardSnapshot(sessions()));
    clickRow("/logs/a.jsonl");
    ASSERT_TRUE(window->sessionSheet());
    EXPECT_TRUE(window->sessionSheet()->isVisible());
    EXPECT_EQ(window->sessionSheet()->row().tokens, 3000);
    window->sessionSheet()->findChild<QPushButton*>(QStringLiteral("doneButton"))->click();
    drainEvents();
    EXPECT_FALSE(window->sessionSheet());
    EXPECT_FALSE(window->model().selectedRow());

    publish(dashboardSnapshot(sessions(), kNow + 60));  // a new snapshot, a new derivation
    const QModelIndexList selected = sessionsPage().table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(sessionsPage().rows()[std::size_t(selected.front().row())].id, "/logs/a.jsonl");
    EXPECT_FALSE(window->sessionSheet());
    clickRow("/logs/a.jsonl");
    EXPECT_FALSE(window->sessionSheet()) << "the selection has not changed";

    clickRow("/logs/c.jsonl");
    ASSERT_TRUE(window->sessionSheet());
    EXPECT_EQ(window->sessionSheet()->row().id, "/logs/c.jsonl");
}

// The arrow keys move the selection through the rows and open nothing; Return or Space
// opens the sheet of the selected row, also of the row whose sheet was open before; a new
// list keeps the row the keys reached.
TEST_F(DashboardWindow, ArrowsMoveTheSelectionAndReturnOrSpaceOpensTheSheet) {
    open();
    window->model().setSection(DashboardSection::sessions);
    publish(dashboardSnapshot(sessions()));
    QTableView* table = sessionsPage().table();
    ASSERT_TRUE(tabTo(*window, *table));
    const auto selectedPath = [&]() -> std::string {
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        return selected.size() == 1 ? sessionsPage().rows()[std::size_t(selected.front().row())].id : "";
    };
    const auto closeSheet = [&] {
        QTest::keyClick(window->sessionSheet(), Qt::Key_Escape);
        drainEvents();
        ASSERT_FALSE(window->sessionSheet());
    };

    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(selectedPath(), "/logs/a.jsonl") << "the third row by tokens";
    EXPECT_FALSE(window->sessionSheet());
    EXPECT_EQ(window->model().selectedID(), std::nullopt);
    publish(dashboardSnapshot(sessions(), kNow + 60));
    EXPECT_EQ(selectedPath(), "/logs/a.jsonl");

    QTest::keyClick(table, Qt::Key_Return);
    drainEvents();
    ASSERT_TRUE(window->sessionSheet());
    EXPECT_EQ(window->sessionSheet()->row().id, "/logs/a.jsonl");
    closeSheet();

    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_FALSE(window->sessionSheet());
    QTest::keyClick(table, Qt::Key_Space);
    drainEvents();
    ASSERT_TRUE(window->sessionSheet());
    EXPECT_EQ(window->sessionSheet()->row().id, "/logs/e.jsonl");
    closeSheet();

    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
    drainEvents();
    ASSERT_TRUE(window->sessionSheet()) << "the keys open the same row again";
    EXPECT_EQ(window->sessionSheet()->row().id, "/logs/e.jsonl");
}

TEST_F(DashboardWindow, SheetShowsItsRowThenTheCompleteResult) {
    open();
    std::vector<Request> many;
    for (int i = 0; i < 1000; ++i) many.push_back({kNow - 1000 + i, 10, i % 3 ? "Shell \u00b7 Git" : "tool:read"});
    const SessionResult full = session("/logs/long.jsonl", ToolKind::codex, "vellumtide", many, "gpt-5", "Long one");
    SessionResult cached = full;
    cached.requests.resize(10);
    publish(dashboardSnapshot({cached}));
    window->model().setSection(DashboardSection::sessions);
    drainEvents();

    window->model().setSelectedID("/logs/long.jsonl");
    SessionDetailSheet* sheet = window->sessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->minimumSize(), QSize(860, 620));
    RequestTableView& table = sheet->table();
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("requestCount"))->text(), QStringLiteral("10 requests"));
    table.setTypeFilter("Shell");
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("shownCount"))->text(), QStringLiteral("6 of 10"));

    ASSERT_EQ(fixture.engine->events.back(), "full result /logs/long.jsonl");
    while (fixture.engine->waiting.front().scan) finishScan(*fixture.engine);
    finishResult(*fixture.engine, full);
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("requestCount"))->text(), QStringLiteral("400 requests"));
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("shownCount"))->text(), QStringLiteral("266 of 400"))
        << "the chosen type stays applied to the complete rows";
    EXPECT_EQ(sheet->findChild<QComboBox*>(QStringLiteral("typeFilter"))->currentText(), QStringLiteral("Shell"));
    QStringList stats;
    for (const ElidedLabel* value : sheet->findChildren<ElidedLabel*>(QStringLiteral("statValue")))
        stats.append(value->text());
    EXPECT_EQ(stats, (QStringList{QStringLiteral("8.0K"), QStringLiteral("5.0K"), QStringLiteral("1.0K"),
                                  QStringLiteral("10.0K"), QStringLiteral("1.0K")}))
        << "input, cached in, output, total, and all the session's requests";
}

// The cells of `table` in `columns`, where they stand in `root`.
std::vector<DrawnText> cellsOf(const QTableView& table, const std::vector<int>& columns, const QWidget& root) {
    std::vector<DrawnText> cells;
    const QAbstractItemModel& model = *table.model();
    for (int row = 0; row < model.rowCount(); ++row)
        for (const int column : columns) {
            const QModelIndex index = model.index(row, column);
            const QPoint at = table.viewport()->mapTo(&root, table.visualRect(index).topLeft());
            cells.push_back({index.data().toString().toStdString(), QRect(at, table.visualRect(index).size())});
        }
    return cells;
}

// Every text of the sidebar, the Sessions and Projects pages and the session sheet reads
// at 4.5:1 on what it is painted on, in the light and the dark palette: the sidebar's
// captions and version on its shade, the table's cells (the estimated cost among them)
// on its alternating rows, the counts of the project cards, the sheet's figures, model
// and dates, and its table's cells.
TEST_F(DashboardWindow, EveryFigureAndNameReadsOnWhatItIsPaintedOn) {
    open();
    publish(dashboardSnapshot(sessions()));
    window->model().setSection(DashboardSection::sessions);
    window->model().setSelectedID("/logs/a.jsonl");
    SessionDetailSheet* sheet = window->sessionSheet();
    ASSERT_TRUE(sheet);
    for (const auto& [look, palette] : windowLooks()) {
        window->setPalette(palette);
        sheet->setPalette(palette);
        window->model().setSection(DashboardSection::sessions);
        drainEvents();
        QWidget* sidebar = child("sidebar");
        expectReadable(sidebar->grab().toImage(), labelsIn(*sidebar), look);

        // The session cell's name is drawn among the agent's badge and the kind's dot.
        const std::vector<int> columns = {int(SessionColumn::project), int(SessionColumn::model),
                                          int(SessionColumn::requests), int(SessionColumn::tokens),
                                          int(SessionColumn::cost), int(SessionColumn::lastActive)};
        std::vector<DrawnText> texts = labelsIn(sessionsPage());
        for (const DrawnText& cell : cellsOf(*sessionsPage().table(), columns, sessionsPage())) texts.push_back(cell);
        expectReadable(sessionsPage().grab().toImage(), texts, look);

        texts = labelsIn(*sheet);
        const QTableView& requests = *sheet->table().table();
        std::vector<int> all(std::size_t(requests.model()->columnCount()));
        std::iota(all.begin(), all.end(), 0);
        for (const DrawnText& cell : cellsOf(requests, all, *sheet)) texts.push_back(cell);
        expectReadable(sheet->grab().toImage(), texts, look);

        window->model().setSection(DashboardSection::projects);
        drainEvents();
        QWidget* grid = child("projectGrid");
        texts.clear();
        // A card's counts and tokens, on the line under its icon and name.
        for (const QWidget* card : grid->findChildren<QWidget*>(QStringLiteral("projectCard"))) {
            const QRect whole(card->mapTo(grid, QPoint(0, 0)), card->size());
            texts.push_back({"the counts of a card", whole.adjusted(6, whole.height() * 62 / 100, -6, -8)});
        }
        ASSERT_FALSE(texts.empty());
        expectReadable(grid->grab().toImage(), texts, look);
    }
}

// Which way the sort arrow over `section` of `header` points as drawn: "down" when its
// widest row is its top, "up" when that is its bottom, "none" without an arrow.
std::string sortArrow(QHeaderView& header, int section) {
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.state |= QStyle::State_Horizontal;
    option.rect = QRect(header.sectionViewportPosition(section), 0, header.sectionSize(section), header.height());
    const QRect area = header.style()->subElementRect(QStyle::SE_HeaderArrow, &option, &header);
    const QImage drawn = header.viewport()->grab().toImage();
    const QColor behind = backgroundOf(drawn, area);
    std::vector<int> widths;  // of the arrow's rows, top to bottom
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int width = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            width += Contrast::ratio(drawn.pixelColor(x, y), behind) > 1.5;
        if (width > 0) widths.push_back(width);
    }
    if (widths.size() < 2 || widths.front() == widths.back()) return "none";
    return widths.front() > widths.back() ? "down" : "up";
}

// Every title of the Sessions table shows whole with the sort arrow beside it, in the
// default font and in the larger one a desktop may set: a column is never narrower than
// its header needs, wherever its own width is smaller.
TEST_F(DashboardWindow, ColumnTitlesShowWholeBesideTheirSortArrow) {
    const QFont before = QApplication::font();
    for (const int pixels : {0, 16}) {
        QFont font = before;
        if (pixels) font.setPixelSize(pixels);
        QApplication::setFont(font);
        window.reset();
        open();
        publish(dashboardSnapshot(sessions()));
        window->model().setSection(DashboardSection::sessions);
        drainEvents();
        const QHeaderView* header = sessionsPage().table()->horizontalHeader();
        for (int column = 0; column < header->count(); ++column) {
            if (column == int(SessionColumn::session)) continue;  // it takes the room the others leave
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                << header->model()->headerData(column, Qt::Horizontal).toString().toStdString() << ", font "
                << (pixels ? std::to_string(pixels) + " px" : "default");
        }
    }
    QApplication::setFont(before);
}

// A column sorted largest-first shows its arrow pointing down, as the values fall (so
// GTK 4, Qt's documentation and the other desktops have it; Fusion on Linux points it up,
// after GTK 2 and 3), and one sorted smallest-first points up: the Sessions table, sorted
// by tokens, and the session sheet's requests, sorted by time, under Fusion and the qt6ct
// theme's style.
TEST_F(DashboardWindow, AColumnSortedLargestFirstShowsItsArrowPointingDown) {
    open();
    publish(dashboardSnapshot(sessions()));
    window->model().setSection(DashboardSection::sessions);
    window->model().setSelectedID("/logs/a.jsonl");
    ASSERT_TRUE(window->sessionSheet());
    QHeaderView* requests = window->sessionSheet()->table().table()->horizontalHeader();
    QHeaderView* tokens = sessionsPage().table()->horizontalHeader();
    ASSERT_EQ(tokens->sortIndicatorOrder(), Qt::DescendingOrder);
    ASSERT_EQ(requests->sortIndicatorOrder(), Qt::DescendingOrder);
    for (const char* base : {"Fusion", "qt6ct-style"}) {
        if (!QStyleFactory::keys().contains(QString::fromLatin1(base))) continue;
        ContrastStyle style(QStyleFactory::create(QString::fromLatin1(base)));
        for (QHeaderView* header : {tokens, requests}) {
            header->setStyle(&style);
            const int sorted = header->sortIndicatorSection();
            EXPECT_EQ(sortArrow(*header, sorted), "down") << base << ", largest first";
            const Qt::SortOrder before = header->sortIndicatorOrder();
            // A click on the sorted column turns its order round.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(sorted) + header->sectionSize(sorted) / 2,
                                     header->height() / 2));
            drainEvents();
            ASSERT_NE(header->sortIndicatorOrder(), before) << base;
            EXPECT_EQ(sortArrow(*header, sorted), "up") << base << ", smallest first";
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(sorted) + header->sectionSize(sorted) / 2,
                                     header->height() / 2));
            drainEvents();
            header->setStyle(nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The keyboard

// Tab reads the window column by column: the sidebar, then the toolbar, then the page,
// each top to bottom and left to right, and every stop shows that it has the keyboard; on
// every page, and after publishes that change what the pages hold.
TEST_F(DashboardWindow, TabFollowsTheReadingOrder) {
    open();
    // The search notice stands between the toolbar and the page while a search narrows it.
    const std::array<QWidget*, 4> regions = {child("sidebar"), child("toolbar"), child("searchNotice"), child("pages")};
    // The Insights page of these sessions finds nothing and holds no control.
    const auto expectOrder = [&](const std::string& when, bool pageHasStops = true) {
        drainEvents();
        std::array<std::vector<QWidget*>, 4> stopsIn;
        std::size_t region = 0;
        for (QWidget* stop : tabStops(*window)) {
            const auto place = std::find_if(regions.begin(), regions.end(),
                                            [&](const QWidget* part) { return part->isAncestorOf(stop); });
            ASSERT_NE(place, regions.end()) << when << ": " << nameOf(stop) << " is outside sidebar, toolbar and page";
            EXPECT_GE(std::size_t(place - regions.begin()), region) << when << ": " << nameOf(stop) << " comes back";
            region = std::size_t(place - regions.begin());
            stopsIn[region].push_back(stop);
        }
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const bool reachable = regions[i] == child("pages")          ? pageHasStops
                                   : regions[i] == child("searchNotice") ? shows("searchNotice")
                                                                         : true;
            EXPECT_EQ(stopsIn[i].empty(), !reachable) << when << ": what Tab reaches in " << nameOf(regions[i]);
            expectStopsInReadingOrder(stopsIn[i], *window, when);
            expectStopsShowFocus(stopsIn[i], when);
        }
    };
    publish(dashboardSnapshot(sessions()));
    for (const DashboardSection section : kAllSections) {
        window->model().setSection(section);
        expectOrder(std::string(DashboardSections::rawValue(section)), section != DashboardSection::insights);
    }
    window->model().setSection(DashboardSection::sessions);
    publish(dashboardSnapshot({sessions()[1]}));
    expectOrder("after a publish with one session");
    publish(dashboardSnapshot(sessions()));
    expectOrder("after a publish with all sessions");
    sessionsPage().searchField()->setText(QStringLiteral("tray"));
    for (const DashboardSection section : {DashboardSection::overview, DashboardSection::projects,
                                           DashboardSection::insights}) {
        window->model().setSection(section);
        expectOrder(std::string(DashboardSections::rawValue(section)) + " narrowed by a search",
                    section != DashboardSection::insights);
    }
}

}  // namespace
