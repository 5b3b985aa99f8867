// The tray icon's picture: the percentage of the status text as its main content, as
// large as the icon allows, over a meter that fills to the status symbol's gauge level;
// a small green mark while the status text says an update is available. Before the
// first reading, a gauge dial stands in for the number.
#pragma once

#include <string>

#include <QIcon>
#include <QImage>
#include <QString>

namespace vt::TrayIcon {

// The needle's place from 0 to 1 for a symbol such as "gauge.with.dots.needle.67percent";
// 0 for a name without a level.
double needleLevel(const std::string& symbol);

// The number a status text shows ("72" of "72%" or "73% ⤓"); empty while there is none.
QString numberIn(const std::string& statusText);

// The status text ends in the update mark " ⤓".
bool showsUpdate(const std::string& statusText);

// One square picture of `size` pixels, a dark plate with transparent rounded corners.
QImage render(const std::string& symbol, const std::string& statusText, int size);

// The picture at the sizes trays ask for.
QIcon icon(const std::string& symbol, const std::string& statusText);

}  // namespace vt::TrayIcon
