// The tray icon's picture: a gauge whose needle stands at the level of the status
// symbol, with the percentage of the status text inside it, and a small green mark
// while the status text says an update is available.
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

// One square picture of `size` pixels, transparent around the gauge.
QImage render(const std::string& symbol, const std::string& statusText, int size);

// The picture at the sizes trays ask for.
QIcon icon(const std::string& symbol, const std::string& statusText);

}  // namespace vt::TrayIcon
