#pragma once
// The model's pairing operations: the pairing offer, the check of the host record, the saved
// board key (anchor) of a pending key change and the resumption of an interrupted recovery.
// Pairing itself shows that it is unavailable on this host, and the pair check answers "no
// answer", which lets a paired start go on as it would offline.

#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"
#include "host/pairing/Anchor.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace quillmere::host {

// What the pairing operations need from their owner: the offer and error on the pairing screen,
// and whether this is the demo.
class PairingHost {
public:
    virtual void clearOffer() = 0;
    virtual void setPairingError(std::optional<std::string> value) = 0;
    virtual bool demo() const = 0;

protected:
    ~PairingHost() = default;
};

class PairingService {
public:
    PairingService(PairingHost& model, HostKeychain& keychain) : model_(model), keychain_(keychain) { }

    void startPairing();
    QCoro::Task<std::optional<bool>> pairCheck();
    void refreshBoardSetupNeed();
    // The saved board key of this pairing, or nothing; throws HostError(startOverFailed) when it
    // cannot be read or belongs to another pairing.
    std::optional<Anchor> storedAnchor(const PairingIdentity& who);
    // Carries on an interrupted recovery; throws HostError(startOverFailed) when it cannot go on.
    QCoro::Task<> resumeRecovery(platform::Bytes pending, PairingIdentity who);

private:
    PairingHost& model_;
    HostKeychain& keychain_;
};

}  // namespace quillmere::host
