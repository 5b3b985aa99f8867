#include "VellumtideCore/VTDate.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory_resource>
#include <mutex>
#include <unordered_map>

namespace vt::VTDate {

namespace {

// ---------------------------------------------------------------------------------------
// Proleptic Gregorian calendar on day numbers (days since 1970-01-01), in plain 64-bit
// arithmetic: no library calendar, no locale, and no year limit of `struct tm`.

constexpr int64_t kSecondsPerDay = 86400;

// Years this far out are accepted when text is turned into dates; beyond them the
// arithmetic below would no longer be exact in a double.
constexpr int64_t kMaxYear = 100'000'000;

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDay {
    int64_t year;
    unsigned month;  // 1...12
    unsigned day;    // 1...31
};

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = floorDiv(year, 400);
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

CivilDay civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const auto dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {int64_t(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(int64_t year) { return floorMod(year, 4) == 0 && (floorMod(year, 100) != 0 || floorMod(year, 400) == 0); }

unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

bool isValidDay(int64_t year, int64_t month, int64_t day) {
    return year >= -kMaxYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, unsigned(month));
}

int64_t weekdayFromMonday(int64_t days) { return floorMod(days + 3, 7); }  // 1970-01-01 was a Thursday

// ISO-8601 weeks start on Monday; week 1 is the week that holds the year's first Thursday.
int64_t mondayOfFirstIsoWeek(int64_t isoYear) {
    const int64_t january4 = daysFromCivil(isoYear, 1, 4);
    return january4 - weekdayFromMonday(january4);
}

struct IsoWeek {
    int64_t year;
    int64_t week;
};

IsoWeek isoWeekOfDay(int64_t days) {
    const int64_t thursday = days - weekdayFromMonday(days) + 3;
    const int64_t year = civilFromDays(thursday).year;
    return {year, (thursday - daysFromCivil(year, 1, 1)) / 7 + 1};
}

// ---------------------------------------------------------------------------------------
// Text helpers over string_view; nothing here allocates.

// A decimal integer with an optional leading sign; none for anything else or on overflow.
std::optional<int64_t> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return std::nullopt;
    }
    return value;
}

// The pieces of a text split at one separator, empty pieces dropped: how many there are
// and the first few of them.
struct Pieces {
    static constexpr std::size_t kKept = 3;
    std::array<std::string_view, kKept> first{};
    std::size_t count = 0;
};

Pieces splitDroppingEmpty(std::string_view text, char separator) {
    Pieces pieces;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(separator), text.size());
        if (end > 0) {
            if (pieces.count < Pieces::kKept) pieces.first[pieces.count] = text.substr(0, end);
            ++pieces.count;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return pieces;
}

// The fields of a text split at one separator, none of them empty: none when two
// separators stand together or one stands at either end.
std::optional<Pieces> splitFields(std::string_view text, char separator) {
    Pieces pieces;
    while (true) {
        const std::size_t end = std::min(text.find(separator), text.size());
        if (end == 0) return std::nullopt;
        if (pieces.count < Pieces::kKept) pieces.first[pieces.count] = text.substr(0, end);
        ++pieces.count;
        if (end == text.size()) return pieces;
        text.remove_prefix(end + 1);
    }
}

// A decimal number of plain digits, no sign; none for anything else or on overflow.
std::optional<int64_t> readDigits(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return readInteger(text);
}

// "0.d1d2d3..." of the digits at the start of the text; reading stops at the first
// non-digit. Digits past the eighteenth are below any precision a Date can hold.
double readFraction(std::string_view digits) {
    uint64_t numerator = 0;
    double denominator = 1;
    for (std::size_t i = 0; i < digits.size() && i < 18; ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9') break;
        numerator = numerator * 10 + uint64_t(c - '0');
        denominator *= 10;
    }
    return double(numerator) / denominator;
}

// "yyyy-MM-dd" as written by the day keys; none for anything else or an impossible day.
std::optional<CivilDay> readDayKey(std::string_view key) {
    const std::size_t firstDash = key.find('-', 1);
    if (firstDash == std::string_view::npos) return std::nullopt;
    const std::size_t secondDash = key.find('-', firstDash + 1);
    if (secondDash == std::string_view::npos) return std::nullopt;
    const std::string_view yearText = key.substr(0, firstDash);
    const std::string_view monthText = key.substr(firstDash + 1, secondDash - firstDash - 1);
    const std::string_view dayText = key.substr(secondDash + 1);
    auto isDigits = [](std::string_view s, std::size_t maxLength) {
        return !s.empty() && s.size() <= maxLength && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!isDigits(yearText, 9) || !isDigits(monthText, 2) || !isDigits(dayText, 2)) return std::nullopt;
    const int64_t year = *readInteger(yearText), month = *readInteger(monthText), day = *readInteger(dayText);
    if (!isValidDay(year, month, day)) return std::nullopt;
    return CivilDay{year, unsigned(month), unsigned(day)};
}

// The day number of the Monday of an ISO week key "2025-W23"; none for any other text or
// a week the year does not have.
std::optional<int64_t> mondayOfWeekKey(std::string_view key) {
    const Pieces pieces = splitDroppingEmpty(key, '-');
    if (pieces.count != 2) return std::nullopt;
    const auto year = readInteger(pieces.first[0]);
    const std::string_view weekText = pieces.first[1];
    const auto week = readInteger(weekText.substr(1));
    if (!year || !week || weekText.front() != 'W') return std::nullopt;
    if (*year < -kMaxYear || *year > kMaxYear) return std::nullopt;
    const int64_t firstMonday = mondayOfFirstIsoWeek(*year);
    const int64_t weeksInYear = (mondayOfFirstIsoWeek(*year + 1) - firstMonday) / 7;
    if (*week < 1 || *week > weeksInYear) return std::nullopt;
    return firstMonday + (*week - 1) * 7;
}

// ---------------------------------------------------------------------------------------
// Log time stamps, read piece by piece as both agents write them (ISO-8601 date-times).

// The first "T" of a text, else its first blank.
std::size_t dateTimeSeparator(std::string_view text) {
    const std::size_t t = text.find('T');
    return t != std::string_view::npos ? t : text.find(' ');
}

struct ZoneSuffix {
    std::string_view body;        // the text without the suffix
    std::string_view offsetText;  // "hh:mm" after a sign
    char sign;                    // '+', '-' or 0 for none
};

// "Z", or an offset after the last "+", or else after the last "-" that follows the
// date-time separator (the dashes of the date are no offset).
ZoneSuffix splitZoneSuffix(std::string_view text) {
    if (text.back() == 'Z' || text.back() == 'z') return {text.substr(0, text.size() - 1), {}, 0};
    std::size_t signAt = text.rfind('+');
    if (signAt == std::string_view::npos) {
        const std::size_t separator = dateTimeSeparator(text);
        const std::size_t dash = text.rfind('-');
        if (separator != std::string_view::npos && dash != std::string_view::npos && dash > separator) signAt = dash;
    }
    if (signAt == std::string_view::npos) return {text, {}, 0};
    return {text.substr(0, signAt), text.substr(signAt + 1), text[signAt]};
}

// Seconds of the "hh:mm" after a zone sign, at most 18 hours either way (the widest offset
// any zone has had); none for any other text.
std::optional<int64_t> readOffset(std::string_view offsetText) {
    constexpr int64_t kWidestOffset = 18 * 3600;
    const std::optional<Pieces> parts = splitFields(offsetText, ':');
    if (!parts || parts->count != 2) return std::nullopt;
    const auto hours = readDigits(parts->first[0]), minutes = readDigits(parts->first[1]);
    if (!hours || !minutes || *hours > 18 || *minutes > 59) return std::nullopt;
    const int64_t offset = *hours * 3600 + *minutes * 60;
    if (offset > kWidestOffset) return std::nullopt;
    return offset;
}

// Seconds since 1970 of "date<separator>time[.fraction]" read as UTC. Every field must be
// there and be a number in its range (years 0000 to 9999); second 60 is a leap second and
// runs into the next minute.
std::optional<double> readUtcDateTime(std::string_view body) {
    const std::size_t separator = dateTimeSeparator(body);
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view timePart = body.substr(separator + 1);
    double fraction = 0;
    if (const std::size_t dot = timePart.find('.'); dot != std::string_view::npos) {
        fraction = readFraction(timePart.substr(dot + 1));
        timePart = timePart.substr(0, dot);
    }

    const std::optional<Pieces> date = splitFields(body.substr(0, separator), '-');
    const std::optional<Pieces> time = splitFields(timePart, ':');
    if (!date || !time || date->count != 3 || time->count < 2) return std::nullopt;
    const auto year = readInteger(date->first[0]), month = readInteger(date->first[1]),
               day = readInteger(date->first[2]), hour = readInteger(time->first[0]),
               minute = readInteger(time->first[1]);
    const auto second = time->count > 2 ? readInteger(time->first[2]) : std::optional<int64_t>(0);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < 0 || *year > 9999 || !isValidDay(*year, *month, *day) || *hour < 0 || *hour > 23 || *minute < 0 ||
        *minute > 59 || *second < 0 || *second > 60)
        return std::nullopt;

