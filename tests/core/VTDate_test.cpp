#include "VellumtideCore/VTDate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/ScopedZone.hpp"

using vt::Date;
namespace VTDate = vt::VTDate;

namespace {

using vt::test::ScopedZone;

// Local keys keep the zone of their first use, so the whole program runs in one zone.
[[maybe_unused]] auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new vt::test::ProgramZone(vt::test::kCentralEuropeanZone));

Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return Date{double(timegm(&fields)) + second};
}

// The C library's own formatting as an independent reference (the "C" locale is in force).
std::string strftimeOf(Date date, const char* pattern, bool local) {
    const std::time_t seconds = std::time_t(std::floor(date.epoch));
    std::tm fields{};
    if (local)
        localtime_r(&seconds, &fields);
    else
        gmtime_r(&seconds, &fields);
    char text[64];
    std::strftime(text, sizeof text, pattern, &fields);
    return text;
}

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields.tm_year + 1900;
}

std::string yearSuffixUnlessCurrent(int year) {
    return year == currentYear() ? "" : ", " + std::to_string(year);
}

struct KeyCase {
    Date date;
    std::string key;
};

}  // namespace

TEST(VTDate, IsoWeekKeysUseTheWeekNumberingYear) {
    const std::vector<KeyCase> cases = {
        {utc(2024, 12, 30, 10), "2025-W01"},       // a Monday that starts week 1 of the next year
        {utc(2021, 1, 3, 23, 59), "2020-W53"},     // a Sunday still in the last week of 2020
        {utc(2026, 1, 5), "2026-W02"},
        {utc(2027, 1, 1), "2026-W53"},
        {utc(2026, 1, 1), "2026-W01"},             // a Thursday: its week is week 1
        {utc(2025, 6, 7, 14, 5), "2025-W23"},
        {utc(2010, 1, 3, 23, 59, 59), "2009-W53"},
        {utc(2010, 1, 4), "2010-W01"},
        {utc(1969, 12, 29), "1970-W01"},           // before 1970 the arithmetic still holds
        {utc(1969, 12, 28, 23, 59, 59), "1969-W52"},
    };
    for (const auto& c : cases) EXPECT_EQ(VTDate::isoWeekKey(c.date), c.key) << VTDate::utcString(c.date);
}

TEST(VTDate, UtcDayKeysFollowTheUtcCalendarWhateverTheLocalDay) {
    // 23:59:59Z and 00:00Z fall in one local day in this zone (01:59 and 02:00 summer time).
    EXPECT_EQ(VTDate::utcDayKey(utc(2025, 6, 7, 23, 59, 59)), "2025-06-07");
    EXPECT_EQ(VTDate::utcDayKey(utc(2025, 6, 8)), "2025-06-08");
    EXPECT_EQ(VTDate::localDayKey(utc(2025, 6, 7, 23, 59, 59)), VTDate::localDayKey(utc(2025, 6, 8)));
    EXPECT_EQ(VTDate::utcDayKey(Date{-0.5}), "1969-12-31");
    EXPECT_EQ(VTDate::utcDayKey(utc(2024, 2, 29, 12)), "2024-02-29");
}

