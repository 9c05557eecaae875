/*
 * Turns a program's desktop id into an image by finding its desktop entry and loading the icon
 * that entry names; installed() only supplies the folders.
 */
#include "host/clip/ClipAppIcon.h"

#include "platform/windows/DesktopEntries.h"

#include <QDir>
#include <QIcon>
#include <QLocale>

namespace quillmere::host::ClipAppIcon {

QImage fromDesktopEntry(std::string_view desktopId, const std::vector<std::filesystem::path>& folders) {
    if (desktopId.empty()) return {};
    const auto entry =
        platform::DesktopEntries::find(desktopId, desktopId, folders, QLocale::system().name().toStdString());
    if (!entry || entry->icon.empty()) return {};
    const QString icon = QString::fromStdString(entry->icon);
    if (QDir::isAbsolutePath(icon)) return QImage(icon);
    // Passes through a QPixmap, so a QGuiApplication must be running; a name the theme does not
    // have gives a null image.
    return QIcon::fromTheme(icon).pixmap(64, 64).toImage();
}

QImage installed(std::string_view desktopId) {
    return fromDesktopEntry(desktopId, platform::DesktopEntries::applicationFolders());
}

}  // namespace quillmere::host::ClipAppIcon
