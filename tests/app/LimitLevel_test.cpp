// The one rule of limit levels, and the one palette every drawing of a limit reading
// takes its warning colours from: the popover's ring and sparkline, the tray icon's meter
// and the dashboard's limit bars.
#include "VellumtideApp/design/LimitLevel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VellumtideApp/dashboard/ToolLimitRow.hpp"
#include "VellumtideApp/popover/BudgetRing.hpp"
#include "VellumtideApp/popover/SparklineView.hpp"
#include "VellumtideApp/tray/TrayIcon.hpp"
#include "app/Palettes.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Registers WindowTestEnvironment once for the whole test program, and Google Test takes ownership
// of it; the pointer is kept only so the call runs during static initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The thresholds apply to the percent before rounding: 49.6 and 79.6 would round to 50 and 80 but
// stay one level lower, while negatives and NaN read as normal.
TEST(LimitLevel, FiftyAndEightyOnTheUnroundedPercent) {
    const struct {
        double percent;
        LimitLevel level;
    } cases[] = {
        {-3, LimitLevel::normal},   {0, LimitLevel::normal},       {49.6, LimitLevel::normal},
        {50, LimitLevel::high},     {79.6, LimitLevel::high},      {80, LimitLevel::critical},
        {130, LimitLevel::critical}, {std::nan(""), LimitLevel::normal},
    };
    for (const auto& c : cases) EXPECT_EQ(limitLevel(c.percent), c.level) << c.percent;
}

// At 64 pixels the tray's meter starts at x 6, its middle row at y 56.
QColor trayMeterColour(double percent) {
    // Renders the tray icon at 64 pixels and samples the pixel at x 10, four pixels into the
    // meter, on its middle row.
    return QColor::fromRgba(TrayIcon::render({percent}, 64).pixel(10, 56));
}

TEST(LimitLevel, EveryDrawingShowsALevelInTheSameColour) {
    const Color calm = Color::fixed(Qt::gray);
    const struct {
        double percent;
        LimitLevel level;
    } cases[] = {{65, LimitLevel::high}, {90, LimitLevel::critical}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.percent);
        // The same level resolves to the on-dark colour under the dark palette but to a different
        // tone under the light one.
        const Color colour = DesignSystem::limitColor(c.level, calm);
        const QColor onDark = DesignSystem::limitColorOnDark(c.level, Qt::gray);
        EXPECT_EQ(colour.resolve(darkPalette()), onDark) << name;
        EXPECT_NE(colour.resolve(lightPalette()), onDark) << name << ": the light appearance has its own tone";
        for (const QPalette& palette : {lightPalette(), darkPalette()}) {
            EXPECT_EQ(BudgetRing::ringColors(c.percent)[1].resolve(palette), colour.resolve(palette)) << name;
            // The first reading, 10, would be normal on its own, so a matching colour shows that
            // the c.percent reading sets the line's colour.
            EXPECT_EQ(SparklineView::lineColor({{Date{0}, 10}, {Date{1}, c.percent}}).resolve(palette),
                      colour.resolve(palette))
                << name;
        }
        // The dashboard bars and the tray meter take the on-dark tone whatever the palette.
        EXPECT_EQ(LimitBarRules::tint(c.percent), onDark) << name;
        EXPECT_EQ(trayMeterColour(c.percent).rgb(), onDark.rgb()) << name;
    }
    // At the normal level, both calls return the calm colour they were given, unchanged.
    EXPECT_EQ(DesignSystem::limitColor(LimitLevel::normal, calm), calm);
    EXPECT_EQ(DesignSystem::limitColorOnDark(LimitLevel::normal, Qt::gray), QColor(Qt::gray));
}

}  // namespace
