// Date keys: the texts by which usage is grouped (UTC day, local day, ISO week), their
// way back to points in time, short labels, and the one parser of log time stamps.
// Every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VellumtideCore/Model.hpp"

namespace vt::VTDate {

std::string utcDayKey(Date date);    // "yyyy-MM-dd" of the UTC day
std::string localDayKey(Date date);  // "yyyy-MM-dd" in the local zone fixed at first use
std::string isoWeekKey(Date date);   // "%04d-W%02d" of the ISO week-numbering year, UTC

std::optional<Date> utcDayKeyDate(std::string_view key);
std::optional<Date> localDayKeyDate(std::string_view key);
std::optional<Date> isoWeekKeyDate(std::string_view key);

// A log time stamp such as 2025-06-07T14:05:09.123Z; none when it cannot be read: a
// field missing, empty or out of its range, an offset other than "hh:mm" within 18 hours,
// or an instant outside the years 0000 to 9999.
std::optional<Date> parse(std::string_view text);
// Whether seconds since 1970 fall in the years 0000 to 9999 (UTC): the instants a log time
// stamp can name, and so the only ones the parse cache holds.
bool isInLogYears(double seconds);
inline std::optional<Date> parse(const std::optional<std::string>& text) {
    return text ? parse(std::string_view(*text)) : std::nullopt;
}
// Plain texts would otherwise fit both overloads above.
inline std::optional<Date> parse(const std::string& text) { return parse(std::string_view(text)); }
inline std::optional<Date> parse(const char* text) { return parse(std::string_view(text)); }

std::string cycleLabel(std::string_view startEpoch);  // "Jun 2" or "Jun 2, 2024"
std::string weekStartLabel(std::string_view weekKey);  // Monday of the week, same form
std::string utcString(Date date);                      // "2025-06-07 14:05 UTC"

// Calendar helpers in the local zone fixed at first use (the zone of the day keys).
Date startOfLocalDay(Date date);
Date startOfLocalIsoWeek(Date date);  // Monday 00:00 local time

}  // namespace vt::VTDate
