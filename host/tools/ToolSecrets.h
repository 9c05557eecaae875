#pragma once
// The tools' secrets the runtime is given at launch. No tool keeps a secret on this host, so the
// map is empty; the count is logged at every launch.

#include <map>
#include <string>

namespace quillmere::host {

class HostLog;

class ToolSecrets {
public:
    explicit ToolSecrets(HostLog& log) : log_(log) { }
    // Tool name to secret; empty in demo mode.
    std::map<std::string, std::string> secretsForCore(bool demo);

private:
    HostLog& log_;
};

}  // namespace quillmere::host
