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

// An absent item counts as unequal, as does a value of another length, so this serves as the
// read-back check after a keychain write.
bool sameBytes(const std::optional<crypto::SecretBytes>& stored, crypto::ByteView expected) {
    return stored && std::ranges::equal(*stored, expected);
}

// Keeps the keychain's status but names the item in the error, because the turns below remove two
// items in a row and a bare status would not tell which one failed.
void removeOrThrow(const HostKeychain::Items& keychain, Item item) {
    try {
        keychain.remove(item);
    } catch (const HostError& e) {
        throw HostError::keychain(e.status(), "delete " + HostKeychain::accountName(item));
    }
}

}  // namespace

// Admits the typed phrases and leaves a sealed checkpoint in the keychain; the account secret is
// not touched here. resumeRecovery later opens that checkpoint with the local edit key and does
// the rotation. Wrong state, a changed identity or a missing secret all end in noKey.
QCoro::Task<> PhraseChange::verifyPhrases(
    RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed) {
    // The coroutine can outlive this object. After each co_await the weak pointer is tested first,
    // and members are used only if it has not expired.
    const std::weak_ptr<int> self = life_;
    const auto* verify = std::get_if<RecoveryKinds::Verify>(&shown.kind);
    if (!model_.isProduction() || !verify) throw HostError::noKey();
    const auto who = model_.identity();
    if (!who) throw HostError::noKey();
    struct Found {
        std::optional<crypto::SecretBytes> secret, localKey;
        bool changing = false;
    };
    // One turn gives a consistent view of the items. A previous secret or a pending checkpoint
    // means a change is already under way, so the local key is not even read and the caller is
    // refused.
    auto steps1 = [](const HostKeychain::Items& items) {
        Found out;
        out.secret = items.readSecret(Item::accountSecret);
        out.changing =
            items.read(Item::previousAccountSecret).has_value() || items.read(Item::orvoPendingRecovery).has_value();
        if (out.secret && !out.changing) out.localKey = items.readSecret(Item::orvoLocalEditKey);
        return out;
    };
    auto turn1 = keychain_.together<Found>(std::move(steps1));
    const Found found = co_await turn1;
    // The identity is compared with the one taken before the wait, since the account may have
    // changed while the turn was queued.
    if (self.expired() || model_.identity() != who) throw HostError::noKey();
    if (!found.secret || found.changing) throw HostError::noKey();

    const crypto::AccountCipher currentCipher(found.secret->view());
    const auto proposedCipher = crypto::AccountCipher::fromRecoveryPhrase(shown.words);
    const auto& ticket = verify->reservation;
    // Built before anything is written, so an exception from it leaves the keychain as it was.
    const work::OrvoAdmission admission(
        ticket, who->uid, who->hostId, ticket.epoch, currentCipher, proposedCipher, current, proposed);

    // An existing local edit key is reused. Without one, a new key is generated only if the edits
    // database is known to be absent: a file that is there, or a lookup that fails and sets ec,
    // ends the check with unconfirmedText.
    std::optional<crypto::AccountCipher> local;
    const bool made = !found.localKey;
    if (found.localKey) {
        local.emplace(found.localKey->view());
    } else {
        std::error_code ec;
        if (std::filesystem::exists(services_.config.workFolder() / "orvo-edits.sqlite", ec) || ec)
            throw HostError(HostError::Code::startOverFailed, unconfirmedText);
        local.emplace(crypto::AccountCipher::generate());
    }
    const auto blob = admission.checkpoint(*local);
    // The checkpoint and the key it is sealed for are written and read back in one turn.
    auto steps2 = [made, blob, key = crypto::SecretBytes(local->accountSecret())](const HostKeychain::Items& items) {
        if (made) {
            // Another flow made a key meanwhile: this checkpoint is not sealed for it.
            if (items.readSecret(Item::orvoLocalEditKey)) return false;
            items.writeSecret(Item::orvoLocalEditKey, key);
        }
        // A new key is written before the checkpoint sealed for it, so a stop between the two
        // writes leaves a key without a checkpoint, not a checkpoint that nothing can open.
        items.write(Item::orvoPendingRecovery, blob);
        return items.read(Item::orvoPendingRecovery) == blob &&
            sameBytes(items.readSecret(Item::orvoLocalEditKey), key.view());
    };
    auto turn2 = keychain_.together<bool>(std::move(steps2));
    const bool kept = co_await turn2;
    if (self.expired()) throw HostError::noKey();
    if (!kept) throw HostError(HostError::Code::startOverFailed, unconfirmedText);

    model_.stopShareBoxIfAllowed();
    model_.setPhraseChange(PhraseChangeStates::Running{0});
    model_.requestReload();
}

