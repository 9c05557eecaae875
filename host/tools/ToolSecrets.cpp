/*
 * Outside demo mode it logs the size of a map that nothing fills, so the line ends in 0.
 */
#include "host/tools/ToolSecrets.h"

#include "host/core-link/HostLog.h"

namespace quillmere::host {

std::map<std::string, std::string> ToolSecrets::secretsForCore(bool demo) {
    if (demo) return {};
    std::map<std::string, std::string> secrets;
    log_.write("tool secrets for the core: " + std::to_string(secrets.size()));
    return secrets;
}

}  // namespace quillmere::host
