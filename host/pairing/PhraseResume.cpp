// The recovery phrase change's resume after a restart and the end of a key rotation: checking both
// phrases against the anchors, finishing a pending recovery, and retiring the previous secret.
#include "host/pairing/PhraseChange.h"

#include "host/cloud/FirebaseSession.h"
#include "host/cloud/HostAPI.h"
#include "host/core-link/CoreCommand.h"
#include "host/core-link/ICloudKeychain.h"
#include "host/pairing/PairingService.h"
#include "host/pairing/PhraseKeys.h"

#include "core/documents/SecureRandom.h"
#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/Words.h"

#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace quillmere::host {

namespace {

using Item = HostKeychain::Item;

// The queue key the runtime is given: unpadded base64url of the local edit key.
std::string queueKeyOf(crypto::ByteView key) { return crypto::Base64URL::encode(key); }

bool sameBytes(const std::optional<crypto::SecretBytes>& stored, crypto::ByteView expected) {
    return stored && std::ranges::equal(*stored, expected);
}

void removeOrThrow(const HostKeychain& keychain, Item item) {
    try {
        keychain.remove(item);
    } catch (const HostError& e) {
        throw HostError::keychain(e.status(), "delete " + HostKeychain::accountName(item));
    }
}

}  // namespace

bool PhraseChange::writeAnchor(
    const PairingIdentity& who, const std::string& instance, const crypto::SecretBytes& secret) {
    return Anchor{who.uid, who.hostId, instance, secret, std::nullopt}.writeTo(keychain_);
}

QCoro::Task<> PhraseChange::verifyPhrases(
    RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed) {
    const auto* verify = std::get_if<RecoveryKinds::Verify>(&shown.kind);
    if (!model_.isProduction() || !verify) throw HostError::noKey();
    const auto who = model_.identity();
    if (!who) throw HostError::noKey();
    const auto secret = keychain_.readSecret(Item::accountSecret);
    if (!secret || keychain_.read(Item::previousAccountSecret).has_value() ||
        keychain_.read(Item::orvoPendingRecovery).has_value())
        throw HostError::noKey();

    const crypto::AccountCipher currentCipher(secret->view());
    const auto proposedCipher = crypto::AccountCipher::fromRecoveryPhrase(shown.words);
    const auto& ticket = verify->reservation;
    const work::OrvoAdmission admission(
        ticket, who->uid, who->hostId, ticket.epoch, currentCipher, proposedCipher, current, proposed);

    std::optional<crypto::AccountCipher> local;
    if (const auto key = keychain_.readSecret(Item::orvoLocalEditKey)) {
        local.emplace(key->view());
    } else {
        std::error_code ec;
        if (std::filesystem::exists(services_.config.workFolder() / "orvo-edits.sqlite", ec) || ec)
            throw HostError(HostError::Code::startOverFailed, unconfirmedText);
        local.emplace(crypto::AccountCipher::generate());
        keychain_.writeSecret(Item::orvoLocalEditKey, crypto::SecretBytes(local->accountSecret()));
    }
    const auto blob = admission.checkpoint(*local);
    keychain_.write(Item::orvoPendingRecovery, blob);
    if (keychain_.read(Item::orvoPendingRecovery) != blob ||
        !sameBytes(keychain_.readSecret(Item::orvoLocalEditKey), local->accountSecret()))
        throw HostError(HostError::Code::startOverFailed, unconfirmedText);

    model_.stopShareBoxIfAllowed();
    model_.setPhraseChange(PhraseChangeStates::Running{0});
    model_.requestReload();
    co_return;
}

QCoro::Task<> PhraseChange::resumeRecovery(platform::Bytes pending, PairingIdentity who) {
    const std::weak_ptr<int> self = life_;
    const auto key = keychain_.readSecret(Item::orvoLocalEditKey);
    if (!key) throw HostError::noKey();
    const crypto::AccountCipher local(key->view());
    const work::OrvoAdmission admission(pending, local, who.uid, who.hostId);

    const auto token = co_await idToken();
    if (self.expired()) throw HostError::noKey();
    HostAPI::Options options;
    options.clock = &services_.clock;
    const HostAPI api(services_.config, options);
    const auto start = co_await api.rekeyBegin(token, admission.ticket());
    if (self.expired()) throw HostError::noKey();

    if (model_.identity() != who || keychain_.read(Item::orvoPendingRecovery) != pending) throw HostError::noKey();
    const auto keyNow = keychain_.readSecret(Item::orvoLocalEditKey);
    if (!keyNow || *keyNow != *key) throw HostError::noKey();
    const auto secret = keychain_.readSecret(Item::accountSecret);
    if (!secret) throw HostError::noKey();
    const auto previous = keychain_.readSecret(Item::previousAccountSecret);

    const auto keys = admission.keys(
        start.reservation, secret->view(), previous ? std::optional<crypto::ByteView>(previous->view()) : std::nullopt);

    if (!start.retired) {
        if (!previous) keychain_.writeSecret(Item::previousAccountSecret, keys.oldSecret);
        if (!sameBytes(keychain_.readSecret(Item::previousAccountSecret), keys.oldSecret.view()))
            throw HostError::noKey();
        if (*secret != keys.newSecret) keychain_.writeSecret(Item::accountSecret, keys.newSecret);
        if (!sameBytes(keychain_.readSecret(Item::accountSecret), keys.newSecret.view())) throw HostError::noKey();
        model_.drainReasons().insert("orvo-recovery");
        const auto& r = start.reservation;
        model_.startCore(CoreLaunch::Rotation{r.id, r.pairing, r.previous, r.epoch}, queueKeyOf(key->view()));
        co_return;
    }

    if (*secret != keys.newSecret) throw HostError::noKey();
    if (model_.isProduction() && !writeAnchor(who, start.reservation.instance, *secret)) throw HostError::noKey();
    removeOrThrow(keychain_, Item::previousAccountSecret);
    removeOrThrow(keychain_, Item::orvoPendingRecovery);
    model_.setPhraseChange(PhraseChangeStates::Done{});
    model_.drainReasons().erase("orvo-recovery");
    model_.startCore(std::nullopt, std::nullopt);
}

bool PhraseChange::finishRotation(const std::string& rotation) {
    try {
        const auto who = model_.identity();
        if (!model_.isProduction() || !who) return false;
        const auto pending = keychain_.read(Item::orvoPendingRecovery);
        const auto key = keychain_.readSecret(Item::orvoLocalEditKey);
        if (!pending || !key) return false;
        const work::OrvoAdmission admission(*pending, crypto::AccountCipher(key->view()), who->uid, who->hostId);
        if (admission.ticket().id != rotation) return false;
        const auto secret = keychain_.readSecret(Item::accountSecret);
        if (!secret) return false;
        const auto previous = keychain_.readSecret(Item::previousAccountSecret);
        const auto keys = admission.keys(admission.ticket(), secret->view(),
            previous ? std::optional<crypto::ByteView>(previous->view()) : std::nullopt);
        if (keys.newSecret != *secret) return false;
        if (!writeAnchor(*who, admission.ticket().instance, *secret)) return false;
        removeOrThrow(keychain_, Item::previousAccountSecret);
        removeOrThrow(keychain_, Item::orvoPendingRecovery);
    } catch (...) {
        return false;
    }
    auto& reasons = model_.drainReasons();
    if (reasons.erase("orvo-recovery") && reasons.empty())
        services_.coreProcess->send(CoreCommand{CoreCommand::Resume{}});
    return true;
}

}  // namespace quillmere::host
