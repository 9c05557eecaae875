// The model's pairing operations in their least form. The pairing loop with its code and the
// check of the host document are not in this build: pairing shows that it is unavailable, and the
// pair check answers "no answer", which lets a paired start go on as it would offline.
#include "host/shell/AppModel.h"

namespace quillmere::host {

void AppModel::startPairing()
{
    setOffer(std::nullopt);
    setPairingError(std::string("Pairing is not available in this build yet."));
}

QCoro::Task<std::optional<bool>> AppModel::pairCheck()
{
    if (demo_) co_return true;
    co_return std::nullopt;
}

void AppModel::refreshBoardSetupNeed() {}

} // namespace quillmere::host

namespace quillmere::host {

std::optional<Anchor> AppModel::storedAnchor(const PairingIdentity& who)
{
    const auto bytes = keychain_->read(HostKeychain::Item::orvoVerifiedKey);
    if (!bytes) return std::nullopt;
    auto anchor = Anchor::fromJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!anchor) throw StartOverError(StartOverError::Kind::failed, "The saved board key could not be read.");
    if (anchor->uid != who.uid || anchor->host != who.hostId)
        throw StartOverError(StartOverError::Kind::failed, "The saved board key belongs to another pairing.");
    return anchor;
}

// Carrying on an interrupted recovery needs the board's recovery flow, which this build does not
// have; the launch gate then shows the unconfirmed phrase change and keeps the runtime stopped.
QCoro::Task<> AppModel::resumeRecovery(platform::Bytes, PairingIdentity)
{
    throw StartOverError(StartOverError::Kind::failed, "The recovery cannot go on in this version.");
    co_return;
}

} // namespace quillmere::host
