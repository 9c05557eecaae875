#pragma once
// The program's user defaults in QSettings (~/.config/<organization>/<application>.conf), as the
// store of values such as the device id that must survive a restart.

#include "core/documents/Ulid.h"

#include <QSettings>

#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

class UserDefaults final : public core::DefaultsStore {
public:
    // The application's own user settings.
    UserDefaults();
    // A settings file of its own (tests).
    explicit UserDefaults(const QString& file);

    std::optional<std::string> stringForKey(std::string_view key) const override;
    // Written through to the file at once.
    void setString(std::string_view key, const std::string& value) override;
    // Every stored key, byte-exact as it was set.
    std::vector<std::string> allKeys() const;

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace quillmere::platform
