#pragma once
// The icon an installed program's desktop entry names: its "Icon" key in the [Desktop Entry]
// group, a file path or a name in the icon theme.
#include <QImage>
#include <QStringList>

#include <string_view>

namespace quillmere::host::ClipAppIcon {

// The first "<desktopId>.desktop" in `folders` (the applications folders, most important first)
// decides; an empty image when none is there or it names no icon that loads.
QImage fromDesktopEntry(std::string_view desktopId, const QStringList& folders);
// The same over this desktop's applications folders.
QImage installed(std::string_view desktopId);

}  // namespace quillmere::host::ClipAppIcon
