#pragma once
// What the clip controller needs of the host's model: whether this computer is paired, a way to ask
// for the host window, the work folder, the log, the user defaults and the agent runtime.
#include "core/documents/JSONValue.h"
#include "core/documents/Ulid.h"

#include <filesystem>
#include <string>

namespace quillmere::host {

class ClipControllerHost {
public:
    virtual ~ClipControllerHost() = default;
    virtual bool clipPaired() const = 0;
    // Opens the host window (it shows the pairing screens while unpaired).
    virtual void clipRequestWindow() = 0;
    virtual std::filesystem::path clipWorkFolder() const = 0;
    virtual void clipLog(const std::string& line) = 0;
    virtual core::DefaultsStore& clipDefaults() = 0;
    virtual bool clipCoreRunning() const = 0;
    // Sends the map unchanged as one raw command to the running runtime.
    virtual void clipSend(const core::JSONObject& command) = 0;
};

}  // namespace quillmere::host
