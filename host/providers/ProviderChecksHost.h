#pragma once
// What the provider checks need from their owner: the published state of each AI program and its
// check, the login shell's PATH, and the services the checks report through.

#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/providers/CLIKind.h"
#include "host/providers/CheckState.h"
#include "platform/clock/Clock.h"

#include <optional>
#include <string>

namespace quillmere::host {

class ProviderChecksHost {
public:
    virtual const HostConfig& config() const = 0;
    virtual bool demo() const = 0;
    virtual const std::optional<std::string>& loginPATH() const = 0;
    virtual platform::Clock& clock() = 0;
    virtual HostLog& log() = 0;
    virtual CoreProcess& coreProcess() = 0;

    virtual const std::optional<CLIInfo>& claude() const = 0;
    virtual const std::optional<CLIInfo>& codex() const = 0;
    virtual const std::optional<CLIInfo>& antigravity() const = 0;
    virtual void setClaude(std::optional<CLIInfo> value) = 0;
    virtual void setCodex(std::optional<CLIInfo> value) = 0;
    virtual void setAntigravity(std::optional<CLIInfo> value) = 0;
    virtual void setClaudeCheck(CheckState value) = 0;
    virtual void setCodexCheck(CheckState value) = 0;
    virtual void setAntigravityCheck(CheckState value) = 0;
    virtual void setCatalogCheck(CheckState value) = 0;

protected:
    ~ProviderChecksHost() = default;
};

}  // namespace quillmere::host
