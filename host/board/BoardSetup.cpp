/*
 * Works out whether this computer still has to enrol on the encrypted board, and carries that
 * enrolment out between the keychain, the account document and the web API. The automatic path
 * goes from the need check through a gate keyed by user and computer into a task that fetches an
 * invitation, enrols with it and withdraws it on failure. The stored anchor carries progress
 * between steps: with an attempt it is pending, without one it is confirmed, so a later fetch can
 * finish an interrupted enrolment. The steps hold a QPointer to their object and a copy of the
 * pairing, since either may have changed after a co_await.
 */
#include "host/board/BoardSetup.h"

#include "host/HostError.h"
#include "host/cloud/FirebaseSession.h"
#include "host/pairing/PhraseChange.h"
#include "work/OrvoAdmission.h"

#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/X25519PrivateKey.h"

#include <QPointer>

#include <tuple>

#include <algorithm>
#include <exception>

namespace quillmere::host {

namespace {

using Item = HostKeychain::Item;
using Fields = FirebaseSession::Fields;

HostError noKey() { return HostError::noKey(); }

HostError notConfirmed() {
    return HostError(HostError::Code::startOverNotConfirmed, "The device owner did not confirm.");
}

// Compares length and content, so views of different storage holding the same key are equal.
bool same(crypto::ByteView a, crypto::ByteView b) { return std::ranges::equal(a, b); }

bool idle(const BoardMoveState& move) { return std::holds_alternative<BoardMoveStates::Idle>(move); }

// Ends the span of a board step on every way out, a throw included; nothing is touched once the
// step's owner has gone.
class BusyScope {
public:
    // Raises the busy flag at once, so a step must pass setupGuard before it makes this scope: the
    // guard refuses while the flag is up.
    BusyScope(BoardSetupHost& host, QObject* owner) : host_(host), owner_(owner) { host_.setOrvoBusy(true); }
    ~BusyScope() {
        if (owner_) host_.setOrvoBusy(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BoardSetupHost& host_;
    QPointer<QObject> owner_;
};

// The pointer leads into the given fields and is good only while they live. A key present with a
// JSON null still gives a pointer, so it counts as present but fails the typed checks below.
const nlohmann::json* field(const Fields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

bool isTrue(const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); }

// A value of another type gives null, so callers refuse it in the same way as a missing one.
const std::string* textOf(const nlohmann::json* value) {
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Accepts 1 as a signed or unsigned integer and refuses 1.0, true and "1". The unsigned case comes
// first because the library also reports unsigned numbers as integers, and a huge one should not
// go through the signed conversion.
bool isIntegerOne(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
    if (value->is_number_integer()) return value->get<std::int64_t>() == 1;
    return false;
}

// The plain description of a failure for the log; no error of these steps carries a secret.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Gives the unit that the invitation's expiry is compared in; any part below a millisecond is
// dropped.
std::int64_t millisSince1970(platform::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

BoardSetup::BoardSetup(BoardSetupHost& host, HostServices services) : host_(host), services_(std::move(services)) { }

BoardSetup::~BoardSetup() = default;

// Builds a new client for each call, on the model's clock. In a co_await expression this temporary
// lives until the whole expression ends, so it outlasts the request made on it.
HostAPI BoardSetup::api() const {
    HostAPI::Options options;
    options.clock = &services_.clock;
    return HostAPI(services_.config, options);
}

// Looks the session up when called and not earlier, and turns a missing one into the same refusal
// as a changed pairing.
QCoro::Task<std::string> BoardSetup::idToken() {
    FirebaseSession* session = services_.firebase();
    if (!session) throw noKey();
    co_return co_await session->idToken();
}

// The common entry check of fetching and enrolling. It returns a copy of the pairing, which the
// caller compares with the host's current one after its waits; a reference would follow the change
// and hide it.
PairingIdentity BoardSetup::setupGuard() const {
    if (!host_.isProduction() || !host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove()) ||
        host_.orvoBusy() || !host_.identity())
        throw noKey();
    return *host_.identity();
}

// Takes the anchor by value, so the coroutine owns the secret while the keychain answers.
QCoro::Task<> BoardSetup::writeAnchor(Anchor anchor) {
    // Bound to a local first: g++ 12 mishandles a co_await in a condition.
    const bool kept = co_await anchor.writeTo(services_.keychain);
    if (!kept) throw noKey();
}

void BoardSetup::refreshBoardSetupNeed() { tasks_.start(refreshBoardSetupNeedNow()); }

// Every failure to read or check the anchor leads to "setup needed" and not to an error. Where
// setup does not apply at all, the flag is cleared.
QCoro::Task<> BoardSetup::refreshBoardSetupNeedNow() {
    const auto who = host_.identity();
    if (!host_.isProduction() || !host_.runsOnMac() || !who || who->uid == reviewUid) {
        host_.setNeedsBoardSetup(false);
        co_return;
    }
    QPointer<BoardSetup> self(this);
    // The anchor and the secret in one turn of the keychain, so a key change is never seen half done.
    std::optional<crypto::SecretBytes> anchorBytes, secret;
    bool failed = false;
    try {
        using Read = std::pair<std::optional<crypto::SecretBytes>, std::optional<crypto::SecretBytes>>;
        auto steps1 = [](const HostKeychain::Items& items) {
            // A failed read of the anchor leaves the whole turn and sets `failed`, while a failed
            // read of the account secret below counts only as a missing secret.
            auto anchor = items.readSecret(Item::orvoVerifiedKey);
            std::optional<crypto::SecretBytes> current;
            try {
                current = items.readSecret(Item::accountSecret);
            } catch (const HostError&) { }
            return Read{std::move(anchor), std::move(current)};
        };
        auto turn1 = services_.keychain.together<Read>(std::move(steps1));
        std::tie(anchorBytes, secret) = co_await turn1;
    } catch (...) {
        failed = true;
    }
    // The bytes belong to the pairing the read began with. If that has changed, the flag is left
    // alone, because this answer says nothing about the new pairing.
    if (!self || host_.identity() != who) co_return;
    std::optional<Anchor> anchor;
    try {
        if (!failed) anchor = Anchor::checked(anchorBytes, *who);
    } catch (...) {
        anchor.reset();
    }
    if (!anchor) {
        host_.setNeedsBoardSetup(true);
        co_await startAutoBoardSetupNow();
        co_return;
    }
    // A pending anchor needs setup whatever the secret is. A confirmed one needs it only when the
    // account secret is missing or differs from the anchor's, as after a key change.
    const bool needed = anchor->attempt ? true : !secret || !same(secret->view(), anchor->secret.view());
    host_.setNeedsBoardSetup(needed);
    if (needed) co_await startAutoBoardSetupNow();
}

void BoardSetup::startAutoBoardSetup() { tasks_.start(startAutoBoardSetupNow()); }

QCoro::Task<> BoardSetup::startAutoBoardSetupNow() {
    if (!host_.isProduction() || !host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove()) ||
        host_.orvoBusy() || !host_.identity())
        co_return;
    const auto who = host_.identity();
    const std::string key = who->uid + "/" + who->hostId;
    // For user "uid-1" on host "host-1" the key is "uid-1/host-1". This early test saves a
    // keychain turn; the one after the wait is what decides.
    if (autoEnrollTried_ == key) co_return;
    QPointer<BoardSetup> self(this);
    bool ready = false;
    try {
        auto steps2 = [](const HostKeychain::Items& items) {
            // Without both keys enrolment cannot work. The method then returns before the key is
            // recorded, so a later call may still start the setup once they are stored.
            return items.readSecret(Item::accountSecret) && items.readSecret(Item::deviceKey);
        };
        auto turn2 = services_.keychain.together<bool>(std::move(steps2));
        ready = co_await turn2;
    } catch (...) {
        co_return;
    }
    // Tests the key a second time because two calls can wait for the keychain together: the first
    // to resume records it, and the second must then stop.
    if (!self || !ready || host_.identity() != who || autoEnrollTried_ == key) co_return;
    // Recorded before the task starts, so a setup that fails is not started again while this key
    // stands.
    autoEnrollTried_ = key;
    tasks_.start(autoBoardSetupTask());
}

// Reads the anchor, the account document and the account secret, then compares them from the
// cheapest check to the proof. A given generation or key proof must match the document exactly;
// none accepts whatever the document holds, though the proof still has to open.
QCoro::Task<bool> BoardSetup::boardStatus(
    PairingIdentity who, std::optional<std::string> generation, std::optional<std::string> keyProof) {
    QPointer<BoardSetup> self(this);
    const std::optional<Anchor> anchor = co_await host_.storedAnchor(who);
    if (!self) throw noKey();
    if (!anchor) co_return false;
    FirebaseSession* session = services_.firebase();
    if (!session) throw noKey();
    const std::optional<Fields> document = co_await session->read("users/" + who.uid);
    if (!self) throw noKey();
    if (!document) throw noKey();
    if (host_.identity() != who) throw noKey();
    const auto secret = co_await services_.keychain.readSecret(Item::accountSecret);
    if (!self || host_.identity() != who) throw noKey();
    // An anchor made with another account secret can confirm nothing, so a difference is refused
    // before the document is judged.
    if (!secret || !same(secret->view(), anchor->secret.view())) throw noKey();

    const Fields& doc = *document;
    // False only when all three fields are absent. A document with just orvo_generation gets past
    // this line and is refused by the next, because a half-written board is not the same as no
    // board.
    if (!field(doc, "orvo_writes") && !field(doc, "orvo_enrollment") && !field(doc, "orvo_generation")) co_return false;
    if (!isTrue(field(doc, "orvo_writes")) || !isTrue(field(doc, "board_sealed"))) throw noKey();
    const std::string* hosting = textOf(field(doc, "hosting"));
    if (!hosting || *hosting != "device") throw noKey();
    const nlohmann::json* enrollment = field(doc, "orvo_enrollment");
    if (!enrollment || !enrollment->is_object()) throw noKey();
    // Refers into `document`, which lives to the end of the coroutine, so the pointers taken below
    // stay good.
    const Fields& enrolled = enrollment->get_ref<const Fields&>();
    const std::string* instance = textOf(field(enrolled, "instance"));
    const std::string* pairing = textOf(field(enrolled, "pairing"));
    // The enrolment has to name protocol 1, the anchor's instance and this very pairing; a board
    // enrolled by another computer fails on the host id.
    if (!isIntegerOne(field(enrolled, "protocol")) || !instance || *instance != anchor->instance || !pairing ||
        *pairing != who.hostId)
        throw noKey();
    const std::string* current = textOf(field(doc, "orvo_generation"));
    if (!current || (generation && *current != *generation)) throw noKey();
    const std::string* proof = textOf(field(doc, "orvo_key_proof"));
    if (!proof || (keyProof && *proof != *keyProof)) throw noKey();

    const crypto::AccountCipher cipher(anchor->secret);
    // Matching fields are not enough. The proof must also open under the anchor's secret for this
    // user and generation, which ties the board to the key held here.
    if (!work::OrvoAdmission::provesGeneration(cipher, who.uid, *current, *proof)) throw noKey();
    co_return true;
}

// Refuses during a key change, files a fresh device report, then checks whether the board is
// already confirmed before it asks the service for an invitation.
QCoro::Task<std::optional<HostAPI::Invitation>> BoardSetup::fetchBoardInvitation() {
    QPointer<BoardSetup> self(this);
    const PairingIdentity who = setupGuard();
    auto steps3 = [](const HostKeychain::Items& items) {
        // Either item being present marks a key change or recovery still under way; enrolling now
        // could bind the board to a secret about to be replaced.
        return items.read(Item::previousAccountSecret) || items.read(Item::orvoPendingRecovery);
    };
    auto turn3 = services_.keychain.together<bool>(std::move(steps3));
    const bool changing = co_await turn3;
    if (!self || host_.identity() != who) throw noKey();
    if (changing) throw noKey();

    BusyScope busy(host_, this);
    // Clearing comes first, otherwise the report could be held back as a recent repeat.
    host_.clearLastDeviceReport();
    co_await host_.reportDevice();
    if (!self) throw noKey();

    const bool confirmed = co_await boardStatus(who, std::nullopt, std::nullopt);
    if (!self) throw noKey();
    if (confirmed) {
        const std::optional<Anchor> anchor = co_await host_.storedAnchor(who);
        if (!self) throw noKey();
        // An attempt left on a confirmed board means an earlier run ended after the service had
        // enrolled it but before the anchor was confirmed. Rewriting the anchor without the
        // attempt finishes that run.
        if (anchor && anchor->attempt) {
            const Anchor written1{who.uid, who.hostId, anchor->instance, anchor->secret, std::nullopt};
            co_await writeAnchor(written1);
            if (!self) throw noKey();
            // The busy flag is still up here, so even if the refresh finds setup needed, the
            // automatic start it calls returns at its own busy check.
            co_await refreshBoardSetupNeedNow();
            if (!self) throw noKey();
            host_.requestReload();
        }
        co_return std::nullopt;
    }

    const std::string token = co_await idToken();
    if (!self) throw noKey();
    HostAPI::Invitation invitation = co_await api().orvoInvite(token);
    if (!self) throw noKey();
    // An invitation that arrives for a pairing no longer current, or that carries an epoch, is not
    // passed on.
    if (host_.identity() != who || invitation.epoch) throw noKey();
    co_return invitation;
}

// The order matters: prove the key, check everything again, store the pending anchor, ask the
// service, then confirm the anchor. Each failure throws and leaves the withdrawal of the
// invitation to the caller.
QCoro::Task<> BoardSetup::enrollBoard(
    HostAPI::Invitation invitation, std::optional<std::vector<std::string>> words, bool askOwner) {
    QPointer<BoardSetup> self(this);
    const PairingIdentity who = setupGuard();
    using Keys = std::pair<std::optional<crypto::SecretBytes>, std::optional<crypto::SecretBytes>>;
    auto steps4 = [](const HostKeychain::Items& items) {
        return Keys{items.readSecret(Item::accountSecret), items.readSecret(Item::deviceKey)};
    };
    auto turn4 = services_.keychain.together<Keys>(std::move(steps4));
    // These copies are the reference for the later checks; a key that differs from them after a
    // wait stops the enrolment.
    const auto [secret, deviceKey] = co_await turn4;
    if (!self || host_.identity() != who) throw noKey();
    if (!secret) throw noKey();
    if (!deviceKey) throw noKey();
    // Decoded before the owner is asked, so a malformed invitation fails without a prompt.
    const auto wrapped = crypto::Base64URL::decode(invitation.wrapped);
    if (!wrapped) throw noKey();

    BusyScope busy(host_, this);
    if (askOwner) {
        const platform::OwnerCheck answer = co_await host_.confirmOwner(ownerReason);
        if (!self) throw noKey();
        // A desktop that cannot ask gets its own error and text, apart from an owner who was asked
        // and did not confirm.
        if (answer == platform::OwnerCheck::unavailable)
            throw HostError(HostError::Code::startOverFailed, PhraseChange::noOwnerCheckText);
        if (answer != platform::OwnerCheck::confirmed) throw notConfirmed();
    }

    // Built inside a lambda so that the private key object and the cipher are destroyed before the
    // next wait, leaving only the proof text.
    const std::string proof = [&] {
        const crypto::X25519PrivateKey device = crypto::X25519PrivateKey::fromRawRepresentation(deviceKey->view());
        const crypto::AccountCipher cipher(secret->view());
        return work::OrvoAdmission::initialProof(
            who.uid, invitation.generation, invitation.taskId, invitation.title, *wrapped, device, cipher, words);
    }();

    host_.clearLastDeviceReport();
    co_await host_.reportDevice();
    if (!self) throw noKey();
    // The token is fetched before the second check, so no network wait falls between that check
    // and the writing of the anchor.
    const std::string token = co_await idToken();
    if (!self) throw noKey();

    // Everything this step relies on, again after the waits, in one turn of the keychain.
    struct Again {
        std::optional<crypto::SecretBytes> anchor, secret, deviceKey;
        bool changing = false;
    };
    auto steps5 = [](const HostKeychain::Items& items) {
        Again out;
        out.anchor = items.readSecret(Item::orvoVerifiedKey);
        out.secret = items.readSecret(Item::accountSecret);
        out.deviceKey = items.readSecret(Item::deviceKey);
        out.changing = items.read(Item::previousAccountSecret) || items.read(Item::orvoPendingRecovery);
        return out;
    };
    auto turn5 = services_.keychain.together<Again>(std::move(steps5));
    const Again again = co_await turn5;
    if (!self) throw noKey();
    const std::optional<Anchor> anchor = Anchor::checked(again.anchor, who);
    if (host_.identity() != who) throw noKey();
    if (!host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove())) throw noKey();
    if (!again.secret || !(*again.secret == *secret) || !again.deviceKey || !(*again.deviceKey == *deviceKey))
        throw noKey();
    if (again.changing) throw noKey();
    if (invitation.epoch) throw noKey();
    // No anchor is fine on a first enrolment. An existing one must hold the same secret and
    // instance, or the write below would replace the record of a different board.
    if (anchor && (!same(anchor->secret.view(), secret->view()) || anchor->instance != invitation.instance))
        throw noKey();
    // The expiry moment itself is already too late: with `expires` at 1000, a clock at 999 passes
    // and one at 1000 is refused.
    if (millisSince1970(services_.clock.now()) >= invitation.expires) throw noKey();

    // Stored with the generation as its attempt before the request goes out. If the process ends
    // after the service has enrolled this computer, the next fetch finds the attempt and can
    // complete it.
    const Anchor written2{who.uid, who.hostId, invitation.instance, *secret, invitation.generation};
    co_await writeAnchor(written2);
    if (!self) throw noKey();

    // The error is kept for later because a co_await is not allowed inside a catch handler, and
    // the check that follows has to wait.
    std::exception_ptr requestError;
    try {
        co_await api().orvoEnroll(token, invitation.generation, proof);
    } catch (...) {
        requestError = std::current_exception();
    }
    if (!self) throw noKey();
    if (requestError) {
        // A failed request may still have been carried out, for example when only the reply was
        // lost. The document decides: if it shows this generation and this proof the enrolment
        // goes on, otherwise the request's own error is thrown.
        const bool applied = co_await boardStatus(who, invitation.generation, proof);
        if (!self) throw noKey();
        if (!applied) std::rethrow_exception(requestError);
    }

    if (host_.identity() != who) throw noKey();
    using Now = std::pair<std::optional<crypto::SecretBytes>, std::optional<crypto::SecretBytes>>;
    auto steps6 = [](const HostKeychain::Items& items) {
        return Now{items.readSecret(Item::accountSecret), items.readSecret(Item::orvoVerifiedKey)};
    };
    auto turn6 = services_.keychain.together<Now>(std::move(steps6));
    const auto [secretNow, pendingBytes] = co_await turn6;
    if (!self || host_.identity() != who) throw noKey();
    if (!secretNow || !(*secretNow == *secret)) throw noKey();
    const std::optional<Anchor> pending = Anchor::checked(pendingBytes, who);
    // The anchor must still be the pending one written above. A missing attempt or another
    // generation means something else has replaced it, and confirming would overwrite that.
    if (!pending || pending->attempt != invitation.generation) throw noKey();
    // The same anchor without its attempt, which is what makes it confirmed.
    const Anchor written3{who.uid, who.hostId, invitation.instance, *secret, std::nullopt};
    co_await writeAnchor(written3);
    if (!self) throw noKey();
    co_await refreshBoardSetupNeedNow();
    if (!self) throw noKey();
    host_.requestReload();
}

// Does nothing while a step is busy, so it must be called after enrollBoard has ended and lowered
// the flag, as the automatic task does.
QCoro::Task<> BoardSetup::cancelBoardInvitation(HostAPI::Invitation invitation) {
    QPointer<BoardSetup> self(this);
    if (!host_.isProduction() || host_.orvoBusy() || !host_.identity()) co_return;
    const PairingIdentity who = *host_.identity();
    std::string token;
    try {
        token = co_await idToken();
    } catch (...) {
        co_return;
    }
    // The token was issued for the earlier pairing, so it is not used once the pairing has
    // changed.
    if (!self || host_.identity() != who) co_return;
    try {
        co_await api().cancelOrvoInvite(token, invitation.generation);
    } catch (...) { }
}

QCoro::Task<> BoardSetup::autoBoardSetupTask() {
    QPointer<BoardSetup> self(this);
    std::optional<HostAPI::Invitation> invitation;
    std::exception_ptr error;
    try {
        invitation = co_await fetchBoardInvitation();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        // Without an invitation there is nothing to withdraw, so a failed fetch ends with the log
        // line.
        services_.log.write(unfinishedLine + describe(error));
        co_return;
    }
    // No invitation and no error means the board was already confirmed for this computer, which
    // counts as finished.
    if (!invitation) {
        services_.log.write(finishedLine);
        co_return;
    }
    try {
        // Passes no words and does not ask the owner, since nobody started this step by hand.
        co_await enrollBoard(*invitation, std::nullopt, false);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (!error) {
        services_.log.write(finishedLine);
        co_return;
    }
    services_.log.write(unfinishedLine + describe(error));
    co_await cancelBoardInvitation(*invitation);
}

}  // namespace quillmere::host
