#pragma once
// The icon an installed program's desktop entry names: a file path or a name in the icon theme.
#include <QImage>

#include <filesystem>
#include <string_view>
#include <vector>

namespace quillmere::host::ClipAppIcon {

// The entry "<desktopId>.desktop" found in `folders` (the applications folders, most important
// first) decides; an empty image when there is none or it names no icon that loads.
QImage fromDesktopEntry(std::string_view desktopId, const std::vector<std::filesystem::path>& folders);
// The same over this desktop's applications folders.
QImage installed(std::string_view desktopId);

}  // namespace quillmere::host::ClipAppIcon
