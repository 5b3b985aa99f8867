// How near its limit a window's used percent is, and the colours that say so: one rule
// and one palette for every drawing of a limit reading, the popover's ring and sparkline,
// the tray icon's meter and the dashboard's limit bars.
#pragma once

#include <QColor>

#include "VellumtideApp/design/Color.hpp"

namespace vt {

// Below 50, 50 or more, 80 or more, tested on the unrounded percent: 79.6 reads "80%"
// but is not yet critical. A percent that is not a number is normal.
enum class LimitLevel { normal, high, critical };
LimitLevel limitLevel(double percent);

namespace DesignSystem {

// The colour of a level: orange when high, red when critical, both lighter in the dark
// appearance so that they stand out from a dark background as they do from a light one.
// At the normal level, `calm`: each drawing chooses its own against what lies behind it.
Color limitColor(LimitLevel level, Color calm);
// The same on a background that is dark in both appearances: the tray icon's plate and
// the dashboard's blue hero card.
QColor limitColorOnDark(LimitLevel level, QColor calm);

}  // namespace DesignSystem

}  // namespace vt
