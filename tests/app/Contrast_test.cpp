// Contrast ratios as the accessibility guidelines define them, and the colours of the
// controls measured with them in the light and the dark palette.
#include "VellumtideApp/design/Contrast.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/TabChain.hpp"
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

// Whether `text` reads at 4.5:1 on `background` where its strokes cover a pixel only in
// part, as small text is drawn.
bool readsAsDrawn(const QColor& text, const QColor& background) {
    QColor stroke = text;
    stroke.setAlphaF(float(Contrast::kStrokeCoverage));
    return Contrast::ratio(Contrast::over(stroke, background), background) >= Contrast::kText;
}

// A colour chosen for text reads even where its strokes cover a pixel only in part (a grey
// at exactly 4.5:1 does not); one that reads so already is kept, and one that is moved
// keeps its hue.
TEST(Contrast, TextReadsWhereItsStrokesCoverAPixelOnlyInPart) {
    const QColor light(239, 239, 239), dark(45, 45, 48), white(Qt::white);
    const struct {
        const char* name;
        QColor preferred, background, ink;
    } cases[] = {
        {"grey at 4.5:1 on white", QColor(118, 118, 118), white, Qt::black},
        {"secondary grey on the light window", QColor(120, 120, 120), light, Qt::black},
        {"orange on the light window", QColor(255, 149, 0), light, Qt::black},
        {"green on white", QColor(52, 199, 89), white, Qt::black},
        {"secondary grey on the dark window", QColor(140, 140, 144), dark, QColor(235, 235, 240)},
    };
    for (const auto& c : cases) {
        const QColor text = Contrast::legibleText(c.preferred, {c.background}, c.ink);
        EXPECT_FALSE(readsAsDrawn(c.preferred, c.background)) << c.name;
        EXPECT_TRUE(readsAsDrawn(text, c.background)) << c.name;
        if (c.preferred.hsvSaturation() > 0) {
            EXPECT_NEAR(text.hsvHue(), c.preferred.hsvHue(), 2) << c.name;
        }
    }
    EXPECT_EQ(Contrast::legibleText(Qt::black, {white, light}, Qt::black), QColor(Qt::black));
    // The selection behind white text is deepened as far as the text, as drawn, needs.
    const QColor selection = Contrast::behindText(QColor(48, 140, 198), Qt::white, Qt::black);
    EXPECT_TRUE(readsAsDrawn(Qt::white, selection));
    EXPECT_NEAR(selection.hsvHue(), QColor(48, 140, 198).hsvHue(), 2);
}

// The windows ask for the same colours at every paint, and a search answers each question
// once: asked again, or after questions that differ from it only a little (in alpha, in the
// threshold, in which background comes first, in which search), it answers as a thread
// that was never asked anything does.
TEST(Contrast, ASearchAnswersAsIfNothingWasAskedBefore) {
    const QColor orange(255, 149, 0), light(239, 239, 239);
    QColor halfOrange = orange;
    halfOrange.setAlphaF(0.5f);
    const std::vector<std::pair<const char*, std::function<QColor()>>> questions = {
        {"text on the light window", [&] { return Contrast::legibleText(orange, {light}, Qt::black); }},
        {"the same text half covering", [&] { return Contrast::legibleText(halfOrange, {light}, Qt::black); }},
        {"the same text in HSV", [&] { return Contrast::legibleText(orange.toHsv(), {light}, Qt::black); }},
        {"seen over the window, read on it and on a card",
         [&] { return Contrast::legibleText(halfOrange, {light, Qt::white}, Qt::black); }},
        {"seen over a card, read on it and on the window",
         [&] { return Contrast::legibleText(halfOrange, {Qt::white, light}, Qt::black); }},
        {"a boundary", [&] { return Contrast::atLeast(Contrast::kBoundary, orange, light, Qt::black); }},
        {"a focus mark", [&] { return Contrast::atLeast(Contrast::kFocusMark, orange, light, Qt::black); }},
        {"text on a card", [&] { return Contrast::legibleText(orange, {Qt::white}, Qt::black); }},
        {"a background for white text", [&] { return Contrast::behindText(orange, Qt::white, Qt::black); }},
    };
    for (const int round : {1, 2}) {
        for (const auto& [name, ask] : questions) {
            const QColor unasked = std::async(std::launch::async, ask).get();
            EXPECT_EQ(ask(), unasked) << name << ", round " << round;
        }
    }
}

