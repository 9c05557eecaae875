#pragma once
// The tool servers switched off per Mac: the user document's "mac_tools_off" map from host id to
// tool server names. On encrypted boards each host's entry is sealed on its own and reaches these
// functions already opened; write gives only the entries of the hosts it was asked about, so writing
// them entry by entry leaves the other Macs untouched.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/JSONValue.h"

namespace quillmere::core {

using MacToolsOffMap = std::map<std::string, std::vector<std::string>>;

namespace MacToolsOffDoc {
// Any value that is not an object gives the empty map; an entry that is not an array gives an empty
// list, and elements that are not strings are left out.
MacToolsOffMap parse(const JSONValue* raw);
}  // namespace MacToolsOffDoc

namespace MacTools {
bool isOff(const std::optional<MacToolsOffMap>& map, const std::string& host, const std::string& server);
// True when no host is given, or when at least one of the hosts has the server on.
bool isOn(const std::optional<MacToolsOffMap>& map, const std::string& server, const std::vector<std::string>& hosts);
// The entries to write for the given hosts, each sorted by UTF-16 code units and free of repeats.
MacToolsOffMap write(const std::optional<MacToolsOffMap>& map, const std::string& server,
    const std::vector<std::string>& hosts, bool on);
}  // namespace MacTools

}  // namespace quillmere::core