TEST(VTDate, LocalDayKeysFollowTheLocalZone) {
    const std::vector<KeyCase> cases = {
        {utc(2025, 6, 7, 23, 30), "2025-06-08"},  // summer: UTC+2
        {utc(2025, 6, 7, 21, 59), "2025-06-07"},
        {utc(2025, 1, 15, 23, 0), "2025-01-16"},  // winter: UTC+1
        {utc(2025, 1, 15, 22, 59, 59), "2025-01-15"},
        {utc(2025, 12, 31, 23, 15), "2026-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(VTDate::localDayKey(c.date), c.key) << VTDate::utcString(c.date);
}

TEST(VTDate, LocalDayKeysFollowHalfHourZones) {
    // Memoised by the quarter hour: 18:29Z and 18:31Z share a UTC hour but not an Indian
    // day. These instants are used nowhere else, so no key of them was made in another zone.
    ScopedZone india("IST-5:30");
    EXPECT_EQ(VTDate::localDayKey(utc(2033, 3, 3, 18, 29)), "2033-03-03");
    EXPECT_EQ(VTDate::localDayKey(utc(2033, 3, 3, 18, 31)), "2033-03-04");
}

TEST(VTDate, KeysAgreeWithTheCLibraryOverDecades) {
    // One instant every 7 hours and 13 minutes from 1965 to 2030 walks every weekday,
    // every hour of the day and both summer-time changes of every year.
    for (double t = utc(1965, 1, 1).epoch; t < utc(2030, 1, 1).epoch; t += 7 * 3600 + 13 * 60) {
        const Date date{t};
        ASSERT_EQ(VTDate::isoWeekKey(date), strftimeOf(date, "%G-W%V", false)) << t;
        ASSERT_EQ(VTDate::utcDayKey(date), strftimeOf(date, "%Y-%m-%d", false)) << t;
        ASSERT_EQ(VTDate::localDayKey(date), strftimeOf(date, "%Y-%m-%d", true)) << t;
    }
}

TEST(VTDate, InstantsWithoutABucketGiveNoKey) {
    const double huge = std::numeric_limits<double>::max();
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), huge, -huge, 1e23, -1e23}) {
        EXPECT_EQ(VTDate::utcDayKey(Date{t}), "") << t;
        EXPECT_EQ(VTDate::isoWeekKey(Date{t}), "") << t;
        EXPECT_EQ(VTDate::localDayKey(Date{t}), "") << t;
        EXPECT_EQ(VTDate::utcString(Date{t}), "") << t;
    }
    // Far but representable instants still get their own keys.
    const Date farFuture = utc(2025, 1, 1) + 100000.0 * 365.2425 * 86400;
    const std::string key = VTDate::utcDayKey(farFuture);
    ASSERT_EQ(key.size(), 12u);  // a six-digit year
    EXPECT_EQ(VTDate::utcDayKeyDate(key)->epoch, std::floor(farFuture.epoch / 86400) * 86400);
    EXPECT_EQ(VTDate::localDayKey(Date{1e17}), "");  // beyond the C library's local calendar
}

TEST(VTDate, DayKeysReadBackAsMidnight) {
    EXPECT_EQ(VTDate::utcDayKeyDate("2025-06-07"), utc(2025, 6, 7));
    EXPECT_EQ(VTDate::utcDayKeyDate("2024-02-29"), utc(2024, 2, 29));
    EXPECT_EQ(VTDate::utcDayKeyDate("1969-12-31"), utc(1969, 12, 31));
    EXPECT_EQ(VTDate::localDayKeyDate("2025-06-08"), utc(2025, 6, 7, 22));
    EXPECT_EQ(VTDate::localDayKeyDate("2025-01-16"), utc(2025, 1, 15, 23));
    for (const char* bad : {"", "x", "2025", "2025-06", "2025-6", "2025-06-07x", "2025-06-07 ", " 2025-06-07",
                            "2025-13-01", "2025-00-10", "2025-02-29", "2025-06-31", "2025-06-00",
                            "-2025-06-07", "2025-+6-07", "2025-006-07", "2025-06-07-01"}) {
        EXPECT_FALSE(VTDate::utcDayKeyDate(bad)) << bad;
        EXPECT_FALSE(VTDate::localDayKeyDate(bad)) << bad;
    }
}

