// The tray icon's picture, painted offscreen for every gauge level.
#include "VellumtideApp/tray/TrayIcon.hpp"

#include <gtest/gtest.h>

#include <QRect>

#include "app/WidgetsApp.hpp"

using namespace vt;

namespace {

const char* const kSymbols[] = {
    "gauge.with.dots.needle.0percent",  "gauge.with.dots.needle.33percent",  "gauge.with.dots.needle.50percent",
    "gauge.with.dots.needle.67percent", "gauge.with.dots.needle.100percent",
};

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

TEST(TrayIcon, ReadsLevelAndNumber) {
    EXPECT_DOUBLE_EQ(TrayIcon::needleLevel("gauge.with.dots.needle.0percent"), 0);
    EXPECT_DOUBLE_EQ(TrayIcon::needleLevel("gauge.with.dots.needle.67percent"), 0.67);
    EXPECT_DOUBLE_EQ(TrayIcon::needleLevel("gauge.with.dots.needle.100percent"), 1);
    EXPECT_DOUBLE_EQ(TrayIcon::needleLevel("gauge"), 0);
    EXPECT_EQ(TrayIcon::numberIn("72%"), "72");
    EXPECT_EQ(TrayIcon::numberIn("100%"), "100");
    EXPECT_EQ(TrayIcon::numberIn("73% \u2913"), "73");
    EXPECT_EQ(TrayIcon::numberIn("\u2026"), "");
}

TEST(TrayIcon, EveryLevelAndPercentageIsDrawn) {
    test::widgetsApp();
    const int size = 64;
    const QRect whole(0, 0, size, size);
    const QRect numberArea(0, 0, size, size * 3 / 4);
    const QRect meterArea(0, size * 3 / 4, size, size / 4);
    QImage previousLevel;
    for (const char* symbol : kSymbols) {
        const QImage noNumber = TrayIcon::render(symbol, "\u2026", size);
        ASSERT_EQ(noNumber.size(), QSize(size, size));
        EXPECT_GT(paintedPixels(noNumber, whole), size * size / 2) << symbol;
        EXPECT_EQ(qAlpha(noNumber.pixel(0, 0)), 0) << "corners stay transparent";
        if (!previousLevel.isNull()) {
            EXPECT_GT(differentPixels(noNumber, previousLevel, whole), 10) << symbol;
            // The meter shows the level beside the number too.
            EXPECT_GT(differentPixels(TrayIcon::render(symbol, "50%", size),
                                      TrayIcon::render(kSymbols[0], "50%", size), meterArea),
                      10)
                << symbol;
        }
        previousLevel = noNumber;

        QImage previousNumber = noNumber;
        for (const char* text : {"0%", "7%", "72%", "100%"}) {
            const QImage image = TrayIcon::render(symbol, text, size);
            EXPECT_GT(differentPixels(image, noNumber, numberArea), 20) << symbol << " " << text;
            EXPECT_GT(differentPixels(image, previousNumber, numberArea), 5) << symbol << " " << text;
            previousNumber = image;
        }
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
        for (const char* text : {"7%", "82%", "100%", "130%", "999%"}) {
            const QImage image = TrayIcon::render(kSymbols[3], text, size);
            EXPECT_GE(inkRows(image), size / 2) << size << " " << text;
        }
    }
}

TEST(TrayIcon, UpdateMarkAtTheEndOfTheMeter) {
    test::widgetsApp();
    EXPECT_TRUE(TrayIcon::showsUpdate("73% \u2913"));
    EXPECT_FALSE(TrayIcon::showsUpdate("73%"));
    EXPECT_FALSE(TrayIcon::showsUpdate("\u2026"));
    const int size = 64;
    const QImage plain = TrayIcon::render(kSymbols[3], "73%", size);
    const QImage marked = TrayIcon::render(kSymbols[3], "73% \u2913", size);
    EXPECT_GT(differentPixels(plain, marked, QRect(size * 3 / 4, size * 3 / 4, size / 4, size / 4)), 50);
    EXPECT_EQ(differentPixels(plain, marked, QRect(0, 0, size, size / 2)), 0) << "the number stays as it was";
}

TEST(TrayIcon, IconHasTraySizes) {
    test::widgetsApp();
    const QIcon icon = TrayIcon::icon(kSymbols[3], "72%");
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
}

}  // namespace
