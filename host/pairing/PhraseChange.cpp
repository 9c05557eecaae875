/*
 * Runs the recovery-phrase operations as coroutines that alternate waits on the keychain, the
 * owner, the runtime and the service with checks that what they rely on still holds. A change
 * reads the current secret, asks the runtime and then the owner, makes a fresh key and, in
 * production, asks the service. It then either returns a Verify result with the service's
 * reservation, before any secret is written, or rotates both secrets in one keychain turn and
 * requests a reload. Starting over keeps the key and resets the devices at the service. The
 * operations share life_: once it has expired after a wait, no member may be touched.
 */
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

#include <tuple>

namespace quillmere::host {

namespace {

using Item = HostKeychain::Item;

HostError failed(std::string text) { return HostError(HostError::Code::startOverFailed, std::move(text)); }
HostError noKey() { return HostError::noKey(); }
HostError notConfirmed() {
    return HostError(HostError::Code::startOverNotConfirmed, "The owner of this computer did not confirm.");
}

platform::Bytes copyOf(crypto::ByteView bytes) { return platform::Bytes(bytes.begin(), bytes.end()); }

QCoro::Task<bool> present(const HostKeychain& keychain, Item item) {
    const auto value = co_await keychain.read(item);
    co_return value.has_value();
}

}  // namespace

// keychain_ is bound before services is moved from, because the members are declared in the order
// model_, keychain_, services_. The body must use services_, as the parameter is already empty by
// then.
PhraseChange::PhraseChange(PhraseHost& model, HostServices services)
    : model_(model), keychain_(services.keychain), services_(std::move(services)) {
    check_ = std::make_unique<PhraseCheck>(
        *services_.coreProcess, services_.clock, [this](std::function<void(bool, std::optional<std::string>)> waiter) {
            model_.parkPhraseCheck(std::move(waiter));
        });
    confirmOwner_ = [this](std::string reason) { return askOwner(model_.pairing(), std::move(reason)); };
}

// Destroying check_ resumes a changePhrase() that still waits for the runtime's answer. With life_
// already empty, that coroutine throws noKey instead of going on with members that are being torn
// down.
PhraseChange::~PhraseChange() { life_.reset(); }

QCoro::Task<PhraseChange::OwnerAnswer> PhraseChange::askOwner(PairingService& pairing, std::string reason) {
    // Bound to a local first: g++ 12 resumes a destroyed frame when the co_await sits in the
    // switch's condition and the answer comes later from the event loop.
    const platform::OwnerCheck check = co_await pairing.confirmOwner(std::move(reason));
    switch (check) {
    case platform::OwnerCheck::confirmed: co_return OwnerAnswer::confirmed;
    case platform::OwnerCheck::unavailable: co_return OwnerAnswer::unavailable;
    case platform::OwnerCheck::refused:
    case platform::OwnerCheck::cancelled: break;
    }
    co_return OwnerAnswer::refused;
}

QCoro::Task<bool> PhraseChange::healAtStart() {
    const std::weak_ptr<int> self = life_;
    const bool healed = co_await PhraseKeys::healEqualPrevious(keychain_);
    // The key may already be deleted at this point. False then only means that the line was not
    // written, since services_ went with this object.
    if (self.expired()) co_return false;
    if (healed) services_.log.write(PhraseKeys::healedLine);
    co_return healed;
}

// Called again before each service request instead of keeping one token across waits. A missing
// session throws signInRevoked, which changePhrase() passes on unchanged and startOver() turns
// into unreachableText.
QCoro::Task<std::string> PhraseChange::idToken() {
    FirebaseSession* session = services_.firebase();
    if (!session) throw HostError(HostError::Code::signInRevoked, "There is no cloud session.");
    co_return co_await session->idToken();
}

// Both arguments are taken by value because they must outlive the wait. The identity is compared
// before and after it, since the pairing can change while the keychain turn runs.
QCoro::Task<> PhraseChange::recheck(PairingIdentity who, crypto::SecretBytes secret) {
    const std::weak_ptr<int> self = life_;
    if (model_.identity() != who) throw noKey();
    // Both items are read in one turn, so no write can slip in between the two reads. A previous
    // secret of any value counts as a change, even if the current secret still matches.
    auto steps1 = [secret](const HostKeychain::Items& items) {
        const auto now = items.readSecret(Item::accountSecret);
        return now && *now == secret && !items.read(Item::previousAccountSecret);
    };
    auto turn1 = keychain_.together<bool>(std::move(steps1));
    const bool unchanged = co_await turn1;
    if (self.expired() || model_.identity() != who || !unchanged) throw noKey();
}

QCoro::Task<std::vector<std::string>> PhraseChange::startOver() {
    const std::weak_ptr<int> self = life_;
    const auto who = model_.identity();
    if (!who) throw noKey();
    std::vector<std::string> words;
    try {
        const auto secret = co_await keychain_.readSecret(Item::accountSecret);
        if (!secret) throw noKey();
        // The words are made before the owner is asked and before any device is reset, so a
        // missing or unusable key ends the operation while nothing has happened yet.
        words = crypto::AccountCipher(secret->view()).toRecoveryPhrase();
    } catch (...) {
        throw noKey();
    }
    if (self.expired()) throw noKey();

    const auto answer = co_await confirmOwner_(startOverReason);
    if (self.expired()) throw noKey();
    if (answer == OwnerAnswer::unavailable) throw failed(noOwnerCheckText);
    if (answer != OwnerAnswer::confirmed) throw notConfirmed();

    HostAPI::ResetCounts counts;
    try {
        const auto token = co_await idToken();
        if (self.expired()) throw noKey();
        HostAPI::Options options;
        options.clock = &services_.clock;
        const HostAPI api(services_.config, options);
        counts = co_await api.resetDevices(token);
    } catch (const HostError& e) {
        // Only a refusal by the API keeps its own message; every other failure in this block is
        // reported as unreachableText.
        if (e.code() == HostError::Code::apiRefused) throw failed(e.message());
        throw failed(unreachableText);
    } catch (...) {
        throw failed(unreachableText);
    }
    if (self.expired()) throw noKey();
    services_.log.write("started over: " + std::to_string(counts.revokedKeys) + " device key(s) and " +
        std::to_string(counts.unpairedMacs) + " other Mac(s) removed");
    // These are the words of the key that was in use before the reset, as the account secret is
    // not replaced here.
    co_return words;
}

QCoro::Task<RecoveryShown> PhraseChange::changePhrase() {
    const std::weak_ptr<int> self = life_;
    if (!std::holds_alternative<BoardMoveStates::Idle>(model_.boardMove()) || model_.orvoBusy())
        throw failed(unconfirmedText);
    if (model_.demo() || !model_.identity()) throw noKey();
    // A copy, because the live identity is compared with it after later waits.
    const PairingIdentity who = *model_.identity();
    std::optional<crypto::SecretBytes> kept;
    bool underWay = false;
    try {
        auto steps2 = [](const HostKeychain::Items& items) {
            auto secret = items.readSecret(Item::accountSecret);
            bool previous = false;
            // A previous secret that cannot be read counts as absent for now. recheck() and the
            // rotation turn read it again without swallowing the failure, so it still stops the
            // change before any secret is written.
            try {
                previous = secret && items.read(Item::previousAccountSecret).has_value();
            } catch (const HostError&) { }
            return std::pair{std::move(secret), previous};
        };
        auto turn2 = keychain_.together<std::pair<std::optional<crypto::SecretBytes>, bool>>(std::move(steps2));
        std::tie(kept, underWay) = co_await turn2;
    } catch (const HostError&) {
        throw noKey();
    }
    if (self.expired() || model_.identity() != who) throw noKey();
    if (!kept) throw noKey();
    const crypto::SecretBytes old = *kept;
    if (underWay) throw failed(underWayText);

    // Asked before the owner is, so nobody has to confirm a change that the devices cannot follow.
    // An answer of false without a reason, as a question replaced by a newer one gets, is shown as
    // noAnswerText.
    const auto ready = co_await phraseCheck();
    if (self.expired()) throw noKey();
    if (!ready.ready) throw failed(ready.reason.value_or(PhraseCheck::noAnswerText));

    const auto answer = co_await confirmOwner_(changeReason);
    if (self.expired()) throw noKey();
    if (answer == OwnerAnswer::unavailable) throw failed(noOwnerCheckText);
    if (answer != OwnerAnswer::confirmed) throw notConfirmed();
    // The owner may take a long time to answer, so the pairing and both secrets are compared again
    // before a new key is made for them.
    co_await recheck(who, old);

    std::optional<crypto::AccountCipher> fresh;
    std::vector<std::string> words;
    try {
        fresh.emplace(crypto::AccountCipher::generate());
        // The words come from the same secret that is stored further down, so the phrase shown
        // always matches the new key.
        words = crypto::Words::phrase(fresh->accountSecret());
    } catch (...) {
        throw failed(cannotMakeText);
    }

    const bool production = model_.isProduction();
    std::optional<Anchor> anchor;
    std::optional<work::OrvoAdmission::Reservation> reservation;
    if (production) {
        if (model_.orvoBusy()) throw failed(unconfirmedText);
        const bool pending = co_await present(keychain_, Item::orvoPendingRecovery);
        if (self.expired()) throw noKey();
        // orvoBusy() is tested a second time because it can turn true while the keychain is being
        // read.
        if (model_.orvoBusy() || pending) throw failed(unconfirmedText);
        anchor = co_await model_.storedAnchor(who);
        if (self.expired()) throw noKey();
        HostAPI::Options options;
        options.clock = &services_.clock;
        const HostAPI api(services_.config, options);
        // An attempt recorded in the stored anchor is cancelled at the service before the rekey
        // check is asked. The anchor stays in the keychain for now; the rotation turn removes it
        // only if it still carries this attempt.
        if (anchor && anchor->attempt) {
            const auto token = co_await idToken();
            if (self.expired()) throw noKey();
            co_await api.cancelOrvoInvite(token, *anchor->attempt);
            if (self.expired()) throw noKey();
        }
        const auto token = co_await idToken();
        if (self.expired()) throw noKey();
        reservation = co_await api.rekeyCheck(token);
        if (self.expired()) throw noKey();
        // Several service calls may have passed since the last check, so it is repeated for both
        // outcomes, with or without a reservation.
        co_await recheck(who, old);

        if (reservation) {
            const auto now = co_await model_.storedAnchor(who);
            if (self.expired()) throw noKey();
            // The reservation counts only if the anchor, read afresh, names the same instance and
            // still holds the old key. A reservation for another account or pairing is refused as
            // noKey on the next line.
            if (!now || now->instance != reservation->instance || now->secret != old) throw failed(unconfirmedText);
            if (reservation->uid != who.uid || reservation->pairing != who.hostId) throw noKey();
            // The new key is not saved on this path: it leaves only as words, next to the
            // reservation they have to be verified for.
            co_return RecoveryShown{core::randomLowercaseUUID(), std::move(words), RecoveryKinds::Verify{*reservation}};
        }
    }

    // The local rotation, in one turn of the keychain so no reader ever sees one secret without the
    // other: the key is checked again, a finished anchor goes, and the old key is kept as the
    // previous one until the runtime retires it.
    enum class Rotated { done, noKey, cannotSave };
    // The last look at the live identity, with no wait between it and the start of the turn.
    if (model_.identity() != who) throw noKey();
    // The steps capture copies and not this object, so they do not depend on it while the turn
    // runs. Without an anchor, as is the case off production, attempt is empty.
    auto steps3 = [production, old, who, fresh = crypto::SecretBytes(fresh->accountSecret()),
                      attempt = anchor ? anchor->attempt : std::nullopt](const HostKeychain::Items& items) {
        const auto now = items.readSecret(Item::accountSecret);
        if (!now || *now != old || items.read(Item::previousAccountSecret)) return Rotated::noKey;
        if (production) {
            if (const auto stored = Anchor::checked(items.readSecret(Item::orvoVerifiedKey), who)) {
                // The anchor may go only if it carries the attempt cancelled above and holds the
                // old key. One without an attempt, or one stored since, ends the turn before
                // either secret is written.
                const bool matching = attempt && stored->attempt == attempt && stored->secret == old;
                if (!matching) return Rotated::noKey;
                items.remove(Item::orvoVerifiedKey);
            }
        }
        try {
            // The order matters. With old key A and new key B, the pair (current, previous) goes
            // from (A, none) to (A, A) to (B, A). A stop in the middle leaves two equal secrets,
            // which healAtStart() can recognise and undo; writing B first could lose A for good.
            items.writeSecret(Item::previousAccountSecret, old);
            items.writeSecret(Item::accountSecret, fresh);
        } catch (const HostError&) {
            // Goes back from (A, A) to (A, none), so that a retry is not refused as already under
            // way. If this removal fails too, the equal pair is left for healAtStart().
            try {
                items.remove(Item::previousAccountSecret);
            } catch (const HostError&) { }
            return Rotated::cannotSave;
        }
        return Rotated::done;
    };
    auto turn3 = keychain_.together<Rotated>(std::move(steps3));
    const auto rotated = co_await turn3;
    if (self.expired()) throw noKey();
    if (rotated == Rotated::noKey) throw noKey();
    if (rotated == Rotated::cannotSave) throw failed(cannotSaveText);
    // The rotation is already saved, so a failure with the synchronized copy is swallowed:
    // throwing here would withhold the words of the key now in use.
    try {
        auto& store = model_.synchronizing();
        const auto copy = ICloudKeychainCopy::read(store, who.uid);
        const bool same = copy.kind == ICloudKeychainCopy::Value::Kind::secret &&
            std::ranges::equal(copy.secret, fresh->accountSecret());
        // Nothing is written when the copy is off or already holds the new key; any other kind
        // read is overwritten.
        if (copy.kind != ICloudKeychainCopy::Value::Kind::off && !same)
            ICloudKeychainCopy::write(
                store, ICloudKeychainCopy::Value::ofSecret(copyOf(fresh->accountSecret())), who.uid, who.email);
    } catch (...) { }
    model_.stopShareBoxIfAllowed();
    services_.log.write("recovery phrase change started");
    // Set before the reload is requested, so that the reload already finds the change running.
    model_.setPhraseChange(PhraseChangeStates::Running{0});
    model_.requestReload();
    co_return RecoveryShown{core::randomLowercaseUUID(), std::move(words), RecoveryKinds::Changed{}};
}

QCoro::Task<std::optional<std::vector<std::string>>> PhraseChange::revealPhrase() {
    const std::weak_ptr<int> self = life_;
    // The demo phrase is no secret, so neither the keychain nor the owner is asked.
    if (model_.demo()) {
        std::vector<std::string> words;
        std::string_view rest = demoPhrase;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            // For "abandon about", the first pass finds the space at 7, takes "abandon" and leaves
            // "about". The second finds none, so substr takes the whole rest and the loop ends.
            words.emplace_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        co_return words;
    }
    std::optional<crypto::SecretBytes> secret;
    try {
        secret = co_await keychain_.readSecret(Item::accountSecret);
    } catch (const HostError&) {
        co_return std::nullopt;
    }
    // Without a key there is nothing to show, so the owner is not asked at all.
    if (self.expired() || !secret) co_return std::nullopt;
    const auto answer = co_await confirmOwner_(revealReason);
    if (self.expired()) co_return std::nullopt;
    if (answer == OwnerAnswer::unavailable) throw failed(noOwnerCheckText);
    if (answer != OwnerAnswer::confirmed) co_return std::nullopt;
    try {
        co_return crypto::AccountCipher(secret->view()).toRecoveryPhrase();
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace quillmere::host