// Carries a checkpoint forward, and may run again after each restart until the checkpoint is gone.
// While the service has not retired the old secret, it installs both secrets and starts the core
// with the rotation; once retired, it writes the anchor, removes the leftovers and starts the core
// plainly.
QCoro::Task<> PhraseChange::resumeRecovery(platform::Bytes pending, PairingIdentity who) {
    const std::weak_ptr<int> self = life_;
    const auto key = co_await keychain_.readSecret(Item::orvoLocalEditKey);
    if (self.expired()) throw HostError::noKey();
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

    struct Now {
        bool same = false;
        std::optional<crypto::SecretBytes> secret, previous;
    };
    // Other turns may have run during the service call. The checkpoint and key must still equal
    // those the admission was built from, and the secrets are read only if they do.
    auto steps3 = [pending, key = *key](const HostKeychain::Items& items) {
        Now out;
        const auto keyNow = items.readSecret(Item::orvoLocalEditKey);
        out.same = items.read(Item::orvoPendingRecovery) == pending && keyNow && *keyNow == key;
        if (!out.same) return out;
        out.secret = items.readSecret(Item::accountSecret);
        out.previous = items.readSecret(Item::previousAccountSecret);
        return out;
    };
    auto turn3 = keychain_.together<Now>(std::move(steps3));
    const Now now = co_await turn3;
    if (self.expired()) throw HostError::noKey();
    if (model_.identity() != who || !now.same) throw HostError::noKey();
    if (!now.secret) throw HostError::noKey();
    const auto& secret = now.secret;
    const auto& previous = now.previous;

    const auto keys = admission.keys(
        start.reservation, secret->view(), previous ? std::optional<crypto::ByteView>(previous->view()) : std::nullopt);

    if (!start.retired) {
        // Both secrets of the rotation in one turn, so no reader sees one without the other.
        auto steps4 = [hadPrevious = previous.has_value(), secret = *secret, oldSecret = keys.oldSecret,
                          newSecret = keys.newSecret](const HostKeychain::Items& items) {
            // The old secret is stored and read back before accountSecret is overwritten, so it
            // cannot be lost midway. A first run writes both items. A run after a stop between the
            // writes finds the previous secret and writes only the new one; a later run writes
            // neither and just checks.
            if (!hadPrevious) items.writeSecret(Item::previousAccountSecret, oldSecret);
            if (!sameBytes(items.readSecret(Item::previousAccountSecret), oldSecret.view())) return false;
            if (secret != newSecret) items.writeSecret(Item::accountSecret, newSecret);
            return sameBytes(items.readSecret(Item::accountSecret), newSecret.view());
        };
        auto turn4 = keychain_.together<bool>(std::move(steps4));
        const bool rotated = co_await turn4;
        if (self.expired() || !rotated) throw HostError::noKey();
        // Held from before the core starts until the retired branch below or finishRotation erases
        // it.
        model_.drainReasons().insert("orvo-recovery");
        const auto& r = start.reservation;
        model_.startCore(CoreLaunch::Rotation{r.id, r.pairing, r.previous, r.epoch}, queueKeyOf(key->view()));
        co_return;
    }

    // The previous secret may go only when the current one is already the new one.
    if (*secret != keys.newSecret) throw HostError::noKey();
    auto steps5 = [production = model_.isProduction(),
                      anchor = Anchor{who.uid, who.hostId, start.reservation.instance, *secret, std::nullopt}](
                      const HostKeychain::Items& items) {
        // If the anchor is not written, nothing is removed. The checkpoint goes last: should
        // removing the previous secret throw, the checkpoint is still there for another resume.
        if (production && !anchor.writeTo(items)) return false;
        removeOrThrow(items, Item::previousAccountSecret);
        removeOrThrow(items, Item::orvoPendingRecovery);
        return true;
    };
    auto turn5 = keychain_.together<bool>(std::move(steps5));
    const bool finished = co_await turn5;
    if (self.expired() || !finished) throw HostError::noKey();
    model_.setPhraseChange(PhraseChangeStates::Done{});
    model_.drainReasons().erase("orvo-recovery");
    model_.startCore(std::nullopt, std::nullopt);
}

// Completes a rotation without restarting the core. Failures, keychain errors included, come back
// as false instead of an exception, so the caller must look at the result.
QCoro::Task<bool> PhraseChange::finishRotation(std::string rotation) {
    const std::weak_ptr<int> self = life_;
    const auto who = model_.identity();
    if (!model_.isProduction() || !who) co_return false;
    bool finished = false;
    try {
        // The whole finish is one turn of the keychain: what it reads is what it removes.
        auto steps6 = [rotation, who = *who](const HostKeychain::Items& items) {
            const auto pending = items.read(Item::orvoPendingRecovery);
            const auto key = items.readSecret(Item::orvoLocalEditKey);
            if (!pending || !key) return false;
            const work::OrvoAdmission admission(*pending, crypto::AccountCipher(key->view()), who.uid, who.hostId);
            // A finish reported for another rotation must not retire this one's secret.
            if (admission.ticket().id != rotation) return false;
            const auto secret = items.readSecret(Item::accountSecret);
            if (!secret) return false;
            const auto previous = items.readSecret(Item::previousAccountSecret);
            const auto keys = admission.keys(admission.ticket(), secret->view(),
                previous ? std::optional<crypto::ByteView>(previous->view()) : std::nullopt);
            if (keys.newSecret != *secret) return false;
            if (!Anchor{who.uid, who.hostId, admission.ticket().instance, *secret, std::nullopt}.writeTo(items))
                return false;
            removeOrThrow(items, Item::previousAccountSecret);
            removeOrThrow(items, Item::orvoPendingRecovery);
            return true;
        };
        auto turn6 = keychain_.together<bool>(std::move(steps6));
        finished = co_await turn6;
    } catch (...) {
        co_return false;
    }
    // False here can also mean that the keychain part succeeded but the identity changed during
    // the wait.
    if (self.expired() || !finished || model_.identity() != who) co_return false;
    auto& reasons = model_.drainReasons();
    // Resume is sent only if this call erased the reason and no other is left. With a second
    // reason still in the set, the erase succeeds but nothing is sent.
    if (reasons.erase("orvo-recovery") && reasons.empty())
        services_.coreProcess->send(CoreCommand{CoreCommand::Resume{}});
    co_return true;
}

}  // namespace quillmere::host
