#pragma once
// The program's own pictures: the tray icon, drawn in the ink the panel needs (the design's icon is
// a template the system recolours for its bar; a tray has no such recolouring, so the program
// picks the ink itself), and the application icon every window carries.
#include <QIcon>

namespace quillmere::platform::AppIcons {

// A grid of small hexagons; the running picture rings it. Light ink on a dark panel, dark ink on a
// light one.
QIcon trayIcon(bool running, bool darkPanel);
// The ink trayIcon draws with.
QColor trayInk(bool darkPanel);
// The theme's "quillmere-host" icon (what the installed menu entry shows), else the same picture
// drawn here.
QIcon applicationIcon();

}  // namespace quillmere::platform::AppIcons
