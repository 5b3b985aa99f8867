// The tray icon's picture: the reading's whole percent as its main content, as large as
// the icon allows, over a meter that fills to the gauge's level in the reading's level
// colour; a small green mark while an update is available. Before the first reading, a
// gauge dial stands in for the number.
#pragma once

#include <QIcon>
#include <QImage>

#include "VellumtideApp/state/MenuBarStatus.hpp"

namespace vt::TrayIcon {

// One square picture of `size` pixels, a dark plate with transparent rounded corners.
QImage render(const MenuBarStatus& status, int size);

// The picture at the sizes trays ask for.
QIcon icon(const MenuBarStatus& status);

// The application's own picture, for its windows: the gauge dial with the needle at two
// thirds and no reading.
QIcon applicationIcon();

}  // namespace vt::TrayIcon
