// Log time stamps and the date keys and labels: any text is read as no time or as an
// instant in the years the parse cache holds, whose keys lead back to it; any text given
// as a key or a label's source comes back unharmed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace {

using vt::Date;
using vt::fuzz::fail;
namespace VTDate = vt::VTDate;

// The instant's keys lead back to the day and week that hold it.
void checkKeys(Date date) {
    const std::string day = VTDate::utcDayKey(date);
    const auto dayStart = VTDate::utcDayKeyDate(day);
    if (!dayStart || *dayStart > date || date - *dayStart >= 86400) fail("day key " + day);
    // The first days of the year 0000 fall in the week-numbering year -1, whose key ("-001-W52")
    // is written but, as the format of week keys has it, read as no key.
    const std::string week = VTDate::isoWeekKey(date);
    const auto monday = VTDate::isoWeekKeyDate(week);
    if (!week.starts_with('-') && (!monday || *monday > date || date - *monday >= 7 * 86400)) fail("week key " + week);
    if (!week.starts_with('-') && VTDate::weekStartLabel(week) == week) fail("no label for week key " + week);
    if (VTDate::localDayKey(date).empty() || !VTDate::localDayKeyDate(VTDate::localDayKey(date)))
        fail("local day key");
    const std::string minute = VTDate::utcString(date).substr(0, 16);
    const auto again = VTDate::parse(minute);
    if (!again || *again > date || date - *again >= 60) fail("the minute " + minute + " does not read back");
}

// A key the text names leads back to the same key.
void checkKeyTexts(const std::string& text) {
    if (const auto start = VTDate::utcDayKeyDate(text); start && VTDate::utcDayKeyDate(VTDate::utcDayKey(*start)) != start)
        fail("day key text " + text);
    if (const auto monday = VTDate::isoWeekKeyDate(text);
        monday && VTDate::isoWeekKeyDate(VTDate::isoWeekKey(*monday)) != monday)
        fail("week key text " + text);
    (void)VTDate::localDayKeyDate(text);
    (void)VTDate::weekStartLabel(text);
    (void)VTDate::cycleLabel(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto date = VTDate::parse(text)) {
        if (!VTDate::isInLogYears(date->epoch)) fail("an instant outside the years a log can name: " + text);
        checkKeys(*date);
    }
    checkKeyTexts(text);
    return 0;
}
