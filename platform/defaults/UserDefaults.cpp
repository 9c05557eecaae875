#include "platform/defaults/UserDefaults.h"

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

UserDefaults::UserDefaults() : settings_(std::make_unique<QSettings>()) { }

UserDefaults::UserDefaults(const QString& file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) { }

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

}  // namespace quillmere::platform
