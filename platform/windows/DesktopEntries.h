#pragma once
// What names a window's program on this desktop: the application entry (.desktop file) that
// matches the window's X11 class, and the window's own icon property. Both read outside data (a
// class any program sets, files any package installs), so both are bounded and never follow a
// class out of the application folders.
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

struct DesktopEntry {
    std::string id;    // the file name without ".desktop"
    std::string name;  // Name, in the locale's language where the entry has it
    std::string icon;  // Icon: a theme name or an absolute path; empty when none
    bool operator==(const DesktopEntry&) const = default;
};

namespace DesktopEntries {

// The application folders, the user's first: $XDG_DATA_HOME (or ~/.local/share) and each of
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each with "applications".
std::vector<std::filesystem::path> applicationFolders();

// One entry's text: its [Desktop Entry] group, when it is an application that is not hidden.
// `locale` is like "de_DE"; Name[de_DE] wins over Name[de] over Name.
std::optional<DesktopEntry> parse(std::string_view text, std::string id, std::string_view locale);

// The entry for a window whose WM_CLASS is (instance, class): "<class>.desktop", then
// "<instance>.desktop", each as given and lower-cased, in the folders in order; else the first entry
// (by folder, then file name) whose StartupWMClass equals the class or the instance. A class that is
// not a plain file name (a slash, a leading dot, a control character) matches by StartupWMClass only.
std::optional<DesktopEntry> find(std::string_view instance, std::string_view windowClass,
    const std::vector<std::filesystem::path>& folders, std::string_view locale);

// The largest picture of a _NET_WM_ICON value (width, height, then width x height ARGB pixels, repeated);
// null when the value holds none. Pictures whose sides exceed 1024 or that overrun the value end it.
QImage largestIcon(std::span<const std::uint32_t> value);

}  // namespace DesktopEntries
}  // namespace quillmere::platform