TEST(VTDate, WeekKeysReadBackAsTheirMonday) {
    EXPECT_EQ(VTDate::isoWeekKeyDate("2025-W01"), utc(2024, 12, 30));
    EXPECT_EQ(VTDate::isoWeekKeyDate("2025-W23"), utc(2025, 6, 2));
    EXPECT_EQ(VTDate::isoWeekKeyDate("2026-W53"), utc(2026, 12, 28));
    EXPECT_EQ(VTDate::isoWeekKeyDate("2020-W53"), utc(2020, 12, 28));
    EXPECT_EQ(VTDate::isoWeekKeyDate("+2025-W1"), utc(2024, 12, 30));
    EXPECT_EQ(VTDate::isoWeekKeyDate("2025--W01"), utc(2024, 12, 30));  // empty pieces are dropped
    for (const char* bad : {"2025-01", "2025-W", "2025-Wx", "2025", "2025-W01-2", "", "W01", "2025-w01",
                            "2025-X01", "2025-W00", "2025-W53", "2025-W60", "x-W01", "99999999999999999999-W01"})
        EXPECT_FALSE(VTDate::isoWeekKeyDate(bad)) << bad;

    for (double t = utc(1990, 1, 1).epoch; t < utc(2040, 1, 1).epoch; t += 3 * 86400 + 5 * 3600) {
        const Date monday = *VTDate::isoWeekKeyDate(VTDate::isoWeekKey(Date{t}));
        ASSERT_LE(monday.epoch, t);
        ASSERT_GT(monday.epoch + 7 * 86400, t);
        ASSERT_EQ(strftimeOf(monday, "%u %H:%M:%S", false), "1 00:00:00");
    }
}

TEST(VTDate, WeekStartLabelsNameTheMonday) {
    EXPECT_EQ(VTDate::weekStartLabel("2025-W23"), "Jun 2" + yearSuffixUnlessCurrent(2025));
    EXPECT_EQ(VTDate::weekStartLabel("2025-W01"), "Dec 30" + yearSuffixUnlessCurrent(2024));
    const std::string thisYearsWeek = VTDate::isoWeekKey(utc(currentYear(), 6, 15));
    EXPECT_EQ(VTDate::weekStartLabel(thisYearsWeek).find(','), std::string::npos) << thisYearsWeek;
    for (const char* unchanged : {"", "today", "2025-W60", "2025-01", "not a week"})
        EXPECT_EQ(VTDate::weekStartLabel(unchanged), unchanged);
}

TEST(VTDate, CycleLabelsNameTheLocalStartDay) {
    const std::string june8 = std::to_string(int64_t(utc(2025, 6, 7, 23, 30).epoch));  // Jun 8 local
    EXPECT_EQ(VTDate::cycleLabel(june8), "Jun 8" + yearSuffixUnlessCurrent(2025));
    EXPECT_EQ(VTDate::cycleLabel(june8 + ".75"), "Jun 8" + yearSuffixUnlessCurrent(2025));
    EXPECT_EQ(VTDate::cycleLabel("1e9"), "Sep 9" + yearSuffixUnlessCurrent(2001));
    const std::string thisYear = std::to_string(int64_t(utc(currentYear(), 3, 10, 12).epoch));
    EXPECT_EQ(VTDate::cycleLabel(thisYear), "Mar 10");
    for (const char* unchanged : {"", "today", "12abc", " 12", "nan", "inf", "1e400", "--1"})
        EXPECT_EQ(VTDate::cycleLabel(unchanged), unchanged);
}

TEST(VTDate, UtcStringShowsMinutes) {
    EXPECT_EQ(VTDate::utcString(utc(2025, 6, 7, 14, 5, 59.9)), "2025-06-07 14:05 UTC");
    EXPECT_EQ(VTDate::utcString(Date{-1}), "1969-12-31 23:59 UTC");
}

namespace {
struct ParseCase {
    std::string text;
    std::optional<Date> expected;
};
}  // namespace

