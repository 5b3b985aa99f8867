// The tray icon's picture, painted offscreen for every gauge level and reading.
#include "VellumtideApp/tray/TrayIcon.hpp"

#include <gtest/gtest.h>

#include <string>

#include <QRect>

#include "app/WidgetsApp.hpp"

using namespace vt;

namespace {

int paintedPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    }
    return count;
}

// Pixels inside `area` that differ between two pictures of one size.
int differentPixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    }
    return count;
}

TEST(TrayIcon, EveryLevelAndPercentageIsDrawn) {
    test::widgetsApp();
    const int size = 64;
    const QRect whole(0, 0, size, size);
    const QRect numberArea(0, 0, size, size * 3 / 4);
    const QRect meterArea(0, size * 3 / 4, size, size / 4);

    const QImage noReading = TrayIcon::render(MenuBarStatus{}, size);
    ASSERT_EQ(noReading.size(), QSize(size, size));
    EXPECT_GT(paintedPixels(noReading, whole), size * size / 2);
    EXPECT_EQ(qAlpha(noReading.pixel(0, 0)), 0) << "corners stay transparent";

    // One reading at each of the gauge's levels: the meter tells them apart.
    QImage previousLevel;
    for (const double percent : {10.0, 30.0, 50.0, 70.0, 95.0}) {
        const QImage image = TrayIcon::render({percent}, size);
        if (!previousLevel.isNull()) {
            EXPECT_GT(differentPixels(image, previousLevel, meterArea), 10) << percent;
        }
        previousLevel = image;
    }

    QImage previousNumber = noReading;
    for (const double percent : {0.0, 7.0, 72.0, 100.0}) {
        const QImage image = TrayIcon::render({percent}, size);
        EXPECT_GT(differentPixels(image, noReading, numberArea), 20) << percent;
        EXPECT_GT(differentPixels(image, previousNumber, numberArea), 5) << percent;
        previousNumber = image;
    }
}

// The meter as drawn along its middle row: the share of the track filled with a level
// colour, and that colour ("" while nothing is filled).
struct Meter {
    double filled = 0;
    std::string colour;
};

std::string levelColourOf(const QColor& pixel) {
    if (pixel.red() > 200 && pixel.green() < 120) return "red";
    if (pixel.red() > 200 && pixel.green() < 200 && pixel.blue() < 100) return "orange";
    if (pixel.blue() > 200 && pixel.red() < 120) return "blue";
    return "";
}

// At 64 pixels the track runs from x 6 to 58 with its middle row at y 56.
Meter meterOf(const QImage& image) {
    constexpr int left = 6, right = 58, row = 56;
    Meter meter;
    int filled = 0;
    for (int x = left; x < right; ++x) {
        const std::string colour = levelColourOf(QColor::fromRgba(image.pixel(x, row)));
        if (colour.empty()) continue;
        ++filled;
        meter.colour = colour;
    }
    meter.filled = double(filled) / (right - left);
    return meter;
}

// The meter fills to the gauge's level and takes the level colour of the unrounded
// reading: 79.6 shows as 80 but is not yet at the red level.
TEST(TrayIcon, TheMeterFollowsTheUnroundedReading) {
    test::widgetsApp();
    const struct {
        double percent;
        double level;
        const char* colour;
    } cases[] = {
        {7, 0, ""},           {19.9, 0, ""},        {20, 0.33, "blue"},     {44.9, 0.33, "blue"},
        {45, 0.5, "blue"},    {49.6, 0.5, "blue"},  {50, 0.5, "orange"},    {66.9, 0.5, "orange"},
        {67, 0.67, "orange"}, {79.6, 0.67, "orange"}, {80, 0.67, "red"},    {89.6, 0.67, "red"},
        {90, 1, "red"},       {130, 1, "red"},
    };
    for (const auto& c : cases) {
        const Meter meter = meterOf(TrayIcon::render({c.percent}, 64));
        EXPECT_NEAR(meter.filled, c.level, 0.05) << c.percent;
        EXPECT_EQ(meter.colour, c.colour) << c.percent;
    }
}

// Rows of the picture that hold the number's light ink.
int inkRows(const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            ink = pixel.alpha() > 200 && pixel.red() > 170 && pixel.green() > 170 && pixel.blue() > 170;
        }
        rows += ink;
    }
    return rows;
}

// At the sizes trays give, the number is the icon's main content: its digits stand more
// than half the icon high, three digits as well as one.
TEST(TrayIcon, TheNumberFillsTheIconAtTraySizes) {
    test::widgetsApp();
    for (const int size : {16, 22, 24, 32}) {
        for (const double percent : {7.0, 82.0, 100.0, 130.0, 999.0}) {
            const QImage image = TrayIcon::render({percent}, size);
            EXPECT_GE(inkRows(image), size / 2) << size << " " << percent;
        }
    }
}

TEST(TrayIcon, UpdateMarkAtTheEndOfTheMeter) {
    test::widgetsApp();
    const int size = 64;
    const QImage plain = TrayIcon::render({73, false}, size);
    const QImage marked = TrayIcon::render({73, true}, size);
    EXPECT_GT(differentPixels(plain, marked, QRect(size * 3 / 4, size * 3 / 4, size / 4, size / 4)), 50);
    EXPECT_EQ(differentPixels(plain, marked, QRect(0, 0, size, size / 2)), 0) << "the number stays as it was";
}

TEST(TrayIcon, IconsHaveTraySizes) {
    test::widgetsApp();
    for (const QIcon& icon : {TrayIcon::icon({72}), TrayIcon::applicationIcon()}) {
        EXPECT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
    }
}

}  // namespace
