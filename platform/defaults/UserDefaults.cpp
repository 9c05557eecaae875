#include "platform/defaults/UserDefaults.h"

namespace quillmere::platform {

namespace {
QString keyOf(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }
} // namespace

UserDefaults::UserDefaults() : settings_(std::make_unique<QSettings>()) {}

UserDefaults::UserDefaults(const QString& file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    const QVariant value = settings_->value(keyOf(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void UserDefaults::setString(std::string_view key, const std::string& value)
{
    settings_->setValue(keyOf(key), QString::fromStdString(value));
    settings_->sync();
}

} // namespace quillmere::platform
