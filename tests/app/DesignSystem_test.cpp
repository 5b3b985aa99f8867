// The shared look: token texts, label colours, light and dark, and the small components.
#include "VellumtideApp/design/DesignSystem.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include "VellumtideApp/design/Symbols.hpp"
#include "app/NamesAsWritten.hpp"
#include "app/Palettes.hpp"
#include "app/WidgetsApp.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Every test built on this fixture first has the application from widgetsApp(), which widgets
// need, and runs with the design system's animations switched off.
class DesignSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        widgetsApp();
        DesignSystem::setAnimationsEnabled(false);
    }
};

// fmtTokens prints counts below 1000 as they are, then thousands and millions with one decimal and
// billions with two. 999,999 is 999.999K, which rounds up to "1000.0K" rather than moving on to
// "1.0M". The smallest int64 divided by 10^9 gives -9223372036.854…, so it prints as
// "-9223372036.85B" with no overflow from negating it.
TEST(FmtTokens, CompactTexts) {
    const struct {
        int64_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.0K"},
        {1049, "1.0K"},
        {1500, "1.5K"},
        {999'999, "1000.0K"},  // the threshold is tested before rounding
        {1'000'000, "1.0M"},
        {123'456'789, "123.5M"},
        {999'999'999, "1000.0M"},
        {1'000'000'000, "1.00B"},
        {1'234'567'890'123, "1234.57B"},
        {-1500, "-1.5K"},
        {-42, "-42"},
        {std::numeric_limits<int64_t>::min(), "-9223372036.85B"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmtTokens(c.count), c.text) << c.count;
}

// Only a count of exactly 1 takes the singular, so 0 reads "0 tokens". Larger counts keep
// fmtTokens' compact text, so 1500 becomes "1.5K tokens".
TEST(TokenCount, OneTokenInTheSingular) {
    const struct {
        int64_t count;
        const char* text;
    } cases[] = {{1, "1 token"}, {0, "0 tokens"}, {2, "2 tokens"}, {1500, "1.5K tokens"}};
    for (const auto& c : cases) EXPECT_EQ(DesignSystem::tokenCount(c.count), QString::fromLatin1(c.text)) << c.count;
}

// LC_NUMERIC is saved first and put back at the end. A failed EXPECT does not return, so the
// restore still runs. The skip only happens when both setlocale calls failed, and a failed call
// leaves the locale unchanged.
TEST(FmtTokens, PointUnderACommaLocale) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(fmtTokens(1500), "1.5K");
    EXPECT_EQ(fmtTokens(1'234'567'890), "1.23B");
    std::setlocale(LC_NUMERIC, before.c_str());
}

// The index is djb2 over Unicode scalars, mod 16. The first two cases are worked in their
// comments: 5381 mod 16 = 5, and 177670 mod 16 = 6. The last case only checks that the same label
// gives the same index twice.
TEST(StableIndex, Djb2OverUnicodeScalars) {
    const struct {
        const char* label;
        std::size_t index;
    } cases[] = {
        {"", 5},            // 5381 mod 16
        {"a", 6},           // (5381 × 33 + 97) mod 16
        {"\u00e9", 14},     // é as one scalar, U+00E9 (its UTF-8 bytes would give 1)
        {"\U0001F600", 5},  // one scalar beyond 16 bits (its UTF-16 halves would give 2)
        {"vellumtide", DesignSystem::stableIndex("vellumtide")},
    };
    for (const auto& c : cases) EXPECT_EQ(DesignSystem::stableIndex(c.label), c.index) << c.label;
    // The same text always lands on the same colour, across the sixteen.
    EXPECT_EQ(DesignSystem::stableColor(""), DesignSystem::paletteLight()[5]);
    // This takes the first single letter from a to z whose index is 8 or more. The ASSERT stops
    // the test if no letter reaches that far, since the letter kept would then be below 8.
    std::string beyondEight;
    for (char c = 'a'; c <= 'z' && DesignSystem::stableIndex(beyondEight) < 8; ++c) beyondEight = std::string(1, c);
    ASSERT_GE(DesignSystem::stableIndex(beyondEight), 8u);
    // Indices 8 to 15 take the dark palette's colour at index − 8, and indices 0 to 7 take the
    // light palette's. A label therefore has one fixed colour, whatever the appearance.
    EXPECT_EQ(DesignSystem::stableColor(beyondEight),
              DesignSystem::paletteDark()[DesignSystem::stableIndex(beyondEight) - 8]);
}

// Kinds match by exact, case-sensitive label, so "codex" is not a kind. Each kind owns a slot that
// resolves in the light or dark eight-colour palette of the QPalette it is given. Any other label
// gets the secondary text colour.
TEST_F(DesignSystemTest, KindColourFollowsTheAppearance) {
    const QPalette light = lightPalette();
    const QPalette dark = darkPalette();
    ASSERT_FALSE(DesignSystem::isDark(light));
    ASSERT_TRUE(DesignSystem::isDark(dark));
    const struct {
        const char* label;
        int slot;  // -1: not a kind, the secondary text colour
    } cases[] = {
        {"Codex", 2}, {"Codex sub-agents", 4}, {"Codex auto-review", 7}, {"Claude Code", 1},
        {"Claude Code sub-agents", 5}, {"codex", -1}, {"my-project", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        const Color colour = DesignSystem::kindColor(c.label);
        if (c.slot < 0) {
            EXPECT_EQ(colour, DesignSystem::secondary()) << c.label;
            continue;
        }
        EXPECT_EQ(colour.resolve(light), DesignSystem::paletteLight()[c.slot]) << c.label;
        EXPECT_EQ(colour.resolve(dark), DesignSystem::paletteDark()[c.slot]) << c.label;
    }
    // Codex is slot 2. In the dark palette its components are about 1.0, 0.62 and 0.25, within
    // 1e-3.
    const QColor codexDark = DesignSystem::kindColor("Codex").resolve(dark);
    EXPECT_NEAR(codexDark.redF(), 1.0, 1e-3);
    EXPECT_NEAR(codexDark.greenF(), 0.62, 1e-3);
    EXPECT_NEAR(codexDark.blueF(), 0.25, 1e-3);
    // Slots are taken mod 8, so slot 10 lands on slot 2.
    EXPECT_EQ(DesignSystem::adaptiveColor(10), DesignSystem::adaptiveColor(2)) << "slots wrap at eight";
}

// The five kind labels give their kind colour. Any other label, including the lower-case "codex"
// and the empty label, resolves to its stableColor under both palettes.
TEST_F(DesignSystemTest, SeriesColourIsTheKindsOrTheLabelsOwn) {
    const QPalette light = lightPalette();
    const QPalette dark = darkPalette();
    for (const char* kind : {"Codex", "Codex sub-agents", "Codex auto-review", "Claude Code", "Claude Code sub-agents"})
        EXPECT_EQ(DesignSystem::seriesColor(kind), DesignSystem::kindColor(kind)) << kind;
    // A model or any other label keeps one colour in both appearances.
    for (const char* label : {"gpt-5", "unknown", "codex", ""}) {
        EXPECT_EQ(DesignSystem::seriesColor(label).resolve(light), DesignSystem::stableColor(label)) << label;
        EXPECT_EQ(DesignSystem::seriesColor(label).resolve(dark), DesignSystem::stableColor(label)) << label;
    }
}

// The bar is full (fraction 1.0), so its middle pixel at (50, 4) shows the fill colour. Grabbing
// after each setPalette shows that the colour is chosen when painting, not when the bar is built.
TEST_F(DesignSystemTest, PaintedColourIsResolvedAtPaintTime) {
    // One widget, never rebuilt: the desktop switching to dark changes what it paints.
    ProgressBar bar(1.0, {DesignSystem::kindColor("Codex")}, 8);
    bar.resize(100, 8);
    bar.setPalette(lightPalette());
    const QColor inLight = bar.grab().toImage().pixelColor(50, 4);
    bar.setPalette(darkPalette());
    const QColor inDark = bar.grab().toImage().pixelColor(50, 4);
    // Each channel may differ by 1, which allows for rounding when the colour is painted and read
    // back.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
               std::abs(a.blue() - b.blue()) <= 1;
    };
    EXPECT_TRUE(near(inLight, DesignSystem::paletteLight()[2])) << inLight.name().toStdString();
    EXPECT_TRUE(near(inDark, DesignSystem::paletteDark()[2])) << inDark.name().toStdString();
}

// With a width of 100, the fraction is clamped to 0…1, and NaN counts as 0. The result is never
// below 2, so 0.01 gives 2 rather than 1, and 3 or infinity gives 100.
TEST(ProgressBarFill, ClampedAndNeverBelowTwo) {
    const struct {
        double fraction;
        double width;
    } cases[] = {
        {0, 2}, {-0.5, 2}, {std::nan(""), 2}, {0.01, 2}, {0.5, 50}, {1, 100}, {3, 100},
        {std::numeric_limits<double>::infinity(), 100},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ProgressBar::fillWidth(c.fraction, 100), c.width) << c.fraction;
}

// Rounding is half away from zero: 49.5 gives 50 and −0.5 gives −1. −0.4 rounds to "0%", not
// "-0%". NaN and 1e300 both print an em dash in place of the number.
TEST(PercentText, RoundsHalfAwayFromZero) {
    const struct {
        double percent;
        const char* text;
    } cases[] = {
        {49.5, "50%"}, {49.4, "49%"}, {0, "0%"}, {-0.4, "0%"}, {-0.5, "-1%"}, {250, "250%"},
        {std::nan(""), "\u2014%"}, {1e300, "\u2014%"},
    };
    for (const auto& c : cases) EXPECT_EQ(DesignSystem::percentText(c.percent), QString::fromUtf8(c.text)) << c.percent;
}

// A header appears only when there is a title. The symbol appears only when there are both a title
// and an icon, so an icon without a title shows neither.
TEST_F(DesignSystemTest, CardHeaderOnlyWithATitle) {
    const struct {
        std::optional<QString> title;
        std::optional<std::string> icon;
        bool header;
        bool symbol;
    } cases[] = {
        {std::nullopt, "flame.fill", false, false},
        {QStringLiteral("Daily usage"), std::nullopt, true, false},
        {QStringLiteral("Daily usage"), "chart.bar.fill", true, true},
    };
    for (const auto& c : cases) {
        Card card(c.title, c.icon, new QWidget);
        const auto* title = card.findChild<ElidedLabel*>(QStringLiteral("cardTitle"));
        EXPECT_EQ(title != nullptr, c.header);
        if (title) {
            EXPECT_EQ(title->text(), *c.title);
        }
        EXPECT_EQ(card.findChild<SymbolView*>() != nullptr, c.symbol);
    }
}

TEST_F(DesignSystemTest, StatCardAndBadgeTexts) {
    StatCard card("bolt.fill", {DesignSystem::named(DesignSystem::Named::green)}, QStringLiteral("73%"),
                  QStringLiteral("cache hit"));
    EXPECT_EQ(card.value(), QStringLiteral("73%"));
    EXPECT_EQ(card.findChild<ElidedLabel*>(QStringLiteral("statLabel"))->text(), QStringLiteral("cache hit"));
    // Each tool kind has a two-letter badge text, and a Codex badge is 20 wide.
    EXPECT_EQ(ToolBadge::text(ToolKind::codex), QStringLiteral("CX"));
    EXPECT_EQ(ToolBadge::text(ToolKind::claudeCode), QStringLiteral("CC"));
    EXPECT_EQ(ToolBadge(ToolKind::codex).sizeHint().width(), 20);
}

// At width 60 the shown text is cut and ends in U+2026. text() still returns the whole string, and
// at the size hint nothing is cut.
TEST_F(DesignSystemTest, ElidedLabelCutsWithAnEllipsis) {
    ElidedLabel label(QStringLiteral("a-rather-long-project-name-that-does-not-fit"));
    label.resize(60, label.sizeHint().height());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(label.text(), QStringLiteral("a-rather-long-project-name-that-does-not-fit"));
    label.resize(label.sizeHint());
    EXPECT_EQ(label.shownText(), label.text());
}

// An elided label keeps a text's spaces as written, a run of them or a no-break one, and
// shows a text over several lines, or with a tab, on one.
TEST_F(DesignSystemTest, ElidedLabelKeepsSpacesAndShowsLinesOnOne) {
    ElidedLabel label(QStringLiteral("two  spaces,\u00A0no-break\tand a line\nbreak"));
    label.resize(label.sizeHint());
    // The tab and the newline each turn into one space. The double space and the no-break space
    // stay as they are.
    EXPECT_EQ(label.shownText().toStdString(), "two  spaces,\u00A0no-break and a line break");
    // A one-line label is one font line high plus 1.
    EXPECT_EQ(label.sizeHint().height(), label.fontMetrics().height() + 1) << "one line high";
}

// A label shows a text that names a path or a project as written, every space kept and
// nothing read as markup, right-to-left letters in their order, and is copied so; it still
// wraps at the spaces where it must.
TEST_F(DesignSystemTest, TextLabelShowsAndCopiesItsTextAsWritten) {
    // Each entry gives a name, its form as shown and a one-line flag. expectShownAsWritten checks
    // the label against the full sentence built around the name.
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
        SCOPED_TRACE(name);
        const QString text = QString::fromStdString("The old file is kept at /home/" + shown + "/history.");
        TextLabel label(text, DesignSystem::TextStyle::caption, DesignSystem::secondary());
        expectShownAsWritten(label, text);
    }
    TextLabel wrapped(QStringLiteral("Usage history could not be read and was started anew."),
                      DesignSystem::TextStyle::caption, DesignSystem::secondary());
    wrapped.setWordWrap(true);
    // At width 80 the sentence needs at least three times the height it has at 2000, which shows
    // it wraps at its spaces.
    EXPECT_GE(wrapped.heightForWidth(80), 3 * wrapped.heightForWidth(2000)) << "a line for every word or two";
}

// setCurrentIndex changes the index without emitting. A click on a segment emits exactly once,
// carrying the new index.
TEST_F(DesignSystemTest, SegmentedControlEmitsOnlyForTheUser) {
    SegmentedControl control(QStringLiteral("Scope"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                             SegmentedControl::Size::small);
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    EXPECT_EQ(control.currentIndex(), 0);
    control.setCurrentIndex(2);
    EXPECT_EQ(control.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 0);
    control.segment(1)->click();
    EXPECT_EQ(control.currentIndex(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toInt(), 1);
}

TEST_F(DesignSystemTest, EverySymbolHasAGlyphOrADot) {
    // The glyph check runs only when the symbol font is present. Every listed name must then map
    // to a codepoint the font covers.
    if (Symbols::fontAvailable()) {
        const QFontMetrics metrics(Symbols::font(24));
        for (const std::string_view name : Symbols::names())
            EXPECT_TRUE(metrics.inFont(QChar(*Symbols::codepoint(name)))) << name;
    }
    // An unknown name draws a neutral mark instead of failing.
    EXPECT_FALSE(Symbols::codepoint("no.such.symbol"));
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Symbols::paint(painter, "no.such.symbol", QRectF(0, 0, 24, 24), Qt::black);
    painter.end();
    EXPECT_GT(qAlpha(image.pixel(12, 12)), 0);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
}

TEST(Fmt, DateTextsInTheUsersLocale) {
    widgetsApp();
    // With TZ set to UTC and tzset() applied, the Date's seconds since the epoch format as the UTC
    // time given in the comment below.
    setenv("TZ", "UTC", 1);
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const Date thursday{1781795045};  // 2026-06-18 15:04:05 UTC
    EXPECT_EQ(Fmt::weekdayTime(thursday), QStringLiteral("Thu 3:04 PM"));
    EXPECT_EQ(Fmt::dateTime(thursday), QStringLiteral("Jun 18, 2026 3:04 PM"));
    EXPECT_EQ(Fmt::monthDayTime(thursday), QStringLiteral("Jun 18, 3:04 PM"));
    EXPECT_EQ(Fmt::timeWithSeconds(thursday), QStringLiteral("3:04:05 PM"));
    EXPECT_EQ(Fmt::monthDay(thursday), QStringLiteral("Jun 18"));
}

// Every date text but the request table's time drops the seconds, also where the
// locale's own short time keeps them (C, and POSIX and C.UTF-8, which are C).
TEST(Fmt, DateTextsWithoutSecondsInEveryLocale) {
    widgetsApp();
    setenv("TZ", "UTC", 1);
    tzset();
    const Date thursday{1781795045};  // 2026-06-18 15:04:05 UTC
    const struct {
        QLocale locale;
        const char* time;
        const char* dateTime;
        const char* weekdayTime;
        const char* monthDayTime;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3:04 PM", "Jun 18, 2026 3:04 PM", "Thu 3:04 PM",
         "Jun 18, 3:04 PM"},
        {QLocale::c(), "15:04", "18 Jun 2026 15:04", "Thu 15:04", "18 Jun, 15:04"},
        {QLocale(QStringLiteral("POSIX")), "15:04", "18 Jun 2026 15:04", "Thu 15:04", "18 Jun, 15:04"},
        {QLocale(QStringLiteral("C.UTF-8")), "15:04", "18 Jun 2026 15:04", "Thu 15:04", "18 Jun, 15:04"},
        {QLocale(QLocale::German, QLocale::Germany), "15:04", "18. Juni 2026 15:04", "Do. 15:04", "18. Juni, 15:04"},
    };
    // Each locale in turn becomes the default. The US English default is restored after the loop,
    // which every case reaches because EXPECT does not return.
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        const std::string name = c.locale.name().toStdString();
        EXPECT_EQ(Fmt::time(thursday).toStdString(), c.time) << name;
        EXPECT_EQ(Fmt::dateTime(thursday).toStdString(), c.dateTime) << name;
        EXPECT_EQ(Fmt::weekdayTime(thursday).toStdString(), c.weekdayTime) << name;
        EXPECT_EQ(Fmt::monthDayTime(thursday).toStdString(), c.monthDayTime) << name;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The patterns come from each locale's own formats, with seconds, zones and weekdays removed
// together with their separators. Month-day patterns also drop the year along with any suffix that
// belongs to it, while a day's suffix stays.
TEST(Fmt, PatternsLoseSecondsZonesAndWeekdaysWithTheirSeparators) {
    const struct {
        QLocale locale;
        const char* time;
        const char* date;
        const char* monthDay;
    } cases[] = {
        {QLocale::c(), "HH:mm", "d MMM yyyy", "d MMM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "h:mm AP", "MMM d, yyyy", "MMM d"},
        {QLocale(QLocale::German, QLocale::Germany), "HH:mm", "d. MMM yyyy", "d. MMM"},
        // A year's own suffix goes with it; a day's stays.
        {QLocale(QLocale::Japanese, QLocale::Japan), "H:mm", "yyyy\u5e74M\u6708d\u65e5", "M\u6708d\u65e5"},
        {QLocale(QLocale::Russian, QLocale::Russia), "HH:mm", "d MMM yyyy '\u0433'.", "d MMM"},
    };
    for (const auto& c : cases) {
        const std::string name = c.locale.name().toStdString();
        EXPECT_EQ(Fmt::shortTimePattern(c.locale).toStdString(), c.time) << name;
        EXPECT_EQ(Fmt::datePattern(c.locale).toStdString(), c.date) << name;
        EXPECT_EQ(Fmt::monthDayPattern(c.locale).toStdString(), c.monthDay) << name;
    }
}

// Leading and trailing blanks are trimmed. Each run of CR, LF, tab, spaces, U+2028 or U+2029
// becomes a single space, so a text of nothing but line breaks becomes empty.
TEST(OneLine, LineBreaksAndRunsOfBlanksReadAsOneSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fix the parser", "Fix the parser"},
        {"Fix the parser\nand its tests", "Fix the parser and its tests"},
        {"  Fix\r\n\r\n\tthe parser \n", "Fix the parser"},
        {"a\u2028b\u2029c", "a b c"},
        {"\n\n", ""},
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(DesignSystem::oneLine(QString::fromUtf8(given)).toStdString(), shown) << given;
}

}  // namespace