    const int64_t days = daysFromCivil(*year, unsigned(*month), unsigned(*day));
    return double(days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second) + fraction;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number written by `count` digits at `at`, which the caller checked.
int64_t digitsValue(std::string_view text, std::size_t at, std::size_t count) {
    int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Seconds since 1970 of a time stamp in the form both agents write,
// "yyyy-MM-ddTHH:mm:ss[.digits]Z", read at fixed places: every line of a log has one, and
// the piece-by-piece reading above costs several times more. None for any other text,
// also for this form with a field out of its range: the piece-by-piece reading takes
// those, and gives the same instant for this form.
std::optional<double> readCommonForm(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() <= kShape.size() || text.back() != 'Z') return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) return std::nullopt;
    const std::string_view fractionPart = text.substr(kShape.size(), text.size() - kShape.size() - 1);
    if (!fractionPart.empty() &&
        (fractionPart.front() != '.' || !std::all_of(fractionPart.begin() + 1, fractionPart.end(), isDigit)))
        return std::nullopt;
    const int64_t year = digitsValue(text, 0, 4), month = digitsValue(text, 5, 2), day = digitsValue(text, 8, 2),
                  hour = digitsValue(text, 11, 2), minute = digitsValue(text, 14, 2),
                  second = digitsValue(text, 17, 2);
    if (!isValidDay(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const double fraction = fractionPart.empty() ? 0 : readFraction(fractionPart.substr(1));
    const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    return double(days * kSecondsPerDay + hour * 3600 + minute * 60 + second) + fraction;
}

// ---------------------------------------------------------------------------------------
// Formatting

std::string formatDay(int64_t year, unsigned month, unsigned day) {
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
    return text;
}

std::string monthDayLabel(unsigned month, unsigned day) {
    return std::string(kMonthNames[month - 1]) + " " + std::to_string(day);
}

std::string withYearUnlessCurrent(std::string label, int64_t year, int64_t currentYear) {
    if (year != currentYear) label += ", " + std::to_string(year);
    return label;
}

// ---------------------------------------------------------------------------------------
// Instants

// floor(seconds / unit) as a 64-bit integer; none for non-finite seconds or a result that
// does not fit.
std::optional<int64_t> bucketNumber(double seconds, double unit) {
    const double bucket = std::floor(seconds / unit);
    if (!(bucket >= -0x1p63 && bucket < 0x1p63)) return std::nullopt;  // also rejects NaN
    return int64_t(bucket);
}

std::optional<std::time_t> wholeSeconds(Date date) { return bucketNumber(date.epoch, 1); }

// ---------------------------------------------------------------------------------------
// The local zone.
//
// Local day keys and cycle labels keep the zone that was current at their first use.
// glibc keeps one zone per process and has no handle for another, so this is
// approximated: the first local operation loads the process zone (tzset) and all local
// work goes through localtime_r and mktime in that zone. glibc loads it again only when
// TZ or /etc/localtime has changed and someone calls tzset, mktime or localtime; days not
// yet keyed then follow the new zone, while every local day key already made stays
// memoised and never changes.

void loadLocalZoneOnce() {
    static const bool loaded = (tzset(), true);
    (void)loaded;
}

std::optional<std::tm> localCalendar(Date date) {
    loadLocalZoneOnce();
    const auto seconds = wholeSeconds(date);
    std::tm fields{};
    if (!seconds || !localtime_r(&*seconds, &fields)) return std::nullopt;
    return fields;
}

// The local instant of the given calendar fields, normalised by mktime (a day of month
// outside the month moves into the next or previous one); DST is looked up, not assumed.
std::optional<Date> localInstant(std::tm fields) {
    loadLocalZoneOnce();
    fields.tm_isdst = -1;
    fields.tm_wday = -1;  // mktime sets it on success; -1 with a result of -1 means failure
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == -1 && fields.tm_wday == -1) return std::nullopt;
    return Date{double(seconds)};
}

std::optional<Date> localMidnight(int64_t year, int month, int day) {
    std::tm fields{};
    fields.tm_year = int(year - 1900);
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    return localInstant(fields);
}

int64_t currentLocalYear() {
    auto now = localCalendar(Date::now());
    return now ? now->tm_year + 1900 : 0;
}

// ---------------------------------------------------------------------------------------
// Memoised keys. One lock guards the three tables; it is held only for one lookup or one
// store, never while a key is being made, so parallel scanners do not wait for each
// other's formatting.
//
// The tables live as long as the process, and most of their entries are made while a log
// is parsed. Allocated one by one, each entry would lie among the parse's own memory and,
// once the parse state is let go (its log deleted, say), keep its page of the heap from
// being returned: tens of megabytes for a log of a year. So the entries come from a pool of
// the tables' own, in blocks.

using KeyTable = std::pmr::unordered_map<int64_t, std::string>;

struct KeyTables {
    std::mutex keyLock;  // also guards the pool
    std::pmr::unsynchronized_pool_resource pool;
    KeyTable weekKeyCache{&pool};      // hour number -> ISO week key
    KeyTable dayKeyCache{&pool};       // hour number -> UTC day key
    KeyTable localDayKeyCache{&pool};  // quarter-hour number -> local day key
};

KeyTables& keyTables() {
    static auto* tables = new KeyTables;  // never destroyed: keys may be asked for during exit
    return *tables;
}

// The key of the bucket, from the table or made by `make(bucket)` and stored. An instant
// whose bucket does not fit gives the empty text: no key rather than another instant's.
template <typename Make>
std::string memoisedKey(KeyTable KeyTables::*table, std::optional<int64_t> bucket, Make make) {
    if (!bucket) return {};
    KeyTables& tables = keyTables();
    {
        std::lock_guard guard(tables.keyLock);
        const KeyTable& known = tables.*table;
        if (auto found = known.find(*bucket); found != known.end()) return found->second;
    }
    std::string key = make(*bucket);
    if (key.empty()) return key;
    std::lock_guard guard(tables.keyLock);
    (tables.*table).insert_or_assign(*bucket, key);
    return key;
}

constexpr double kHour = 3600;
constexpr double kQuarterHour = 900;

}  // namespace

