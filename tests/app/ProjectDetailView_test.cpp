// The day chart's geometry (column widths around their clamps, the stacking order, the
// 1-pixel segment minimum, the grey fallback, the tool tips) and the project detail
// window: its loading, empty and figure states, its session rows, a click on a busy row,
// and the session sheet it opens.
#include "VellumtideApp/dashboard/ProjectDetailView.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTableView>
#include <QTextDocument>
#include <QTest>
#include <QToolTip>

#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/dashboard/StackedDayChart.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "app/DashboardFixture.hpp"
#include "app/Derivations.hpp"
#include "app/NamesAsWritten.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/StateFixture.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

const std::string kCurrentCycle = Aggregates::cycleKey(kReset - Aggregates::cycleLength);

// ---------------------------------------------------------------------------------------
// The day chart

std::vector<DayStack> stacks(std::size_t count) {
    std::vector<DayStack> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = {"2026-06-" + std::to_string(i + 1), {{"Codex", 10}}, 10};
    return all;
}

TEST(StackedDayChart, ColumnWidthsKeepToTheirClamps) {
    const struct {
        std::size_t stacks;
        double width;
    } cases[] = {
        {0, 22}, {1, 22}, {17, 22}, {18, 386.0 / 18}, {84, 254.0 / 84}, {85, 3}, {400, 3},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(StackedDayChart::columnWidth(c.stacks), c.width) << c.stacks << " stacks";
        const auto columns = StackedDayChart::layout(stacks(c.stacks), {});
        ASSERT_EQ(columns.size(), c.stacks);
        if (c.stacks > 1) {
            EXPECT_DOUBLE_EQ(columns[1].box.left() - columns[0].box.right(), 2) << "2 apart";
        }
    }
    // 85 columns of 3 and their gaps run past the 420 budget.
    EXPECT_DOUBLE_EQ(StackedDayChart::layout(stacks(85), {}).back().box.right(), 85 * 3 + 84 * 2);
    EXPECT_EQ(StackedDayChart(stacks(85), {}).width(), 423);
    EXPECT_EQ(StackedDayChart({}, {}).height(), 46) << "no stacks: an empty row, 46 high";
}

TEST(StackedDayChart, StacksTheLargestLabelAtTheBottomAndKeepsTinyPartsVisible) {
    const Color red = Color::fixed(Qt::red);
    const Color blue = Color::fixed(Qt::blue);
    const std::vector<DayStack> days = {
        {"2026-06-01", {{"Codex", 1000}, {"Claude Code", 1}, {"Codex sub-agents", 0}}, 1001},
        {"2026-06-02", {{"Claude Code", 500}, {"Codex sub-agents", -4}}, 496},
        {"2026-06-03", {}, 0},
    };
    EXPECT_EQ(StackedDayChart::legendOrder(days),
              (std::vector<std::string>{"Codex", "Claude Code", "Codex sub-agents"}))
        << "a label of no tokens still takes its place";
    EXPECT_EQ(StackedDayChart::legendOrder({{"d", {{"b", 5}, {"a", 5}}, 10}}), (std::vector<std::string>{"a", "b"}))
        << "equal sums by name";

    const auto columns = StackedDayChart::layout(days, {{"Codex", red}, {"Claude Code", blue}});
    ASSERT_EQ(columns.size(), 3u);
    const auto& first = columns[0];
    EXPECT_EQ(first.box, QRectF(0, 2, 22, 44));
    ASSERT_EQ(first.segments.size(), 2u) << "no segment for a part of 0";
    EXPECT_EQ(first.segments[0].label, "Codex");
    EXPECT_EQ(first.segments[0].colour, red);
    EXPECT_DOUBLE_EQ(first.segments[0].box.bottom(), 46) << "the largest label sits at the bottom";
    EXPECT_DOUBLE_EQ(first.segments[0].box.height(), 1000 * 44.0 / 1001);
    EXPECT_EQ(first.segments[1].label, "Claude Code");
    EXPECT_DOUBLE_EQ(first.segments[1].box.height(), 1) << "44/1001 of a pixel is drawn 1 high";
    EXPECT_DOUBLE_EQ(first.segments[1].box.bottom(), first.segments[0].box.top());
    EXPECT_EQ(first.toolTip, QStringLiteral("2026-06-01: 1.0K tokens"));

    ASSERT_EQ(columns[1].segments.size(), 1u) << "no segment for a negative part";
    EXPECT_DOUBLE_EQ(columns[1].segments[0].box.height(), 500 * 44.0 / 1001);
    EXPECT_EQ(columns[1].box.left(), 24);
    EXPECT_TRUE(columns[2].segments.empty());
    EXPECT_EQ(columns[2].toolTip, QStringLiteral("2026-06-03: 0 tokens")) << "an empty column keeps its tool tip";

    // A label the colours do not name is grey.
    const auto grey = StackedDayChart::layout({{"d", {{"unknown", 5}}, 5}}, {{"Codex", red}});
    EXPECT_EQ(grey[0].segments[0].colour, StackedDayChart::fallbackColor());
}