// A text colour made legible reads on every surface of a window's palette, the window,
// the panels and the cards; one made legible on a surface of its own reads on that.
TEST(Contrast, TextColoursReadOnTheSurfacesTheyArePaintedOn) {
    widgetsApp();
    const Color shade = Color::text(0.04);
    for (const auto& [look, palette] :
         std::initializer_list<std::pair<const char*, QPalette>>{{"light", lightPalette()}, {"dark", darkPalette()}}) {
        for (const Color& colour : {DesignSystem::secondary(), DesignSystem::tertiary(),
                                    DesignSystem::named(DesignSystem::Named::orange)}) {
            const QColor text = colour.legible().resolve(palette);
            for (const QPalette::ColorRole surface : {QPalette::Window, QPalette::AlternateBase, QPalette::Base})
                EXPECT_TRUE(readsAsDrawn(text, palette.color(surface))) << look << " on role " << surface;
            const QColor onShade = colour.legibleOn(shade).resolve(palette);
            EXPECT_TRUE(readsAsDrawn(onShade, Contrast::over(shade.resolve(palette), palette.color(QPalette::Window))))
                << look;
            EXPECT_EQ(colour.legibleOn(shade).legible(), colour.legibleOn(shade)) << "keeps its surface";
        }
    }
}

// A link takes its label's link colour, again after a change of appearance (Qt's label
// keeps the blue of the palette its text was set in, 1.6:1 on the dark window).
TEST(Contrast, ALinkReadsInThePaletteItIsShownIn) {
    widgetsApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* link = new LinkLabel(QStringLiteral("See all 3 insights \u2192"), QStringLiteral("insights"), &window);
    layout->addWidget(link);
    window.show();
    for (const auto& [look, palette] :
         std::initializer_list<std::pair<const char*, QPalette>>{{"light", lightPalette()}, {"dark", darkPalette()}}) {
        window.setPalette(palette);
        QApplication::processEvents();
        EXPECT_GE(textContrast(window, *link), Contrast::kText) << look;
    }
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

// The surfaces text is painted on (the base of fields, cards and tables, the alternate
// base of panels and rows) let the text colours read by 4.5:1 once the application's
// style has the palette, in an active and an inactive window alike; a surface they read
// on already is left as the scheme has it.
TEST(ControlContrast, TextReadsOnEverySurfaceOfEveryScheme) {
    widgetsApp();
    const auto reads = [](const QPalette& palette, QPalette::ColorGroup group, const QColor& surface) {
        return Contrast::ratio(palette.color(group, QPalette::WindowText), surface) >= Contrast::kText &&
               Contrast::ratio(palette.color(group, QPalette::Text), surface) >= Contrast::kText;
    };
    for (const auto& [name, scheme] : desktopPalettes()) {
        const QPalette palette = polished(scheme);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            for (const QPalette::ColorRole surface : {QPalette::Base, QPalette::AlternateBase}) {
                const std::string what = name + (group == QPalette::Active ? "" : " inactive") + ", role " +
                                         std::to_string(surface) + ": " +
                                         palette.color(group, surface).name().toStdString();
                EXPECT_TRUE(reads(palette, group, palette.color(group, surface))) << what;
                if (reads(scheme, group, scheme.color(group, surface))) {
                    EXPECT_EQ(palette.color(group, surface), scheme.color(group, surface)) << what;
                }
            }
        }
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

// The controls that carry an outline or a focus mark, as the windows hold them: a tool
// button with a face (the popover's icon buttons), one without (the price editor's remove
// button), a button, a menu button, a check box and a text field (a price).
struct ControlSet {
    ControlSet(QStyle& style, QWidget* parent, const std::function<void(QWidget*)>& place)
        : tool(new QToolButton(parent)),
          flat(new QToolButton(parent)),
          push(new QPushButton(QStringLiteral("Show in File Manager"), parent)),
          menu(new QComboBox(parent)),
          box(new QCheckBox(QStringLiteral("All time"), parent)),
          field(new QLineEdit(parent)) {
        tool->setText(QStringLiteral("Export"));
        flat->setText(QStringLiteral("Remove"));
        flat->setAutoRaise(true);
        menu->addItems({QStringLiteral("All time"), QStringLiteral("Cycle of Jun 18")});
        field->setFixedWidth(72);
        for (QWidget* control : all()) {
            control->setStyle(&style);
            place(control);
        }
    }
    std::vector<QWidget*> all() const { return {tool, flat, push, menu, box, field}; }

    QToolButton* tool;
    QToolButton* flat;
    QPushButton* push;
    QComboBox* menu;
    QCheckBox* box;
    QLineEdit* field;
};

// A window of those controls drawn in one style and palette: once on the window and once
// on a form section's panel, as the settings window holds them.
class Controls {
public:
    Controls(QStyle& style, const QPalette& palette)
        : layout(new QVBoxLayout(&window)),
          section(new FormSection(QStringLiteral("Cost"), "dollarsign.circle.fill",
                                  {DesignSystem::named(DesignSystem::Named::green)}, &window)),
          onWindow(style, &window, [this](QWidget* control) { layout->addWidget(control); }),
          onPanel(style, &window, [this](QWidget* control) { section->addRow(control); }) {
        window.setPalette(palette);
        layout->addWidget(section);
        window.show();
        QApplication::setActiveWindow(&window);
        if (window.focusWidget()) window.focusWidget()->clearFocus();  // given by the window, not by Tab
    }

    QWidget window;
    QVBoxLayout* layout;
    FormSection* section;
    ControlSet onWindow;
    ControlSet onPanel;
};

// Where an outline or a focus mark runs down a control's left side, and points just
// beside it that show what it stands out from: what the control stands on, and its face
// or field.
struct Line {
    QWidget* control;
    QRect core;
    std::vector<QPoint> around;
};

// A colour difference no one misses (see colourDifference).
constexpr double kPlainlyApart = 10;

QPoint besideMiddle(const QWidget* control, int x) { return {x, control->height() / 2}; }
QRect downLeftSide(const QWidget* control, int x, int width) { return {x, control->height() / 2 - 2, width, 5}; }

QRect subElement(const QStyle& style, QStyle::SubElement element, const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return style.subElementRect(element, &option, box);
}

// The outlines of the button, the menu button, the check box and the text field (which
// stands out from its own field too).
std::vector<Line> outlinesOf(const ControlSet& set, const QStyle& style) {
    const QRect indicator = subElement(style, QStyle::SE_CheckBoxIndicator, set.box);
    const QPoint indicatorSide(indicator.left(), indicator.center().y());
    return {
        {set.push, downLeftSide(set.push, 0, 1), {besideMiddle(set.push, -2)}},
        {set.menu, downLeftSide(set.menu, 0, 1), {besideMiddle(set.menu, -2)}},
        {set.box, QRect(indicatorSide - QPoint(0, 2), QSize(1, 5)), {indicatorSide - QPoint(2, 0)}},
        {set.field, downLeftSide(set.field, 0, 1),
         {besideMiddle(set.field, -2), besideMiddle(set.field, set.field->width() - 4)}},
    };
}

// The focus mark of each control.
std::vector<Line> marksOf(const ControlSet& set, const QStyle& style) {
    const QRect ring = subElement(style, QStyle::SE_CheckBoxFocusRect, set.box);
    const QPoint ringSide(ring.left(), ring.center().y());
    const auto side = [](const QWidget* control, int x) { return downLeftSide(control, x, 2); };
    return {
        // The style's focus rectangle stands 3 inside a tool button, on its face if it has one.
        {set.tool, side(set.tool, 3), {besideMiddle(set.tool, 2)}},
        {set.flat, side(set.flat, 3), {besideMiddle(set.flat, 1)}},
        // A button's or menu button's mark lies over its outline, as a field's does.
        {set.push, side(set.push, 0), {besideMiddle(set.push, -2), besideMiddle(set.push, 4)}},
        {set.menu, side(set.menu, 0), {besideMiddle(set.menu, -2), besideMiddle(set.menu, 4)}},
        {set.box, QRect(ringSide - QPoint(0, 2), QSize(2, 5)), {ringSide - QPoint(2, 0)}},
        {set.field, side(set.field, 0), {besideMiddle(set.field, -2), besideMiddle(set.field, set.field->width() - 4)}},
    };
}

// The line, as the window is drawn in `picture`, stands out by `minimum` from each point
// beside it.
void expectStandsOut(const QImage& picture, const QWidget& window, const Line& line, double minimum,
                     const std::string& what) {
    const QPoint at = line.control->mapTo(&window, QPoint(0, 0));
    for (const QPoint& beside : line.around) {
        const QColor around = picture.pixelColor(at + beside);
        EXPECT_GE(strongestContrast(picture, line.core.translated(at), around), minimum)
            << what << line.control->metaObject()->className() << " beside " << around.name().toStdString();
    }
}

// Every pixel of the mark differs plainly in colour from what was there before the
// control had the keyboard: a mark over an outline is no outline drawn thicker.
void expectChangesColour(const QImage& before, const QImage& after, const QWidget& window, const Line& mark,
                         const std::string& what) {
    const QRect core = mark.core.translated(mark.control->mapTo(&window, QPoint(0, 0)));
    QPoint least = core.topLeft();
    for (int y = core.top(); y <= core.bottom(); ++y)
        for (int x = core.left(); x <= core.right(); ++x)
            if (colourDifference(before.pixelColor(x, y), after.pixelColor(x, y)) <
                colourDifference(before.pixelColor(least), after.pixelColor(least)))
                least = {x, y};
    EXPECT_GE(colourDifference(before.pixelColor(least), after.pixelColor(least)), kPlainlyApart)
        << what << mark.control->metaObject()->className() << ": " << before.pixelColor(least).name().toStdString()
        << " before, " << after.pixelColor(least).name().toStdString() << " with the keyboard";
}

// The outlines stand out by 3:1 from everything beside them, and the mark of every
// control Tab reaches clearly more, on the window as on a panel, in the whole-number
// pixels drawn; and each mark shows in a colour of its own.
void expectMarksStandOut(const QString& styleName) {
    for (auto [name, palette] : desktopPalettes()) {
        ContrastStyle style(QStyleFactory::create(styleName));
        style.polish(palette);
        Controls controls(style, palette);
        const std::pair<std::string, const ControlSet&> sets[] = {
            {styleName.toStdString() + ", " + name + " on the window: ", controls.onWindow},
            {styleName.toStdString() + ", " + name + " on a panel: ", controls.onPanel},
        };
        const QImage unfocused = controls.window.grab().toImage();
        for (const auto& [when, set] : sets)
            for (const Line& outline : outlinesOf(set, style))
                expectStandsOut(unfocused, controls.window, outline, Contrast::kBoundary, when + "outline of ");
        for (const auto& [when, set] : sets) {
            for (const Line& mark : marksOf(set, style)) {
                ASSERT_TRUE(tabTo(controls.window, *mark.control)) << when;
                const QImage focused = controls.window.grab().toImage();
                expectStandsOut(focused, controls.window, mark, Contrast::kFocusMark, when + "focus mark of ");
                expectChangesColour(unfocused, focused, controls.window, mark, when + "focus mark of ");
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
