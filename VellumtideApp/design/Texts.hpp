// The texts of figures as every window shows them: token counts, percents and dates.
// Qt Core only: view models build their texts with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

class QLocale;

#include "VellumtideCore/Model.hpp"

namespace vt {

// A token count in a few characters: "999", "1.5K", "123.5M", "1.00B", with the count's
// sign and a point as decimal separator in every locale. Pure; any thread.
std::string fmtTokens(int64_t count);

namespace DesignSystem {

// A token count with the word it counts: "1 token", "999 tokens", "1.5K tokens".
QString tokenCount(int64_t count);

// Percent rounded half away from zero, as "73%"; "—%" for a value that is not a number
// or does not fit an integer.
QString percentText(double percent);

// A text as one line: line breaks, tabs and runs of blanks as one space, no blank at
// either end (Text::onOneLine). A search pasted into the filter may run over several lines.
QString oneLine(const QString& text);

// A name read from the logs or the file system (a project, a model, a tool, a path) as a
// window shows it: what would hide itself or turn the text around it written out
// (Text::withControlsShown), every space kept. A line break cannot cut the name short in a
// one-line cell, nor an override make it read as another name.
QString nameText(std::string_view name);

}  // namespace DesignSystem

// Dates as the windows show them, in the user's locale and the local time zone.
namespace Fmt {
// The patterns the texts are made of, built from the locale's own formats: its short time
// without seconds or zone (some locales, C among them, put seconds there), its long date
// without the weekday and with the short month name, and that date without the year.
QString shortTimePattern(const QLocale& locale);  // "h:mm AP", "HH:mm"
QString datePattern(const QLocale& locale);       // "MMM d, yyyy", "d. MMM yyyy", "d MMM yyyy"
QString monthDayPattern(const QLocale& locale);   // "MMM d", "d. MMM", "d MMM"

QString time(Date date);             // "3:04 PM"
QString dateTime(Date date);         // "Jun 2, 2026 3:04 PM"
QString weekdayTime(Date date);      // "Thu 3:04 PM"
QString monthDayTime(Date date);     // "Jun 2, 3:04 PM"
QString timeWithSeconds(Date date);  // "3:04:05 PM"
QString monthDay(Date date);         // "Jun 2", in English whatever the locale
}  // namespace Fmt

}  // namespace vt
