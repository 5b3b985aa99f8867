// The texts of figures as every window shows them: token counts, percents and dates.
// Qt Core only: view models build their texts with them.
#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "VellumtideCore/Model.hpp"

namespace vt {

// A token count in a few characters: "999", "1.5K", "123.5M", "1.00B", with the count's
// sign and a point as decimal separator in every locale. Pure; any thread.
std::string fmtTokens(int64_t count);

namespace DesignSystem {

// Percent rounded half away from zero, as "73%"; "—%" for a value that is not a number
// or does not fit an integer.
QString percentText(double percent);

}  // namespace DesignSystem

// Dates as the windows show them, in the user's locale and the local time zone.
namespace Fmt {
QString dateTime(Date date);         // "Jun 2, 2026 3:04 PM"
QString weekdayTime(Date date);      // "Thu 3:04 PM"
QString monthDayTime(Date date);     // "Jun 2, 3:04 PM"
QString timeWithSeconds(Date date);  // "3:04:05 PM"
QString monthDay(Date date);         // "Jun 2", in English whatever the locale
}  // namespace Fmt

}  // namespace vt