TEST(StackedDayChart, ScaleOfOneForTheSmallestTotals) {
    // The largest total 1 gives scale 1: a part of 1 fills the column.
    const auto one = StackedDayChart::layout({{"d", {{"a", 1}}, 1}}, {});
    EXPECT_DOUBLE_EQ(one[0].segments[0].box.height(), 44);
    // Parts larger than the total they are under overflow the column, which stays 44 high.
    const auto over = StackedDayChart::layout({{"d", {{"a", 3}, {"b", 2}}, 0}}, {});
    EXPECT_DOUBLE_EQ(over[0].segments[0].box.height(), 132);
    EXPECT_DOUBLE_EQ(over[0].box.height(), 44);
}

TEST(StackedDayChart, ToolTipsNameTheColumnUnderThePointer) {
    StackedDayChart chart(stacks(3), {});
    EXPECT_EQ(chart.toolTipAt({11, 30}), QStringLiteral("2026-06-1: 10 tokens"));
    EXPECT_EQ(chart.toolTipAt({35, 40}), QStringLiteral("2026-06-2: 10 tokens"));
    EXPECT_EQ(chart.toolTipAt({23, 30}), QString()) << "between two columns";
    EXPECT_EQ(chart.toolTipAt({11, 1}), QString()) << "above the columns";

    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    QHelpEvent help(QEvent::ToolTip, QPoint(58, 30), chart.mapToGlobal(QPoint(58, 30)));
    QApplication::sendEvent(&chart, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("2026-06-3: 10 tokens"));
    QToolTip::hideText();
}

// ---------------------------------------------------------------------------------------
// The project detail

// The project "vellumtide": a (3000 tokens), r (a guardian's review, 1000) and one
// session without a model (d, 700 in the cycle); and one session of another project.
std::vector<SessionResult> sessions() {
    SessionResult review =
        session("/logs/r.jsonl", ToolKind::codex, "vellumtide", {{kNow - 4 * kHour, 1000}}, "codex-auto-review");
    review.source.isGuardian = true;
    return {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 3 * kHour, 1000}, {kNow - 2 * kHour, 2000}},
                "gpt-5", "Fix the tray icon"),
        session("/logs/d.jsonl", ToolKind::codex, "vellumtide", {{kNow - 21 * kDay, 500}, {kNow - 1 * kHour, 700}},
                std::nullopt, "Old tray work"),
        review,
        session("/logs/b.jsonl", ToolKind::claudeCode, "harbor", {{kNow - 5 * kHour, 9000}}, "claude-sonnet-4",
                "Chart flicker"),
    };
}

// The rows of `view`, given by their boxes in its viewport, that carry the keyboard's ring
// as the screen shows them now: what the view has repainted since it was first drawn, not
// a fresh rendering. A row whose ring's top edge runs its whole width reads as its number;
// one with only pieces of a ring as the number and " (part)"; the rows are joined by ", ".
std::string ringedRows(QAbstractItemView& view, const std::vector<QRect>& rows) {
    QWidget* window = view.window();
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    const QColor ring = DesignSystem::focusRingColor(view.palette(), view.palette().color(QPalette::Base));
    const auto isRing = [&](QPoint at) {
        const QColor pixel = shown.pixelColor(view.viewport()->mapTo(window, at));
        return std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green()) +
                   std::abs(pixel.blue() - ring.blue()) <= 12;
    };
    std::string ringed;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Along the ring's top edge, clear of its rounded corners.
        int hits = 0, samples = 0;
        for (int x = rows[row].left() + 8; x < rows[row].right() - 8; x += 5, ++samples)
            hits += isRing({x, rows[row].top() + 1});
        if (hits == 0) continue;
        ringed += (ringed.empty() ? "" : ", ") + std::to_string(row) + (hits == samples ? "" : " (part)");
    }
    return ringed;
}

