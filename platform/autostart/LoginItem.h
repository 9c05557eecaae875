#pragma once
// The desktop's "start when I log in" switch for one program. The Linux backend is an XDG
// autostart entry; its state is always read back from the desktop, never only remembered, so a
// user who removes the entry in the session settings sees the switch follow.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmere::platform {

// A register or unregister that did not take; the text says what failed (a path and the
// system's reason), never more.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    // The numbers are the ones the host log reports.
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Both throw LoginItemError; after a failure status() tells what is in place.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

// The entry $XDG_CONFIG_HOME/autostart/<fileName>, written whole and atomically; switching off
// removes it. An entry the session settings turned off (Hidden=true) counts as not registered.
class AutostartEntry final : public LoginItem {
public:
    AutostartEntry(
        std::filesystem::path configHome, std::string fileName, std::string name, std::filesystem::path executable);

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    std::filesystem::path path() const { return configHome_ / "autostart" / fileName_; }
    // The entry's whole text.
    std::string text() const;
    // The program as an Exec value: always quoted, with the quoting and escapes of the desktop
    // entry format, so spaces, quotes, "$", "%" and backslashes in the path reach the program
    // unchanged. Throws LoginItemError for a path with a line break or a control character.
    static std::string execValue(const std::filesystem::path& program);

private:
    std::filesystem::path configHome_;
    std::string fileName_;
    std::string name_;
    std::filesystem::path executable_;
};

}  // namespace quillmere::platform