// ---------------------------------------------------------------------------------------

std::string utcDayKey(Date date) {
    return memoisedKey(&KeyTables::dayKeyCache, bucketNumber(date.epoch, kHour), [](int64_t hour) {
        const CivilDay day = civilFromDays(floorDiv(hour, 24));
        return formatDay(day.year, day.month, day.day);
    });
}

std::string isoWeekKey(Date date) {
    return memoisedKey(&KeyTables::weekKeyCache, bucketNumber(date.epoch, kHour), [](int64_t hour) {
        const IsoWeek week = isoWeekOfDay(floorDiv(hour, 24));
        char text[40];
        std::snprintf(text, sizeof text, "%04lld-W%02lld", static_cast<long long>(week.year),
                      static_cast<long long>(week.week));
        return std::string(text);
    });
}

std::string localDayKey(Date date) {
    return memoisedKey(&KeyTables::localDayKeyCache, bucketNumber(date.epoch, kQuarterHour),
                       [date](int64_t) {
                           auto local = localCalendar(date);
                           if (!local) return std::string();
                           return formatDay(int64_t(local->tm_year) + 1900, unsigned(local->tm_mon + 1),
                                            unsigned(local->tm_mday));
                       });
}

std::optional<Date> utcDayKeyDate(std::string_view key) {
    auto day = readDayKey(key);
    if (!day) return std::nullopt;
    return Date{double(daysFromCivil(day->year, day->month, day->day) * kSecondsPerDay)};
}