std::string ringedRows(QListView& list) {
    std::vector<QRect> rows;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        rows.push_back(list.visualRect(list.model()->index(row, 0)));
    return ringedRows(list, rows);
}

std::string ringedRows(QTableView& table) {
    std::vector<QRect> rows;
    for (int row = 0; row < table.model()->rowCount(); ++row)
        rows.emplace_back(0, table.rowViewportPosition(row), table.viewport()->width(), table.rowHeight(row));
    return ringedRows(table, rows);
}

class ProjectDetailWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.now = Date{kNow};
        fixture.start();
        publish(dashboardSnapshot(sessions()));
    }

    ProjectDetailView& open(const std::string& project = "vellumtide", bool hold = false) {
        ProjectDetailEnvironment environment;
        environment.runner = hold ? held.runner() : runAtOnce();
        environment.clock = [] { return Date{kNow}; };
        detail.emplace(*fixture.state, project, kCurrentCycle, std::nullopt, std::move(environment));
        detail->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&*detail));
        drainEvents();
        return *detail;
    }

    void publish(const Engine::Snapshot& snapshot) {
        if (fixture.engine->waiting.empty()) fixture.state->refresh();
        fixture.publish(snapshot);
        drainEvents();
    }

    bool shows(const char* name) {
        const QWidget* widget = detail->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&*detail);
    }

    QStringList stats() {
        QStringList values;
        for (const ElidedLabel* value : detail->findChildren<ElidedLabel*>(QStringLiteral("statValue")))
            values.append(value->text());
        return values;
    }

    QPoint rowCentre(int place) {
        QListView* list = detail->sessionList();
        return list->visualRect(list->model()->index(place, 0)).center();
    }
    void clickRow(int place) {
        QTest::mouseClick(detail->sessionList()->viewport(), Qt::LeftButton, {}, rowCentre(place));
        drainEvents();
    }

    int fullResultLoads() const {
        return int(std::count_if(fixture.engine->events.begin(), fixture.engine->events.end(),
                                 [](const std::string& event) { return event.starts_with("full result"); }));
    }

    StateFixture fixture;
    Held held;
    std::optional<ProjectDetailView> detail;
};

TEST_F(ProjectDetailWindow, ShowsTheFiguresRowsAndChartOfTheScope) {
    ProjectDetailView& view = open();
    EXPECT_EQ(view.windowTitle(), QStringLiteral("vellumtide"));
    EXPECT_EQ(view.windowModality(), Qt::WindowModal);
    EXPECT_FALSE(shows("aggregating"));
    EXPECT_FALSE(shows("emptyState"));
    EXPECT_TRUE(shows("figures"));
    EXPECT_EQ(stats(), (QStringList{QStringLiteral("4.7K"), QStringLiteral("3"), QStringLiteral("4")}))
        << "tokens, sessions, and the requests in the compact form";
    EXPECT_EQ(view.listedSessions(),
              (QStringList{QStringLiteral("Old tray work"), QStringLiteral("Fix the tray icon"),
                           QStringLiteral("guardian (subagent)")}))
        << "the most recent first";
    EXPECT_EQ(view.sessionList()->model()->data(view.sessionList()->model()->index(2, 0), Qt::ToolTipRole),
              QVariant(Qt::convertFromPlainText(QStringLiteral("guardian (subagent)"))))
        << "names are shown as text, never as markup";
    auto* scope = view.findChild<SegmentedControl*>(QStringLiteral("scopePicker"));
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->segment(0)->text(), QString::fromStdString(VTDate::cycleLabel(kCurrentCycle)));
    EXPECT_EQ(scope->segment(1)->text(), QStringLiteral("All time"));
    auto* chart = view.findChild<StackedDayChart*>(QStringLiteral("dayChart"));
    ASSERT_TRUE(chart);
    ASSERT_EQ(chart->columns().size(), 1u);
    EXPECT_EQ(chart->columns()[0].segments.front().colour, DesignSystem::kindColor("Codex"));

    // The names follow a new snapshot at once, the figures do not.
    publish(dashboardSnapshot(sessions(), kNow + 60, {{"/logs/a.jsonl", "Renamed thread"}}));
    EXPECT_EQ(view.listedSessions().at(1), QStringLiteral("Renamed thread"));
    EXPECT_EQ(stats().front(), QStringLiteral("4.7K"));
}