TEST(VTDate, ParseReadsLogTimeStamps) {
    const Date base = utc(2025, 6, 7, 14, 5, 9);
    const std::vector<ParseCase> accepted = {
        {"2025-06-07T14:05:09Z", base},
        {"2025-06-07T14:05:09z", base},
        {"2025-06-07T14:05:09.123456Z", base + 0.123456},
        {"2025-06-07T14:05:09.5Z", base + 0.5},
        {"2025-06-07T14:05:09.999999999Z", base + 0.999999999},
        {"2025-06-07T14:05:09.5abcZ", base + 0.5},  // the fraction stops at the first non-digit
        {"2025-06-07T14:05:09.Z", base},
        {"2025-06-07T14:05:09", base},
        {"2025-06-07 14:05:09", base},
        {"2025-06-07T14:05Z", base - 9},
        {"2025-06-07T14:05:09:77Z", base},         // further time pieces are ignored
        {"2025-06-07T14:05:60Z", base + 51},       // a leap second runs into the next minute
        {"2025-06-07T16:05:09+02:00", base},
        {"2025-06-07T09:05:09-05:00", base},
        {"2025-06-07T14:05:09+02:00", base - 7200},
        {"2025-06-07T14:05:09-02:00", base + 7200},
        {"2025-06-07T14:05:09.25+01:30", base + 0.25 - 5400},
        {"2025-06-07 14:05:09-01:30", base + 5400},  // without "T" the blank separates
        {"2025-06-07T14:05:09+18:00", base - 64800},  // the widest offsets
        {"2025-06-07T14:05:09-18:00", base + 64800},
        {"+2025-06-07T14:05:09Z", base},             // numbers may carry a sign
        {"1969-12-31T23:59:59Z", Date{-1}},
        {"0000-01-01T00:00:00Z", Date{-62167219200}},  // the first and last moments of the
        {"9999-12-31T23:59:59.999Z", Date{253402300799.999}},  // years a log can name
    };
    for (const auto& c : accepted) {
        const auto parsed = VTDate::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_NEAR(parsed->epoch, c.expected->epoch, 1e-6) << c.text;
    }

    const std::vector<std::string> rejected = {
        "", "x", "Z", "2025-06-07", "2025-06-07T14Z", "2025-06-07T14", "T14:05:09Z", "2025-06T14:05:09Z",
        "2025-06-07-01T14:05Z", "2025-06-07T14:xx:09Z", "2025-0x-07T14:05Z", "2025-06-07Tab:05Z",
        "2025-13-07T14:05Z", "2025-02-29T00:00Z", "2025-06-07T24:00Z", "2025-06-07T14:60Z",
        "2025-06-07T14:05:61Z", "2025-06-07T-1:05Z",
        "99999999999999999999-06-07T14:05Z",              // a year beyond 64 bits
        "999999999-06-07T14:05Z",                         // a year beyond the calendar
        "2025-06-07T14:05:09+99999999999999999:00",       // an offset beyond 64 bits
        // Empty fields: a sign with no year, doubled separators, a separator at an end.
        "-2026-03-02T10:00:00Z", "2026--03--02T10::00Z", "2025--06-07T14:05:09Z", "2025-06-07-T14:05Z",
        "2025-06-07T14:05:Z", "2025-06-07T:14:05Z",
        "2025-06-07T14:05:xxZ", "2025-06-07T14:05:-1Z",   // seconds that do not read
        // Offsets: out of range, not "hh:mm", empty.
        "2026-03-02T10:00:00+99:99", "2025-06-07T14:05:09+18:01", "2025-06-07T14:05:09-19:00",
        "2025-06-07T14:05:09+02:60", "2025-06-07T14:05:09+0200", "2025-06-07T14:05:09+02:00:00",
        "2025-06-07T14:05:09+xx:00", "2025-06-07T14:05:09+-2:00", "2025-06-07T14:05:09+", "2025-06-07T14:05:09-",
        // Outside the years 0000 to 9999, also when only the offset carries it out.
        "10000-01-01T00:00:00Z", "9999-12-31T23:59:60Z", "9999-12-31T23:00:00-01:00",
        "0000-01-01T00:00:00+00:01", "10000-01-01T10:00:00+18:00",
    };
    for (const auto& text : rejected) EXPECT_FALSE(VTDate::parse(text)) << text;
    EXPECT_FALSE(VTDate::parse(std::optional<std::string>()));
    EXPECT_EQ(VTDate::parse(std::optional<std::string>("2025-06-07T14:05:09Z")), base);
}

