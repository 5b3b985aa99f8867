// The texts on cards, panels, sheets and table rows as the windows draw them under each
// desktop colour scheme: a scheme may give the surfaces behind texts (the base of cards
// and tables, the alternate base of panels and rows) a colour its text barely reads on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTableView>

#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "VellumtideApp/settings/SettingsView.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/DashboardWindowFixture.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/StateFixture.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// A lone sign ("$", "—") has no stroke wide enough to show its full colour.
bool hasWords(const QString& text) { return text.contains(QRegularExpression(QStringLiteral("\\w"))); }

// The cells of a table's rows in view, each in the colour of its row.
void addCells(const QTableView& table, const QWidget& window, std::vector<DrawnText>& texts) {
    const QAbstractItemModel* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(row, column);
            const QRect area = table.visualRect(cell) & table.viewport()->rect();
            if (area.isEmpty() || !hasWords(cell.data().toString())) continue;
            texts.push_back({cell.data().toString().toStdString() + " (row " + std::to_string(row) + ")",
                             area.translated(table.viewport()->mapTo(&window, QPoint(0, 0)))});
        }
    }
}

// Every text `window` shows: its labels and its tables' cells.
std::vector<DrawnText> textsOf(QWidget& window) {
    std::vector<DrawnText> texts;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window)) continue;
        if (const auto* table = qobject_cast<const QTableView*>(widget)) addCells(*table, window, texts);
        const QString words = labelText(*widget);
        if (hasWords(words)) texts.push_back({words.toStdString(), placeIn(*widget, window)});
    }
    return texts;
}

// How far each text stands out from what it is drawn on, with `palette` as the
// application's style hands it to every window.
std::vector<double> contrasts(QWidget& window, const std::vector<DrawnText>& texts, const QPalette& palette) {
    QApplication::setPalette(polished(palette));
    drainEvents();
    const QImage picture = window.grab().toImage();
    std::vector<double> measured;
    for (const DrawnText& text : texts) measured.push_back(textContrast(picture, text.area));
    return measured;
}

// `palette` with its cards, panels and rows in its window's colour.
QPalette withoutSurfaces(QPalette palette) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const QPalette::ColorRole surface : {QPalette::Base, QPalette::AlternateBase})
            palette.setColor(group, surface, palette.color(group, QPalette::Window));
    return palette;
}

// The cards, panels and rows of `window` cost their texts nothing under any colour
// scheme: each text that reads by 4.5:1 in the light palette reads so under every scheme
// too, or, where the scheme's text colour cannot reach that even on its window, as well
// as it would with the surfaces in the window's colour.
void expectSurfacesKeepTextsLegible(QWidget& window, const std::string& what) {
    const std::vector<DrawnText> texts = textsOf(window);
    ASSERT_FALSE(texts.empty()) << what;
    const QPalette before = QApplication::palette();
    const std::vector<double> light = contrasts(window, texts, lightPalette());
    for (const auto& [scheme, palette] : desktopPalettes()) {
        const std::vector<double> onSurfaces = contrasts(window, texts, palette);
        const std::vector<double> onWindow = contrasts(window, texts, withoutSurfaces(palette));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (light[i] < Contrast::kText - 0.05) continue;
            EXPECT_GE(onSurfaces[i], std::min(Contrast::kText, onWindow[i]) - 0.05)
                << what << ", " << scheme << ": " << texts[i].what;
        }
    }
    QApplication::setPalette(before);
}

// Sessions of the current cycle in two tools and two projects, the first with the prompt
// cache rebuilt (an insight), enough to fill every card and some table rows.
std::vector<SessionResult> sessions() {
    std::vector<SessionResult> all = {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide",
                {{kNow - 3 * kHour, 1000, "shell"}, {kNow - 2 * kHour, 2000, "read_file"}}, "gpt-5", "Fix the tray icon"),
        session("/logs/b.jsonl", ToolKind::codex, "harbor", {{kNow - 5 * kHour, 9000}}, "gpt-5", "Chart flicker"),
        session("/logs/c.jsonl", ToolKind::claudeCode, "atlas", {{kNow - kDay, 4000}, {kNow - kHour, 1500}},
                "claude-sonnet-4", "Tray menu order"),
    };
    all[0].insights.cacheBreaks = 3;
    all[0].insights.rebuiltTokens = 200'000;
    return all;
}

class SchemeContrast : public DashboardWindowTest {
protected:
    void showPage(DashboardSection section) {
        window->model().setSection(section);
        drainEvents();
    }
};

// The sections of the settings window and the price editor's rows on them.
TEST(SchemeContrastOfSettings, SectionsAndPriceRows) {
    StateFixture fixture;
    fixture.start();
    UpdaterViewModel updater{false, {}, false};
    SettingsActions actions;
    actions.loginEnabled = [] { return true; };
    SettingsView view(*fixture.state, updater, actions);
    view.show();  // the price rows are read when the window opens
    drainEvents();
    expectSurfacesKeepTextsLegible(*view.findChild<QScrollArea*>()->widget(), "settings");
}

// A price row's remove button is its red glyph alone: it stands out from the panel it
// lies on by 3:1 under every scheme, or a scheme whose panel is as light as the red hides it.
TEST(SchemeContrastOfSettings, RemoveButtonsOfThePriceRows) {
    StateFixture fixture;
    fixture.start();
    UpdaterViewModel updater{false, {}, false};
    SettingsView view(*fixture.state, updater, SettingsActions{});
    view.show();
    drainEvents();
    QWidget& form = *view.findChild<QScrollArea*>()->widget();
    const QWidget* remove = form.findChild<QWidget*>(QStringLiteral("removeModelButton"));
    ASSERT_TRUE(remove);
    const QRect area(remove->mapTo(&form, QPoint(0, 0)), remove->size());
    const QPalette before = QApplication::palette();
    for (const auto& [scheme, palette] : desktopPalettes()) {
        QApplication::setPalette(polished(palette));
        drainEvents();
        EXPECT_GE(textContrast(form.grab().toImage(), area), Contrast::kBoundary) << scheme;
    }
    QApplication::setPalette(before);
}

TEST_F(SchemeContrast, DashboardCardsAndTables) {
    open();
    window->resize(1120, 1400);  // every card of the overview in view
    publish(dashboardSnapshot(sessions()));
    for (const auto& [section, name] : {std::pair{DashboardSection::overview, "overview"},
                                        std::pair{DashboardSection::sessions, "sessions"},
                                        std::pair{DashboardSection::insights, "insights"}}) {
        showPage(section);
        expectSurfacesKeepTextsLegible(*window, name);
    }
}

TEST_F(SchemeContrast, TheSessionSheetAndItsRequests) {
    open();
    publish(dashboardSnapshot(sessions()));
    showPage(DashboardSection::sessions);
    window->model().setSelectedID("/logs/c.jsonl");
    drainEvents();
    ASSERT_TRUE(window->sessionSheet());
    expectSurfacesKeepTextsLegible(*window->sessionSheet(), "session sheet");
}

TEST(SchemeContrastOfSheets, WhatsNew) {
    WhatsNewView sheet(WhatsNew::currentRelease());
    sheet.show();
    expectSurfacesKeepTextsLegible(sheet, "what's new");
}

}  // namespace
