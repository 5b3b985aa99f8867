// Contrast ratios as the accessibility guidelines define them, and the colours of the
// controls measured with them in the light and the dark palette.
#include "VellumtideApp/design/Contrast.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/WidgetsApp.hpp"

using namespace vt;
using namespace vt::test;

namespace {

TEST(Contrast, RatiosOfKnownPairs) {
    const struct {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},  // the order does not matter
        {QColor(119, 119, 119), Qt::white, 4.48},
        {QColor(118, 118, 118), Qt::white, 4.54},
        {QColor(0, 122, 255), Qt::white, 4.02},
        {QColor(45, 45, 48), QColor(45, 45, 48), 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(Contrast::ratio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
}

TEST(Contrast, ATranslucentColourIsMeasuredAsPaintedOverItsBackground) {
    QColor halfBlack(Qt::black);
    halfBlack.setAlphaF(0.5f);
    const QColor seen = Contrast::over(halfBlack, Qt::white);
    EXPECT_NEAR(seen.redF(), 0.5, 0.01);
    EXPECT_EQ(seen.alpha(), 255);
}

TEST(Contrast, AtLeastMovesAColourOnlyAsFarAsNeeded) {
    const QColor window(45, 45, 48), ink(235, 235, 240);
    // Already enough: unchanged.
    EXPECT_EQ(Contrast::atLeast(3.0, ink, window, ink), ink);
    // Too faint: moved toward the ink until it reaches the ratio, not beyond by much.
    const QColor faint(35, 35, 37);
    const QColor boundary = Contrast::atLeast(Contrast::kBoundary, faint, window, ink);
    EXPECT_GE(Contrast::ratio(boundary, window), Contrast::kBoundary);
    EXPECT_LT(Contrast::ratio(boundary, window), Contrast::kBoundary + 0.1);
    // An ink that cannot reach the ratio is as far as it goes.
    EXPECT_EQ(Contrast::atLeast(21, faint, window, ink).rgb(), ink.rgb());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The controls in both palettes

namespace {

struct Look {
    const char* name;
    QPalette palette;
};

std::vector<Look> looks() { return {{"light", lightPalette()}, {"dark", darkPalette()}}; }

TEST(ControlContrast, BoundariesStandOutFromEveryPanelTheyStandOn) {
    widgetsApp();
    for (const Look& look : looks()) {
        const QColor boundary = ContrastStyle::boundary(look.palette);
        for (const QPalette::ColorRole behind : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
            EXPECT_GE(Contrast::ratio(boundary, look.palette.color(behind)), Contrast::kBoundary)
                << look.name << " on role " << behind;
    }
}

TEST(ControlContrast, SelectedTextStandsOutFromTheSelection) {
    widgetsApp();
    for (Look look : looks()) {
        ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
        style.polish(look.palette);
        EXPECT_GE(Contrast::ratio(look.palette.color(QPalette::HighlightedText), look.palette.color(QPalette::Highlight)),
                  Contrast::kText)
            << look.name;
    }
}

TEST(ControlContrast, SegmentsAndTheInsightsBadge) {
    widgetsApp();
    for (const Look& look : looks()) {
        for (const bool chosen : {false, true}) {
            const SegmentedControl::Colors segment = SegmentedControl::colors(look.palette, chosen);
            EXPECT_GE(Contrast::ratio(segment.text, segment.panel), Contrast::kText) << look.name << chosen;
            const DashboardView::BadgeColors badge = DashboardView::badgeColors(look.palette, chosen);
            EXPECT_GE(Contrast::ratio(badge.text, badge.fill), Contrast::kText) << look.name << chosen;
        }
        // The chosen segment's outline marks the choice on the track.
        const QColor track = SegmentedControl::colors(look.palette, false).panel;
        EXPECT_GE(Contrast::ratio(SegmentedControl::colors(look.palette, true).outline, track), Contrast::kBoundary)
            << look.name;
    }
}

TEST(ControlContrast, ACheckBoxIsOutlinedAsDrawn) {
    widgetsApp();
    ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const Look& look : looks()) {
        QCheckBox box(QStringLiteral("All time"));
        box.setStyle(&style);
        box.setPalette(look.palette);
        box.resize(box.sizeHint());
        const QImage picture = box.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        const QColor edge = picture.pixelColor(indicator.left(), indicator.center().y());
        EXPECT_GE(Contrast::ratio(edge, look.palette.color(QPalette::Window)), Contrast::kBoundary) << look.name;
    }
}

// The focus ring stands out from what it is drawn on; and the keyboard's tool button and
// check box carry it, as drawn, where the desktop style left a pale wash.
TEST(ControlContrast, TheKeyboardsControlCarriesAFocusRing) {
    widgetsApp();
    ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    for (Look look : looks()) {
        style.polish(look.palette);
        const QColor ring = DesignSystem::focusRingColor(look.palette);
        EXPECT_GE(Contrast::ratio(ring, look.palette.color(QPalette::Window)), Contrast::kBoundary) << look.name;
        const SegmentedControl::Colors segment = SegmentedControl::colors(look.palette, false);
        EXPECT_GE(Contrast::ratio(segment.focusRing, segment.panel), Contrast::kBoundary) << look.name << " on a track";

        QWidget window;
        window.setPalette(look.palette);
        auto* layout = new QVBoxLayout(&window);
        auto* tool = new QToolButton(&window);
        tool->setText(QStringLiteral("Export"));
        auto* box = new QCheckBox(QStringLiteral("All time"), &window);
        for (QWidget* control : std::initializer_list<QWidget*>{tool, box}) {
            control->setStyle(&style);
            layout->addWidget(control);
        }
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        tool->clearFocus();  // the window gave its first control the focus, not by Tab

        QStyleOptionButton boxOption;
        boxOption.initFrom(box);
        boxOption.text = box->text();
        const QRect boxRing = style.subElementRect(QStyle::SE_CheckBoxFocusRect, &boxOption, box);
        const struct {
            QWidget* control;
            QPoint onRing;  // a point of the ring's left side, inside the control
        } cases[] = {
            {tool, {4, tool->height() / 2}},  // the style's focus rectangle stands 3 inside the button
            {box, {boxRing.left() + 1, boxRing.center().y()}},
        };
        for (const auto& c : cases) {
            QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), c.control);
            const QColor drawn = c.control->grab().toImage().pixelColor(c.onRing);
            EXPECT_GE(Contrast::ratio(drawn, look.palette.color(QPalette::Window)), Contrast::kBoundary)
                << look.name << " " << c.control->metaObject()->className();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Outlines and focus marks as drawn, under each style a desktop may give

// The test palettes and the colour schemes of the qt6ct theme, where it is installed.
std::vector<std::pair<std::string, QPalette>> desktopLooks() {
    std::vector<std::pair<std::string, QPalette>> all = qt6ctPalettes();
    for (const Look& look : looks()) all.emplace_back(look.name, look.palette);
    return all;
}

// A window of the controls that carry an outline or a focus mark, drawn in one style and
// palette, each reached by Tab in turn.
class Controls {
public:
    Controls(QStyle& style, const QPalette& palette) {
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        tool->setText(QStringLiteral("Export"));
        menu->addItems({QStringLiteral("All time"), QStringLiteral("Cycle of Jun 18")});
        for (QWidget* control : all()) {
            control->setStyle(&style);
            layout->addWidget(control);
        }
        window.show();
        QApplication::setActiveWindow(&window);
        if (window.focusWidget()) window.focusWidget()->clearFocus();  // given by the window, not by Tab
    }
    std::vector<QWidget*> all() const { return {tool, push, menu, box}; }
    void tabTo(QWidget* control) {
        QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
    }

    QWidget window;
    QToolButton* tool = new QToolButton(&window);
    QPushButton* push = new QPushButton(QStringLiteral("Show in File Manager"), &window);
    QComboBox* menu = new QComboBox(&window);
    QCheckBox* box = new QCheckBox(QStringLiteral("All time"), &window);
};

// A rendering's pixels are whole numbers: a colour chosen at exactly 3:1 may land a hair
// below it.
constexpr double kDrawnBoundary = Contrast::kBoundary - 0.05;

// The outlines of the check box, the button and the menu button stand out from the window
// by 3:1; and the mark of the control Tab reaches does too, and from the face of the
// button it rings.
void expectMarksStandOut(const QString& styleName) {
    for (auto [name, palette] : desktopLooks()) {
        ContrastStyle style(QStyleFactory::create(styleName));
        style.polish(palette);
        const QColor window = palette.color(QPalette::Window);
        const std::string when = styleName.toStdString() + ", " + name;
        Controls controls(style, palette);

        QStyleOptionButton boxOption;
        boxOption.initFrom(controls.box);
        boxOption.text = controls.box->text();
        const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, controls.box);
        const QRect boxRing = style.subElementRect(QStyle::SE_CheckBoxFocusRect, &boxOption, controls.box);
        // Where the outline or the focus mark runs down the left side of each control.
        const auto leftSide = [](const QWidget* control, int x, int width) {
            return QRect(x, control->height() / 2 - 2, width, 5);
        };
        const QRect outlines[] = {leftSide(controls.push, 0, 1), leftSide(controls.menu, 0, 1),
                                  QRect(indicator.left(), indicator.center().y() - 2, 1, 5)};
        QWidget* const outlined[] = {controls.push, controls.menu, controls.box};
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(strongestContrast(outlined[i]->grab().toImage(), outlines[i], window), kDrawnBoundary)
                << when << ": outline of " << outlined[i]->metaObject()->className();

        const struct {
            QWidget* control;
            QRect mark;
            QPoint face;  // inside the mark; none for a mark drawn on the window
        } cases[] = {
            {controls.tool, leftSide(controls.tool, 3, 2), {}},  // the style's focus rectangle stands 3 inside
            {controls.push, leftSide(controls.push, 0, 2), {5, controls.push->height() / 2}},
            {controls.menu, leftSide(controls.menu, 0, 2), {5, controls.menu->height() / 2}},
            {controls.box, QRect(boxRing.left(), boxRing.center().y() - 2, 2, 5), {}},
        };
        for (const auto& c : cases) {
            controls.tabTo(c.control);
            const QImage drawn = c.control->grab().toImage();
            const std::string what = when + ": focus mark of " + c.control->metaObject()->className();
            EXPECT_GE(strongestContrast(drawn, c.mark, window), kDrawnBoundary) << what;
            if (!c.face.isNull()) {
                EXPECT_GE(strongestContrast(drawn, c.mark, drawn.pixelColor(c.face)), kDrawnBoundary)
                    << what << " on its face";
            }
        }
    }
}

TEST(ControlContrast, OutlinesAndFocusMarksUnderFusion) {
    widgetsApp();
    expectMarksStandOut(QStringLiteral("Fusion"));
}

// The qt6ct theme's style draws through Fusion (GTK's theme uses Fusion itself).
TEST(ControlContrast, OutlinesAndFocusMarksUnderTheQt6ctStyle) {
    widgetsApp();
    if (!QStyleFactory::keys().contains(QStringLiteral("qt6ct-style"))) GTEST_SKIP() << "qt6ct is not installed";
    expectMarksStandOut(QStringLiteral("qt6ct-style"));
}

}  // namespace
