// The weekly-limit bars: the percent, its tint and the fill around 50 and 80 and out of
// range, the reset text for the same day and another under a fixed clock, and which bars
// an agent's column holds.
#include "VellumtideApp/dashboard/ToolLimitRow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "app/DashboardFixture.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Hands gtest the window test environment, which it owns and sets up before any test in this
// binary runs; the pointer is kept only so the call happens during static initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The three level tints the cases expect: mint below 50, amber from 50, and red from 80 (49.6 is
// mint, 79.9 amber, 80 red).
const QColor kMint = QColor::fromRgbF(0.45f, 0.95f, 0.70f);
const QColor kAmber = QColor::fromRgbF(1.0f, 0.76f, 0.30f);
const QColor kRed = QColor::fromRgbF(1.0f, 0.42f, 0.40f);

// The hero card's blue at its top-leading corner, behind every point of a bar.
const QColor kCardBlue = QColor::fromRgbF(0.22f, 0.26f, 0.85f);
// Reports the same card blue for every widget and point, so each bar's percent colour is judged
// against one known backdrop.
const Backdrop blue = [](const QWidget&, const QPointF&) { return kCardBlue; };

// Every row goes through shownPercent first, and the text, tint and fills are all checked on its
// result.
TEST(LimitBar, PercentTintAndFill) {
    const struct {
        std::optional<double> used;
        const char* text;
        QColor tint;
        bool tintedText;
        double weeklyFill;  // in a track 200 wide
        // The 5-hour bar has a minimum fill of 4 against the weekly bar's 6: 2.5 percent gives 200
        // × 2.5 / 100 = 5 here but 6 weekly, while 0, negative, missing and NaN readings give the
        // bare minimums.
        double fiveHourFill;
    } cases[] = {
        {49.6, "50%", kMint, false, 99.2, 99.2},  // the tint tests the unrounded percent
        {50, "50%", kAmber, true, 100, 100},
        {79.9, "80%", kAmber, true, 159.8, 159.8},
        {80, "80%", kRed, true, 160, 160},
        {150, "100%", kRed, true, 200, 200},
        {-3, "0%", kMint, false, 6, 4},
        {std::nullopt, "0%", kMint, false, 6, 4},
        {std::numeric_limits<double>::quiet_NaN(), "0%", kMint, false, 6, 4},
        {1, "1%", kMint, false, 6, 4},  // 2 wide: the minimum holds
        {2.5, "3%", kMint, false, 6, 5},
    };
    for (const auto& c : cases) {
        // Clamps the reading: 150 becomes 100 (text "100%", a full 200 fill), and -3, a missing
        // value and NaN all become 0.
        const double p = LimitBarRules::shownPercent(c.used);
        // Labels each failure with the raw input, or "missing" for an absent reading.
        const std::string label = c.used ? std::to_string(*c.used) : "missing";
        EXPECT_EQ(DesignSystem::percentText(p), QString::fromLatin1(c.text)) << label;
        EXPECT_EQ(LimitBarRules::tint(p), c.tint) << label;
        EXPECT_EQ(LimitBarRules::tintsText(p), c.tintedText) << label;
        // The last argument picks the weekly bar (true) or the 5-hour bar (false); only their
        // minimum widths differ in these cases.
        EXPECT_NEAR(LimitBarRules::fillWidth(p, 200, true), c.weeklyFill, 1e-9) << label;
        EXPECT_NEAR(LimitBarRules::fillWidth(p, 200, false), c.fiveHourFill, 1e-9) << label;
    }
    // The spoken name uses the clamped percent, so -3 reads as "0 percent used".
    EXPECT_EQ(LimitBarRules::accessibleName(QStringLiteral("Codex \u00b7 weekly"), LimitBarRules::shownPercent(-3)),
              QStringLiteral("Codex \u00b7 weekly 0 percent used"));
    // The name rounds the percent as the text does: 72.5 reads as 73.
    EXPECT_EQ(LimitBarRules::accessibleName(QStringLiteral("Claude \u00b7 5-hour"), 72.5),
              QStringLiteral("Claude \u00b7 5-hour 73 percent used"));
}

// From 50 the percent keeps its tint's hue, paled as far as reading 4.5:1 on every colour
// behind it takes; where even white reads less, it is white.
TEST(LimitBar, PercentColourOnTheCard) {
    const QColor lighterBlue = QColor::fromRgbF(0.12f, 0.50f, 0.85f);  // white reads 4.2:1 on it
    // Each case gives the percent, every colour that can sit behind it, and the expected tint.
    const struct {
        double percent;
        std::initializer_list<QColor> behind;
        QColor tint;  // none: white
    } cases[] = {
        {49.6, {kCardBlue}, {}},
        {50, {kCardBlue}, kAmber},
        {79.9, {kCardBlue, QColor(43, 96, 217)}, kAmber},
        {80, {kCardBlue}, kRed},
        {100, {kCardBlue, QColor(43, 96, 217)}, kRed},
        {80, {kCardBlue, lighterBlue}, {}},
    };
    for (const auto& c : cases) {
        const QColor colour = LimitBarRules::percentColour(c.percent, c.behind);
        // A default-constructed QColor is invalid, and the table uses it to mean that white is
        // expected: below 50, and where white itself falls short of 4.5:1.
        if (!c.tint.isValid()) {
            EXPECT_EQ(colour, QColor(Qt::white)) << c.percent;
            continue;
        }
        // Only the hue is pinned, within 0.005, because paling the tint moves its other
        // components; the loop then checks the contrast ratio against each backdrop separately.
        EXPECT_NEAR(colour.hsvHueF(), c.tint.hsvHueF(), 0.005) << c.percent;
        for (const QColor& behind : c.behind)
            EXPECT_GE(Contrast::ratio(colour, behind), Contrast::kText) << c.percent << " on " << behind.name().toStdString();
    }
}

