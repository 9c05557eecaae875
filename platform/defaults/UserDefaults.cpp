#include "platform/defaults/UserDefaults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmere::platform {

namespace {
// QSettings reads "/" and "\\" in a key as group separators and collapses repeats, so per-user keys
// (Base64 holds "/") would not read back byte-exact: those two and "%" are written as percent escapes.
QString keyOf(std::string_view key) {
    std::string escaped;
    escaped.reserve(key.size());
    for (const char c : key) {
        if (c == '%')
            escaped += "%25";
        else if (c == '/')
            escaped += "%2F";
        else if (c == '\\')
            escaped += "%5C";
        else
            escaped += c;
    }
    return QString::fromStdString(escaped);
}

std::string keyFrom(const QString& stored) {
    const std::string text = stored.toStdString();
    std::string key;
    key.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = std::string_view(text).substr(i, 3);
        if (rest == "%25")
            key += '%';
        else if (rest == "%2F")
            key += '/';
        else if (rest == "%5C")
            key += '\\';
        else {
            key += text[i];
            continue;
        }
        i += 2;
    }
    return key;
}
}  // namespace

UserDefaults::UserDefaults() : settings_(std::make_unique<QSettings>()) { keepPrivate(); }

UserDefaults::UserDefaults(const QString& file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {
    keepPrivate();
}

void UserDefaults::keepPrivate() const {
    // Made owner-only before the first write back, so the settings' own writes (which keep an
    // existing file's mode) never leave the file readable by others, even for a moment.
    const QByteArray path = QFile::encodeName(settings_->fileName());
    if (path.isEmpty()) return;
    // The settings' own folder is owner-only too; the folders above it are the desktop's.
    const QString folder = QFileInfo(settings_->fileName()).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray folderPath = QFile::encodeName(folder);
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST) return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const QVariant value = settings_->value(keyOf(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

std::vector<std::string> UserDefaults::allKeys() const {
    std::vector<std::string> keys;
    for (const QString& stored : settings_->allKeys()) keys.push_back(keyFrom(stored));
    return keys;
}

void UserDefaults::setString(std::string_view key, const std::string& value) {
    settings_->setValue(keyOf(key), QString::fromStdString(value));
    settings_->sync();
}

std::optional<std::string> UserDefaults::dataForKey(std::string_view key) const {
    const QVariant value = settings_->value(keyOf(key));
    if (!value.isValid() || value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void UserDefaults::setData(std::string_view key, std::string_view bytes) {
    settings_->setValue(keyOf(key), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void UserDefaults::removeValue(std::string_view key) { settings_->remove(keyOf(key)); }

}  // namespace quillmere::platform
