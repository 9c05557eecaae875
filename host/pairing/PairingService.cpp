#include "host/pairing/PairingService.h"

namespace quillmere::host {

void PairingService::startPairing() {
    model_.clearOffer();
    model_.setPairingError(std::string("Pairing is not available in this build yet."));
}

QCoro::Task<std::optional<bool>> PairingService::pairCheck() {
    const bool demo = model_.demo();
    if (demo) co_return true;
    co_return std::nullopt;
}

void PairingService::refreshBoardSetupNeed() { }

std::optional<Anchor> PairingService::storedAnchor(const PairingIdentity& who) {
    const auto bytes = keychain_.read(HostKeychain::Item::orvoVerifiedKey);
    if (!bytes) return std::nullopt;
    auto anchor = Anchor::fromJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!anchor) throw HostError(HostError::Code::startOverFailed, "The saved board key could not be read.");
    if (anchor->uid != who.uid || anchor->host != who.hostId)
        throw HostError(HostError::Code::startOverFailed, "The saved board key belongs to another pairing.");
    return anchor;
}

// Carrying on an interrupted recovery needs the board's recovery flow, which this host does not
// have; the launch gate then shows the unconfirmed phrase change and keeps the runtime stopped.
QCoro::Task<> PairingService::resumeRecovery(platform::Bytes, PairingIdentity) {
    throw HostError(HostError::Code::startOverFailed, "The recovery cannot go on in this version.");
    co_return;
}

}  // namespace quillmere::host
