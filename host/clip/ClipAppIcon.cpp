#include "host/clip/ClipAppIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

namespace quillmere::host::ClipAppIcon {
namespace {

// A desktop entry is a few kilobytes; anything this large is not one.
constexpr qint64 kMostBytes = 1 << 20;

QString iconKey(const QString& path) {
    QFile file(path);
    if (file.size() > kMostBytes || !file.open(QIODevice::ReadOnly)) return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(kMostBytes)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QLatin1String("Icon"))) continue;
        const QString rest = line.mid(4).trimmed();
        if (rest.startsWith(QLatin1Char('='))) return rest.mid(1).trimmed();
    }
    return {};
}

}  // namespace

QImage fromDesktopEntry(std::string_view desktopId, const QStringList& folders) {
    const QString id = QString::fromUtf8(desktopId.data(), static_cast<qsizetype>(desktopId.size()));
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) return {};
    for (const QString& folder : folders) {
        const QString entry = QDir(folder).filePath(id + QStringLiteral(".desktop"));
        if (!QFileInfo::exists(entry)) continue;
        const QString icon = iconKey(entry);
        if (icon.isEmpty()) return {};
        if (QDir::isAbsolutePath(icon)) return QImage(icon);
        return QIcon::fromTheme(icon).pixmap(64, 64).toImage();
    }
    return {};
}

QImage installed(std::string_view desktopId) {
    return fromDesktopEntry(desktopId, QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
}

}  // namespace quillmere::host::ClipAppIcon