std::optional<Date> localDayKeyDate(std::string_view key) {
    auto day = readDayKey(key);
    if (!day) return std::nullopt;
    return localMidnight(day->year, int(day->month), int(day->day));
}

std::optional<Date> isoWeekKeyDate(std::string_view key) {
    auto monday = mondayOfWeekKey(key);
    if (!monday) return std::nullopt;
    return Date{double(*monday * kSecondsPerDay)};
}

std::optional<Date> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (const std::optional<double> seconds = readCommonForm(text)) {
        if (!isInLogYears(*seconds)) return std::nullopt;
        return Date{*seconds};
    }
    const ZoneSuffix zone = splitZoneSuffix(text);
    const auto offset = zone.sign ? readOffset(zone.offsetText) : std::optional<int64_t>(0);
    const auto utc = readUtcDateTime(zone.body);
    if (!offset || !utc) return std::nullopt;
    const Date instant{zone.sign == '+' ? *utc - double(*offset) : *utc + double(*offset)};
    // An offset can carry the last moments of 9999 or the first of 0000 out of the years
    // a time stamp can name.
    if (!isInLogYears(instant.epoch)) return std::nullopt;
    return instant;
}

bool isInLogYears(double seconds) {
    constexpr double kEarliest = -62167219200.0;  // 0000-01-01T00:00:00Z
    constexpr double kEnd = 253402300800.0;       // 10000-01-01T00:00:00Z
    return seconds >= kEarliest && seconds < kEnd;  // false for NaN
}

