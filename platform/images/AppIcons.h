#pragma once
// The program's own pictures: the tray icon, and the application icon every window carries.
//
// The design's tray icon is a template the system recolours for its bar; a tray has no such
// recolouring, and a panel's colour need not follow the desktop's scheme (a light desktop under a
// dark top bar, a dark one under a light panel). So the mark is drawn in the scheme's ink with an
// edge in the opposite ink: on any panel one of the two stands out from it.
#include <QIcon>

namespace quillmere::platform::AppIcons {

// A grid of small hexagons; the running picture draws them smaller inside a ring. Light ink with a
// dark edge under a dark scheme, dark ink with a light edge under a light one.
QIcon trayIcon(bool running, bool darkScheme);
// The ink trayIcon fills with, and the ink of its edge.
QColor trayInk(bool darkScheme);
QColor trayEdge(bool darkScheme);
// The theme's "quillmere-host" icon (what the installed menu entry shows), else the same picture
// drawn here.
QIcon applicationIcon();

}  // namespace quillmere::platform::AppIcons