TEST_F(ProjectDetailWindow, APickerChangeShowsTheLoadingStateUntilItsFiguresCome) {
    ProjectDetailView& view = open("vellumtide", true);
    EXPECT_TRUE(shows("aggregating"));
    EXPECT_FALSE(shows("scopePicker")) << "the whole content waits";
    held.finish(0);
    drainEvents();
    EXPECT_FALSE(shows("aggregating"));

    auto* scope = view.findChild<SegmentedControl*>(QStringLiteral("scopePicker"));
    QTest::mouseClick(scope->segment(1), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(shows("aggregating"));
    EXPECT_TRUE(view.model().scopeAllTime());
    ASSERT_EQ(held.started(), 2u);
    held.finish(1);
    drainEvents();
    EXPECT_TRUE(shows("figures"));
    EXPECT_EQ(scope->currentIndex(), 1);
    EXPECT_EQ(stats().front(), QStringLiteral("5.2K")) << "d's old request counts over all time";

    auto* order = view.findChild<SegmentedControl*>(QStringLiteral("orderPicker"));
    QTest::mouseClick(order->segment(1), Qt::LeftButton);
    drainEvents();
    held.finish(2);
    drainEvents();
    EXPECT_EQ(view.listedSessions().front(), QStringLiteral("Fix the tray icon")) << "the most tokens first";
}

// The empty state says what to do, at 4.5:1 in the light and the dark palette, as the
// dashboard's does.
TEST_F(ProjectDetailWindow, EmptyScopeNamesTheProjectUnderThePicker) {
    ProjectDetailView& view = open("nowhere");
    EXPECT_TRUE(shows("emptyState"));
    EXPECT_FALSE(shows("figures"));
    EXPECT_TRUE(shows("scopePicker")) << "so that the user can switch to all time";
    auto* text = view.findChild<TextLabel*>(QStringLiteral("emptyText"));
    EXPECT_EQ(text->plainText(), ProjectDetailRules::emptyText("nowhere"));
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        view.setPalette(palette);
        drainEvents();
        QWidget* empty = view.findChild<QWidget*>(QStringLiteral("emptyState"));
        const QImage picture = empty->grab().toImage();
        const QRect area(text->mapTo(empty, QPoint(0, 0)), text->size());
        EXPECT_GE(strongestContrast(picture, area, backgroundOf(picture, area)), Contrast::kText - 0.05) << look;
    }
}

// A project's name from the logs shows as it is, in the detail's title, in its empty state
// and in the session list's tool tips, and so do the models that name the legend's series
// and each session's second line.
TEST_F(ProjectDetailWindow, TheProjectsAndModelsNamesShowAsTheyAre) {
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        const QString project = QString::fromStdString(shown);
        ProjectDetailView& empty = open(name);
        EXPECT_EQ(empty.windowTitle(), project);
        expectShownAsWritten(*empty.findChild<TextLabel*>(QStringLiteral("emptyText")),
                             QStringLiteral("\u201c") + project +
                                 QStringLiteral("\u201d has no sessions inside the selected range. Widen the "
                                                "cycle/week scope, or switch to All time."));

        publish(dashboardSnapshot({session("/logs/n.jsonl", ToolKind::codex, name, {{kNow - kHour, 1000}}, name, name)}));
        ProjectDetailView& view = open(name);
        view.model().setBreakdown(Breakdown::model);
        drainEvents();
        EXPECT_EQ(view.windowTitle(), project);
        expectDrawn(drawnTexts(*view.findChild<QWidget*>(QStringLiteral("legend"))), project);
        expectDrawn(drawnTexts(*view.sessionList()), project);
        EXPECT_EQ(view.listedSessions(), QStringList{QString::fromStdString(oneLine)});
        EXPECT_EQ(tipShown(view.sessionList()->model()->index(0, 0).data(Qt::ToolTipRole).toString()),
                  asTipShows(oneLine));
    }
}