// The form both agents write is read at fixed places; the instant must be the very one
// the piece-by-piece reading gives, which reads the same time stamp with an offset.
TEST(VTDate, ParseReadsTheAgentsFormAsAnyOther) {
    const std::vector<std::string> stamps = {
        "2025-06-07T14:05:09Z",          "2025-06-07T14:05:09.Z",       "2025-06-07T14:05:09.1Z",
        "2025-06-07T14:05:09.123Z",      "2025-06-07T14:05:09.123456Z", "2025-06-07T14:05:09.999999999Z",
        "2025-06-07T14:05:09.1234567890123456789Z", "2025-06-07T23:59:60.5Z", "2024-02-29T00:00:00.001Z",
        "1969-12-31T23:59:59.75Z",       "0000-01-01T00:00:00Z",        "9999-12-31T23:59:59.999Z",
    };
    for (const std::string& stamp : stamps) {
        const auto common = VTDate::parse(stamp);
        const auto withOffset = VTDate::parse(stamp.substr(0, stamp.size() - 1) + "+00:00");
        ASSERT_TRUE(common && withOffset) << stamp;
        EXPECT_EQ(common->epoch, withOffset->epoch) << stamp;
    }
    for (const std::string outOfRange : {"2025-02-29T00:00:00Z", "2025-06-07T24:00:00.5Z", "2025-06-07T14:60:00Z",
                                          "2025-13-07T14:05:09Z", "2025-00-07T14:05:09Z", "9999-12-31T23:59:60Z",
                                          "2025-06-07T14:05:09.5xZ", "2025-06-07T14:05:09,5Z"})
        EXPECT_EQ(VTDate::parse(outOfRange), VTDate::parse(outOfRange.substr(0, outOfRange.size() - 1) + "+00:00"))
            << outOfRange;
}

TEST(VTDate, StartOfLocalDayAndWeekCountCalendarDays) {
    const std::vector<std::pair<Date, Date>> days = {
        {utc(2025, 6, 7, 23, 30), utc(2025, 6, 7, 22)},   // already Jun 8 local
        {utc(2025, 3, 30, 12), utc(2025, 3, 29, 23)},    // summer time began at 02:00 that day
        {utc(2025, 10, 26, 12), utc(2025, 10, 25, 22)},  // and ended at 03:00 that day
        {utc(2025, 1, 15, 23), utc(2025, 1, 15, 23)},    // midnight itself
    };
    for (const auto& [date, start] : days) EXPECT_EQ(VTDate::startOfLocalDay(date), start) << VTDate::utcString(date);

    const std::vector<std::pair<Date, Date>> weeks = {
        {utc(2025, 3, 30, 12), utc(2025, 3, 23, 23)},    // Sunday: the Monday before, still winter
        {utc(2025, 3, 31, 10), utc(2025, 3, 30, 22)},    // Monday in summer time
        {utc(2025, 6, 1, 21, 59), utc(2025, 5, 25, 22)},  // Sunday 23:59 local
        {utc(2025, 6, 1, 22), utc(2025, 6, 1, 22)},      // Monday 00:00 local
        {utc(2026, 1, 1, 12), utc(2025, 12, 28, 23)},    // across the turn of the year
    };
    for (const auto& [date, start] : weeks) EXPECT_EQ(VTDate::startOfLocalIsoWeek(date), start) << VTDate::utcString(date);

    EXPECT_TRUE(std::isnan(VTDate::startOfLocalDay(Date{std::nan("")}).epoch));
    EXPECT_EQ(VTDate::startOfLocalIsoWeek(Date{1e300}), Date{1e300});
}

TEST(VTDate, KeyTablesServeManyThreadsAtOnce) {
    // Every thread walks the same fresh hours (none used by another test) from its own
    // starting point, so lookups and stores of the same buckets interleave.
    const Date start = utc(2031, 1, 1);
    constexpr int kThreads = 8;
    constexpr int kSteps = 3000;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int step = 0; step < kSteps; ++step) {
                const Date date = start + double((step * 7 + thread * 379) % kSteps) * 1234.5;
                mismatches[thread] += VTDate::utcDayKey(date) != strftimeOf(date, "%Y-%m-%d", false);
                mismatches[thread] += VTDate::isoWeekKey(date) != strftimeOf(date, "%G-W%V", false);
                mismatches[thread] += VTDate::localDayKey(date) != strftimeOf(date, "%Y-%m-%d", true);
                mismatches[thread] += !VTDate::parse(VTDate::utcString(date).substr(0, 16));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(mismatches[thread], 0) << "thread " << thread;
}
