#pragma once
// The services the model owns and every feature uses, handed to a feature when it is made, so that a
// feature's host interface keeps only what is its own: the published state it reads and sets and
// the other features it hands over to. The model makes these services before any feature and drops
// them after the last one.

#include <functional>

namespace quillmere::platform {
class Clock;
}

namespace quillmere::host {

struct HostConfig;
class CoreProcess;
class FirebaseSession;
class HostKeychain;
class HostLog;

struct HostServices {
    const HostConfig& config;
    HostLog& log;
    platform::Clock& clock;
    HostKeychain& keychain;
    // The model's cloud session of the moment: none before pairing and after an unpairing.
    std::function<FirebaseSession*()> firebase;
    // The agent runtime's process; none for a feature that never talks to the runtime.
    CoreProcess* coreProcess = nullptr;
};

}  // namespace quillmere::host
