/*
 * Hands paths to the desktop as file URLs. Opening goes straight to the default application, while
 * revealing asks the file manager over the session bus and falls back to opening the parent folder
 * when that call fails. The answer arrives through the event loop, so a caller gets no result
 * back.
 */
#include "platform/files/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace quillmere::platform {

namespace {

QUrl fileURL(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

class DesktopFileManager final : public FileManager {
public:
    void open(const std::filesystem::path& file) override { QDesktopServices::openUrl(fileURL(file)); }

    void reveal(const std::filesystem::path& item) override {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("ShowItems"));
        message << QStringList{fileURL(item).toString()} << QString();
        // Asked without waiting, so a missing file manager never holds up the window.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 3000));
        // The call fails when no file manager answers within 3000 ms as well as when the service
        // is absent.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
            [folder = fileURL(item.parent_path())](QDBusPendingCallWatcher* done) {
                if (done->isError()) QDesktopServices::openUrl(folder);
                // The watcher has no parent, so it must free itself, and later, because it is
                // still emitting finished here.
                done->deleteLater();
            });
    }
};

}  // namespace

FileManager& FileManager::desktop() {
    static DesktopFileManager manager;
    return manager;
}

}  // namespace quillmere::platform
