#pragma once
// The tools file "catalog.json": reading it, listing its tools, the checks an edited tool must pass
// with the sentences the user sees, and writing it. The agent runtime reads the file at every launch
// and people edit it by hand, so a write keeps the bytes stable (sorted keys, "/" unescaped, two
// spaces of indent, one final line feed), keeps every member the host does not read, and replaces
// the file whole: a reader finds the old or the new content, never a torn one.
//
// Failures are HostError(toolsFailed) with the sentence to show; nothing here logs.
#include "host/tools/ToolEntry.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {
class FileOps;
}

namespace quillmere::host::ToolsFile {

inline constexpr std::string_view kComment =
    "Tools this Mac can run for Quillmere, managed in Quillmere Settings. A value written as "
    "keychain:<name> is kept in this Mac's Keychain, not here.";

// JSON bytes of one of the catalog's files: nesting deeper than the core's JSON limit is refused.
// Nothing on failure.
std::optional<nlohmann::json> parse(std::string_view bytes);
// Pretty-printed with sorted keys, "/" unescaped and a final line feed.
std::string serialise(const nlohmann::json& value);

// A tools file is a few kilobytes; a larger one than this is refused like one that is not JSON,
// before it is read, so a planted huge file costs neither memory nor time.
inline constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;

// The whole top-level object; a missing file reads as {"servers": {}} and nothing is created.
// Throws HostError(toolsFailed) when the file cannot be read (a link, a pipe or anything but a
// regular file is not read), is over maxFileBytes, is not JSON, or is not an object.
nlohmann::json readFile(const std::filesystem::path& file);
// The top-level object's "servers" object, or an empty object when it is missing or not an object.
const nlohmann::json& servers(const nlohmann::json& top);
// The tools, sorted by name; a member of "servers" that is not an object is skipped.
std::vector<ToolEntry> entries(const nlohmann::json& top);
// The sorted names of the tools not switched off, or nothing when the file cannot be read as an object.
std::optional<std::vector<std::string>> enabledServerNames(const std::filesystem::path& file);
// The values of an "env" or "headers" member, sorted by key; anything but an object gives none.
std::vector<ToolValue> values(const nlohmann::json* member);

// The checks answer the sentence to show, or nothing when it passes.
std::optional<std::string> checkName(
    const std::string& name, const std::set<std::string>& existing, const std::optional<std::string>& original);
std::optional<std::string> checkAddress(const std::string& address);
std::optional<std::string> check(
    const ToolEntry& entry, const std::set<std::string>& existing, const std::optional<std::string>& original);

// The file's bytes for a top-level object: "_comment" added when missing, then serialised.
// Throws HostError(toolsFailed) "Could not save the tools file." when it cannot be serialised.
std::string fileBytes(nlohmann::json top);
// Writes the object's file bytes whole.
void writeFile(nlohmann::json top, const std::filesystem::path& file, core::FileOps& ops);
void writeFile(nlohmann::json top, const std::filesystem::path& file);
// Replaces the file in one step (temporary file 0600, fsync, rename, fsync of the folder); missing
// folders are made 0700. The opening failure names the system's reason: "Could not save the tools
// file (<reason>)."; every later failure is "Could not save the tools file." with the target as it
// was and no temporary file left.
void writeAtomically(std::string_view bytes, const std::filesystem::path& file, core::FileOps& ops);

}  // namespace quillmere::host::ToolsFile