std::string cycleLabel(std::string_view startEpoch) {
    double seconds = 0;
    const char* end = startEpoch.data() + startEpoch.size();
    const auto [parsedTo, error] = std::from_chars(startEpoch.data(), end, seconds);
    if (startEpoch.empty() || error != std::errc() || parsedTo != end) return std::string(startEpoch);
    const auto local = localCalendar(Date{seconds});
    if (!local) return std::string(startEpoch);
    return withYearUnlessCurrent(monthDayLabel(unsigned(local->tm_mon + 1), unsigned(local->tm_mday)),
                                 int64_t(local->tm_year) + 1900, currentLocalYear());
}

std::string weekStartLabel(std::string_view weekKey) {
    const auto monday = mondayOfWeekKey(weekKey);
    if (!monday) return std::string(weekKey);
    const CivilDay day = civilFromDays(*monday);
    return withYearUnlessCurrent(monthDayLabel(day.month, day.day), day.year, currentLocalYear());
}

std::string utcString(Date date) {
    const auto seconds = wholeSeconds(date);
    if (!seconds) return {};
    const CivilDay day = civilFromDays(floorDiv(*seconds, kSecondsPerDay));
    const int64_t secondOfDay = floorMod(*seconds, kSecondsPerDay);
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d UTC", int(secondOfDay / 3600), int(secondOfDay / 60 % 60));
    return formatDay(day.year, day.month, day.day) + time;
}

Date startOfLocalDay(Date date) {
    auto local = localCalendar(date);
    if (!local) return date;
    local->tm_hour = local->tm_min = local->tm_sec = 0;
    return localInstant(*local).value_or(date);
}

Date startOfLocalIsoWeek(Date date) {
    auto local = localCalendar(date);
    if (!local) return date;
    local->tm_mday -= (local->tm_wday + 6) % 7;  // back to Monday; mktime mends the month
    local->tm_hour = local->tm_min = local->tm_sec = 0;
    return localInstant(*local).value_or(date);
}

}  // namespace vt::VTDate