// Every text of the detail reads at 4.5:1 on what it is painted on, in the light and the
// dark palette: the figures, the pickers' scopes, the legend's tokens and shares, and
// each session row's requests and its second line (model and dates).
TEST_F(ProjectDetailWindow, EveryFigureAndNameReadsOnWhatItIsPaintedOn) {
    ProjectDetailView& view = open();
    for (const auto& [look, palette] : windowLooks()) {
        view.setPalette(palette);
        drainEvents();
        std::vector<DrawnText> texts = labelsIn(view);
        for (const SegmentedControl* picker : view.findChildren<SegmentedControl*>())
            for (int i = 0; i < picker->count(); ++i) {
                const QAbstractButton* segment = picker->segment(i);
                texts.push_back({segment->text().toStdString(),
                                 QRect(segment->mapTo(&view, QPoint(0, 0)), segment->size())});
            }
        // The legend's shares, in a column at its trailing end.
        const QWidget* legend = view.findChild<QWidget*>(QStringLiteral("legend"));
        const QRect legendArea(legend->mapTo(&view, QPoint(0, 0)), legend->size());
        texts.push_back({"the legend's shares", legendArea.adjusted(legendArea.width() - 40, 0, 0, 0)});
        // A row's requests stand before its tokens at the trailing end of its first line;
        // its second line holds the model and the dates, and its share bar at the end.
        const QListView& list = *view.sessionList();
        for (int row = 0; row < list.model()->rowCount(); ++row) {
            const QRect box = list.visualRect(list.model()->index(row, 0));
            const QRect whole(list.viewport()->mapTo(&view, box.topLeft()), box.size());
            const std::string name = list.model()->index(row, 0).data().toString().toStdString();
            texts.push_back({name + "'s requests", QRect(QPoint(whole.center().x(), whole.top()),
                                                         QPoint(whole.right() - 40, whole.center().y()))});
            texts.push_back({name + "'s model and dates",
                             QRect(QPoint(whole.left(), whole.center().y() + 2),
                                   QPoint(whole.left() + whole.width() * 6 / 10, whole.bottom()))});
        }
        expectReadable(view.grab().toImage(), texts, look);
    }
}

// Each figure with the word under it, as "9.0K tokens".
QStringList statsOf(const QWidget& window) {
    QStringList stats;
    for (const ElidedLabel* value : window.findChildren<ElidedLabel*>(QStringLiteral("statValue"))) {
        QStringList words = {value->text()};
        for (const ElidedLabel* word : value->parentWidget()->findChildren<ElidedLabel*>())
            if (word != value) words.append(word->text());
        stats.append(words.join(QLatin1Char(' ')));
    }
    return stats;
}

// A project of one session of one request counts them in the singular, and so does that
// session's sheet.
TEST_F(ProjectDetailWindow, ACountOfOneReadsInTheSingular) {
    ProjectDetailView& view = open("harbor");
    EXPECT_EQ(statsOf(view), (QStringList{QStringLiteral("9.0K tokens"), QStringLiteral("1 session"),
                                          QStringLiteral("1 request")}));
    clickRow(0);
    while (fixture.engine->waiting.front().scan) fixture.publish(*fixture.state->publication().snapshot);
    finishResult(*fixture.engine, *view.model().derived()->rows[0]);
    SessionDetailSheet* sheet = view.sessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("requestCount"))->text(), QStringLiteral("1 request"));
    EXPECT_TRUE(statsOf(*sheet).contains(QStringLiteral("1 request")));
}

TEST_F(ProjectDetailWindow, ADoubleClickOnABusySessionDoesNothingAndTheSheetOpensOnceLoaded) {
    ProjectDetailView& view = open();
    clickRow(1);
    EXPECT_EQ(view.model().busyPath(), "/logs/a.jsonl") << "the row shows its progress";
    const SessionRef loading = view.model().derived()->rows[1];
    QTest::mouseDClick(view.sessionList()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    clickRow(1);
    EXPECT_EQ(fullResultLoads(), 1);
    EXPECT_FALSE(view.sessionSheet());

    while (fixture.engine->waiting.front().scan) fixture.publish(*fixture.state->publication().snapshot);
    finishResult(*fixture.engine, *loading);
    EXPECT_EQ(view.model().busyPath(), std::nullopt);
    SessionDetailSheet* sheet = view.sessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), &view) << "over the detail";
    EXPECT_EQ(sheet->row().id, "/logs/a.jsonl");
    EXPECT_EQ(sheet->row().tokens, 3000);
    EXPECT_EQ(sheet->findChild<ElidedLabel*>(QStringLiteral("sessionName"))->text(),
              QStringLiteral("Fix the tray icon"));
    EXPECT_EQ(fullResultLoads(), 1) << "the sheet finds the loaded result remembered";

    sheet->findChild<QAbstractButton*>(QStringLiteral("doneButton"))->click();
    drainEvents();
    EXPECT_FALSE(view.model().inspectorRow());
    EXPECT_TRUE(view.isVisible()) << "the detail stays";
}

