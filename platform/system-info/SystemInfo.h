#pragma once
// Facts about this computer and this user, read from the usual Linux places. Every function reads
// the system anew on each call; nothing is cached. The parsing halves take their input as text so
// they can be tested without touching the machine.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmere::platform::SystemInfo {

// Key/value pairs of an os-release style file (KEY=value, values optionally quoted, with the
// shell-style escapes the format allows). Comments and malformed lines are skipped.
std::map<std::string, std::string> parseOsRelease(const std::string& text);

// The contents of /etc/os-release, else /usr/lib/os-release, parsed; empty when neither reads.
std::map<std::string, std::string> osRelease();

// The DMI product name of this machine (raw, untrimmed), or nothing when it cannot be read.
std::optional<std::string> productName();

// The pretty host name the system keeps in /etc/machine-info (PRETTY_HOSTNAME), or nothing.
std::optional<std::string> prettyHostname();

// The kernel host name, or nothing.
std::optional<std::string> hostName();

// The user's full name from the password database (first field of the GECOS entry), or nothing.
std::optional<std::string> userFullName();

// The user's home folder: $HOME when absolute, else the password database's entry.
std::filesystem::path homeFolder();

// XDG base folders: the environment variable when it holds an absolute path, else the default
// under the home folder (~/.local/share and ~/.local/state).
std::filesystem::path dataHome();
std::filesystem::path stateHome();
std::filesystem::path configHome();  // ~/.config

// The real path of the running executable (/proc/self/exe), or nothing.
std::optional<std::filesystem::path> executablePath();

// Whether the path names (through links) a regular file this user may run.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace quillmere::platform::SystemInfo
