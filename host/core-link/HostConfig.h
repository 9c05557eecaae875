#pragma once
// The host program's configuration: where the cloud services and the service's web API are,
// which local folders and keychain service this copy uses, how often the watch timer runs and
// whether developer overrides were refused. Built once per process from the environment
// (HostConfig::current) and never changed afterwards; a plain value, safe to copy between threads.
//
// Test stacks are selected through variables named QUILLMERE_HOST_*. A strict configuration (the
// one the host always builds) honours them only when together they form a loopback test profile,
// and never honours the runtime overrides. A non-strict configuration takes each on its own and
// marks itself as a debug build.
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

struct HostConfig {
    using Environment = std::map<std::string, std::string>;

    QUrl apiBase;
    QUrl webBase;
    std::string firebaseAPIKey;
    std::string projectId;
    std::optional<std::string> authEmulatorHost;
    std::optional<std::string> firestoreEmulatorHost;
    std::optional<std::string> storageEmulatorHost;
    std::string storageBucket;
    std::optional<std::string> profile;
    std::optional<QUrl> appcastOverride;
    std::optional<std::filesystem::path> nodeOverride;
    std::optional<std::filesystem::path> coreOverride;
    double watchInterval = 300;
    bool ignoredOverrides = false;
    bool debugBuild = false;

    // The built-in (production) configuration, as a strict build over an empty environment.
    HostConfig();
    // Never fails: a value that cannot be used is dropped and the built-in value stays.
    HostConfig(const Environment& environment, bool strict);

    // The process-wide configuration: strict, over the process environment, built once on first use.
    static const HostConfig& current();
    // Whether the test variables of the environment form an acceptable loopback test profile.
    static bool acceptsOverrides(const Environment& environment);
    static Environment processEnvironment();

    // Loopback tests: only the literal addresses 127.0.0.1 and ::1 count; host names do not.
    static bool isLoopbackHost(const std::string& host);
    static bool isLoopbackHostPort(const std::string& hostPort);
    static bool isLoopbackURL(const std::string& url);

    // Derived names and folders, computed on each use; nothing is created on disk. The folder name
    // keeps the profile so a test profile's files never meet the production ones:
    // data under $XDG_DATA_HOME/<appFolderName>, logs under $XDG_STATE_HOME/<appFolderName>/logs.
    std::string appFolderName() const;
    std::string keychainService() const;
    std::filesystem::path dataFolder() const;
    std::filesystem::path logsFolder() const;
    // The demo's host log, beside the program's and never in it: $XDG_STATE_HOME/<appFolderName> (demo)/logs.
    std::filesystem::path demoLogsFolder() const;
    std::filesystem::path catalogFile() const;
    std::filesystem::path workFolder() const;
    std::filesystem::path programsFolder() const;

    // Facts about this copy of the program and this computer; each reads the system on every call.
    static std::string appVersion();
    static std::string buildNumber();
    static std::string osVersion();
    // "NAME VERSION_ID" of an os-release map; NAME alone without a version; "Linux" without a name.
    static std::string osVersionFrom(const std::map<std::string, std::string>& osRelease);

    // Installed means: the executable's real path lies directly in the build's install bin folder,
    // /usr/bin, /usr/local/bin, /opt/quillmere/bin or <home>/.local/bin (links resolved on both sides),
    // or in the bin folder of any prefix that `cmake --install` filled: <prefix>/bin beside our data
    // folder <prefix>/share/quillmere and our menu entry <prefix>/share/applications.
    static bool isInstalledInApplications(
        const std::filesystem::path& executablePath, const std::filesystem::path& home);
    // {"in_applications": Boolean, "path": the executable path with the home shortened to "~",
    // cut to 512 characters} for the host record.
    static nlohmann::json installReport(const std::filesystem::path& executablePath, const std::filesystem::path& home);

    static std::string macModelName();
    // The model of a computer whose product name is unreadable, and the family of every model that
    // is no Mac: what this desktop calls itself.
    static constexpr const char* genericModel = "Computer";
    // The model name from the raw DMI product name (genericModel when unreadable).
    static std::string modelNameFrom(const std::optional<std::string>& productName);
    static std::optional<std::string> hardwareFamily(const std::string& identifier);
    static std::string modelFamily(const std::string& modelName);

    static std::string computerName();
    // The display name from a configured name (pretty host name, else host name), the user's full
    // name and the model name; a placeholder name is replaced by "<first name>’s <family>", or
    // "<first name>’s computer" for a model of no known family.
    static std::string computerNameFrom(const std::optional<std::string>& configuredName,
        const std::optional<std::string>& fullName, const std::string& modelName);
    static bool isPlaceholderName(const std::string& name);

    bool operator==(const HostConfig&) const = default;
};

}  // namespace quillmere::host