TEST(LimitBar, ResetTextForTheSameDayAndAnother) {
    // Now is Thursday 2026-06-18 15:04:05 UTC, in UTC.
    const Date now{kNow};
    // Turns an offset from kNow into the whole-second optional timestamp that resetText takes.
    const auto at = [](double seconds) { return std::optional<int64_t>(int64_t(seconds)); };
    // No reset time gives no text at all, not an empty string.
    EXPECT_EQ(LimitBarRules::resetText(std::nullopt, now), std::nullopt);
    // Three hours on is 18:04 on the same day, so only the time is shown, without its seconds.
    EXPECT_EQ(LimitBarRules::resetText(at(kNow + 3 * kHour), now), QStringLiteral("resets 6:04 PM"));
    EXPECT_EQ(LimitBarRules::resetText(at(kNow - 15 * kHour), now), QStringLiteral("resets 12:04 AM"))
        << "earlier on the same day";
    // Nine hours on is 00:04 on Friday, a different calendar day, so the weekday is prefixed.
    EXPECT_EQ(LimitBarRules::resetText(at(kNow + 9 * kHour), now), QStringLiteral("resets Fri 12:04 AM"))
        << "just past midnight is another day";
    EXPECT_EQ(LimitBarRules::resetText(at(kNow - kDay), now), QStringLiteral("resets Wed 3:04 PM"));
    EXPECT_EQ(LimitBarRules::resetText(at(kNow + 9 * kDay), now), QStringLiteral("resets Sat 3:04 PM"))
        << "more than a week ahead names the weekday only";

    // The C locale's own short time has seconds; the bar's texts do not.
    QLocale::setDefault(QLocale::c());
    // Under the C locale the same times come out in 24-hour form.
    EXPECT_EQ(LimitBarRules::resetText(at(kNow + 3 * kHour), now), QStringLiteral("resets 18:04"));
    EXPECT_EQ(LimitBarRules::resetText(at(kNow - kDay), now), QStringLiteral("resets Wed 15:04"));
    // Puts back the US English default that the 12-hour texts above depend on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(ToolLimitRow, WeeklyBarAndTheFiveHourBarWhenItHasAPercent) {
    const Date now{kNow};
    // The weekly reading has 62 percent with a reset two days later (Saturday 15:04). noPercent
    // has a reset but no percent, and idle has a percent of 0 but no reset.
    RateLimitInfo weekly;
    weekly.usedPercent = 62;
    weekly.resetsAt = int64_t(kNow + 2 * kDay);
    RateLimitInfo noPercent;
    noPercent.resetsAt = int64_t(kNow + kHour);
    RateLimitInfo idle;
    idle.usedPercent = 0;

    // Lists each bar in order as its title and shown percent, so the expectations cover both which
    // bars appear and in what order.
    const auto titles = [](const ToolLimitRow& row) {
        QStringList shown;
        for (const LimitBar* bar : row.bars()) shown << bar->title() + QLatin1Char(' ') + DesignSystem::percentText(bar->percent());
        return shown;
    };
    EXPECT_EQ(titles(ToolLimitRow(ToolKind::codex, weekly, std::nullopt, now, blue)),
              QStringList{QStringLiteral("Codex \u00b7 weekly 62%")});
    EXPECT_EQ(titles(ToolLimitRow(ToolKind::claudeCode, weekly, noPercent, now, blue)),
              QStringList{QStringLiteral("Claude \u00b7 weekly 62%")});
    // A 5-hour reading counts once it has a percent, even 0; a reset time alone (noPercent) adds
    // no bar.
    EXPECT_EQ(titles(ToolLimitRow(ToolKind::claudeCode, weekly, idle, now, blue)),
              (QStringList{QStringLiteral("Claude \u00b7 weekly 62%"), QStringLiteral("Claude \u00b7 5-hour 0%")}));

    const ToolLimitRow row(ToolKind::claudeCode, weekly, idle, now, blue);
    EXPECT_EQ(row.width(), ToolLimitRow::columnWidth);
    EXPECT_EQ(row.bars()[0]->resetText(), QStringLiteral("resets Sat 3:04 PM"));
    EXPECT_EQ(row.bars()[1]->resetText(), std::nullopt) << "no reset time, no third line";
    // The weekly bar is taller because it has the reset line, which the 5-hour bar lacks.
    EXPECT_GT(row.bars()[0]->sizeHint().height(), row.bars()[1]->sizeHint().height());
    EXPECT_EQ(row.bars()[1]->accessibleName(), QStringLiteral("Claude \u00b7 5-hour 0 percent used"));
}

}  // namespace
