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
    // Bytes and removals run on every key press of a composer: they reach the file when the settings
    // next write back (the event loop, or when this store goes), never waiting on a write.
    std::optional<std::string> dataForKey(std::string_view key) const override;
    void setData(std::string_view key, std::string_view bytes) override;
    void removeValue(std::string_view key) override;
    // Every stored key, byte-exact as it was set.
    std::vector<std::string> allKeys() const override;

private:
    // The file holds drafts of sealed boards: only its owner may read it, whatever the umask.
    void keepPrivate() const;

    std::unique_ptr<QSettings> settings_;
};

}  // namespace quillmere::platform