// Tab reads the detail and then its session sheet in reading order, every stop showing
// the keyboard, the session list and the request table one stop each. In the list the
// arrows move the ring and Return opens its session as a click does; in the table, where a
// click opens nothing, the keys open nothing either and Return leaves the sheet open.
TEST_F(ProjectDetailWindow, TheKeyboardReadsTheDetailAndItsSessionSheet) {
    ProjectDetailView& view = open();
    const std::vector<QWidget*> stops = tabStops(view);
    QListView* list = view.sessionList();
    EXPECT_EQ(std::count(stops.begin(), stops.end(), list), 1);
    expectStopsInReadingOrder(stops, view, "project detail");
    expectStopsShowFocus(stops, "project detail");

    ASSERT_TRUE(tabTo(view, *list));
    EXPECT_EQ(list->currentIndex().row(), 0) << "the ring starts on the first row";
    QTest::keyClick(list, Qt::Key_Down);
    drainEvents();
    EXPECT_EQ(view.model().busyPath(), std::nullopt) << "an arrow opens nothing";
    EXPECT_EQ(fullResultLoads(), 0);
    QTest::keyClick(list, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(view.model().busyPath(), "/logs/a.jsonl");
    while (fixture.engine->waiting.front().scan) fixture.publish(*fixture.state->publication().snapshot);
    finishResult(*fixture.engine, *view.model().derived()->rows[1]);
    SessionDetailSheet* sheet = view.sessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->row().id, "/logs/a.jsonl");
    EXPECT_TRUE(view.isVisible()) << "Return did not close the detail";

    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const std::vector<QWidget*> sheetStops = tabStops(*sheet);
    QTableView* table = sheet->table().table();
    EXPECT_EQ(std::count(sheetStops.begin(), sheetStops.end(), table), 1);
    expectStopsInReadingOrder(sheetStops, *sheet, "session sheet");
    expectStopsShowFocus(sheetStops, "session sheet");

    ASSERT_TRUE(tabTo(*sheet, *table));
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);
    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(sheet->findChild<QLineEdit*>(QStringLiteral("requestFilter")), Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(view.sessionSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible()) << "Return in the table or the filter keeps the sheet";

    // In a window the user has only clicked in, the first arrow brings the ring, so that
    // the row the keys move is in sight.
    sheet->setAttribute(Qt::WA_KeyboardFocusChange, false);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
    ASSERT_TRUE(table->hasFocus());
    EXPECT_FALSE(DesignSystem::showsFocus(*table));
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_TRUE(DesignSystem::showsFocus(*table));
    QTest::keyClick(sheet, Qt::Key_Escape);
    drainEvents();
    EXPECT_FALSE(view.sessionSheet());
    EXPECT_TRUE(view.isVisible());
}

// The arrows move the keyboard's ring whole, row by row, and End and Home to the last and
// the first row, as the screen shows it after each key: in the session list, and in the
// session sheet's request table, whose ring spans every cell of its row.
TEST_F(ProjectDetailWindow, TheArrowsMoveTheRingWholeRowByRow) {
    constexpr int kLast = -1;
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, kLast}, {Qt::Key_Home, 0}};
    // Tabs to `rows` in `window` and presses the keys, reading the screen after each.
    const auto walk = [&](QWidget& window, auto& rows, const char* name) {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(tabTo(window, rows));
        drainEvents();
        EXPECT_EQ(ringedRows(rows), "0") << name << " as Tab reaches it";
        const int last = rows.model()->rowCount() - 1;
        for (const auto& step : steps) {
            QTest::keyClick(&rows, step.key);
            drainEvents();
            EXPECT_EQ(ringedRows(rows), std::to_string(step.row == kLast ? last : step.row))
                << name << ", after " << QKeySequence(step.key).toString().toStdString();
        }
    };

    ProjectDetailView& view = open();
    walk(view, *view.sessionList(), "session list");

    std::vector<Request> requests;
    for (int i = 0; i < 5; ++i) requests.push_back({kNow - (5 - i) * kHour, 100 * (i + 1), "tool:read"});
    const auto five = std::make_shared<const SessionResult>(
        session("/logs/f.jsonl", ToolKind::codex, "vellumtide", requests, "gpt-5", "Five requests"));
    SessionDetailSheet sheet(*fixture.state, SessionRows::make(five, "Five requests", 5, 1500), &view);
    walk(sheet, *sheet.table().table(), "request table");
}

}  // namespace
