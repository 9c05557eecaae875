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

bool same(crypto::ByteView a, crypto::ByteView b) { return std::ranges::equal(a, b); }

bool idle(const BoardMoveState& move) { return std::holds_alternative<BoardMoveStates::Idle>(move); }

// Ends the span of a board step on every way out, a throw included; nothing is touched once the
// step's owner has gone.
class BusyScope {
public:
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

const nlohmann::json* field(const Fields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

bool isTrue(const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); }

const std::string* textOf(const nlohmann::json* value) {
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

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

std::int64_t millisSince1970(platform::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

BoardSetup::BoardSetup(BoardSetupHost& host, HostServices services) : host_(host), services_(std::move(services)) { }

BoardSetup::~BoardSetup() = default;

HostAPI BoardSetup::api() const {
    HostAPI::Options options;
    options.clock = &services_.clock;
    return HostAPI(services_.config, options);
}

QCoro::Task<std::string> BoardSetup::idToken() {
    FirebaseSession* session = services_.firebase();
    if (!session) throw noKey();
    co_return co_await session->idToken();
}

PairingIdentity BoardSetup::setupGuard() const {
    if (!host_.isProduction() || !host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove()) ||
        host_.orvoBusy() || !host_.identity())
        throw noKey();
    return *host_.identity();
}

void BoardSetup::writeAnchor(const Anchor& anchor) {
    if (!anchor.writeTo(services_.keychain)) throw noKey();
}

void BoardSetup::refreshBoardSetupNeed() {
    const auto& who = host_.identity();
    if (!host_.isProduction() || !host_.runsOnMac() || !who || who->uid == reviewUid) {
        host_.setNeedsBoardSetup(false);
        return;
    }
    std::optional<Anchor> anchor;
    try {
        anchor = host_.storedAnchor(*who);
    } catch (...) {
        anchor.reset();
    }
    if (!anchor) {
        host_.setNeedsBoardSetup(true);
        startAutoBoardSetup();
        return;
    }
    bool needed = true;
    if (!anchor->attempt) {
        try {
            const auto secret = services_.keychain.readSecret(Item::accountSecret);
            needed = !secret || !same(secret->view(), anchor->secret.view());
        } catch (...) {
            needed = true;
        }
    }
    host_.setNeedsBoardSetup(needed);
    if (needed) startAutoBoardSetup();
}

void BoardSetup::startAutoBoardSetup() {
    if (!host_.isProduction() || !host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove()) ||
        host_.orvoBusy() || !host_.identity())
        return;
    const std::string key = host_.identity()->uid + "/" + host_.identity()->hostId;
    if (autoEnrollTried_ == key) return;
    try {
        if (!services_.keychain.readSecret(Item::accountSecret) || !services_.keychain.readSecret(Item::deviceKey))
            return;
    } catch (...) {
        return;
    }
    autoEnrollTried_ = key;
    tasks_.start(autoBoardSetupTask());
}

QCoro::Task<bool> BoardSetup::boardStatus(
    PairingIdentity who, std::optional<std::string> generation, std::optional<std::string> keyProof) {
    QPointer<BoardSetup> self(this);
    const std::optional<Anchor> anchor = host_.storedAnchor(who);
    if (!anchor) co_return false;
    FirebaseSession* session = services_.firebase();
    if (!session) throw noKey();
    const std::optional<Fields> document = co_await session->read("users/" + who.uid);
    if (!self) throw noKey();
    if (!document) throw noKey();
    if (host_.identity() != who) throw noKey();
    const auto secret = services_.keychain.readSecret(Item::accountSecret);
    if (!secret || !same(secret->view(), anchor->secret.view())) throw noKey();

    const Fields& doc = *document;
    if (!field(doc, "orvo_writes") && !field(doc, "orvo_enrollment") && !field(doc, "orvo_generation")) co_return false;
    if (!isTrue(field(doc, "orvo_writes")) || !isTrue(field(doc, "board_sealed"))) throw noKey();
    const std::string* hosting = textOf(field(doc, "hosting"));
    if (!hosting || *hosting != "device") throw noKey();
    const nlohmann::json* enrollment = field(doc, "orvo_enrollment");
    if (!enrollment || !enrollment->is_object()) throw noKey();
    const Fields& enrolled = enrollment->get_ref<const Fields&>();
    const std::string* instance = textOf(field(enrolled, "instance"));
    const std::string* pairing = textOf(field(enrolled, "pairing"));
    if (!isIntegerOne(field(enrolled, "protocol")) || !instance || *instance != anchor->instance || !pairing ||
        *pairing != who.hostId)
        throw noKey();
    const std::string* current = textOf(field(doc, "orvo_generation"));
    if (!current || (generation && *current != *generation)) throw noKey();
    const std::string* proof = textOf(field(doc, "orvo_key_proof"));
    if (!proof || (keyProof && *proof != *keyProof)) throw noKey();

    const crypto::AccountCipher cipher(anchor->secret);
    if (!work::OrvoAdmission::provesGeneration(cipher, who.uid, *current, *proof)) throw noKey();
    co_return true;
}

QCoro::Task<std::optional<HostAPI::Invitation>> BoardSetup::fetchBoardInvitation() {
    QPointer<BoardSetup> self(this);
    const PairingIdentity who = setupGuard();
    if (services_.keychain.read(Item::previousAccountSecret)) throw noKey();
    if (services_.keychain.read(Item::orvoPendingRecovery)) throw noKey();

    BusyScope busy(host_, this);
    host_.clearLastDeviceReport();
    co_await host_.reportDevice();
    if (!self) throw noKey();

    const bool confirmed = co_await boardStatus(who, std::nullopt, std::nullopt);
    if (!self) throw noKey();
    if (confirmed) {
        const std::optional<Anchor> anchor = host_.storedAnchor(who);
        if (anchor && anchor->attempt) {
            writeAnchor(Anchor{who.uid, who.hostId, anchor->instance, anchor->secret, std::nullopt});
            refreshBoardSetupNeed();
            host_.requestReload();
        }
        co_return std::nullopt;
    }

    const std::string token = co_await idToken();
    if (!self) throw noKey();
    HostAPI::Invitation invitation = co_await api().orvoInvite(token);
    if (!self) throw noKey();
    if (host_.identity() != who || invitation.epoch) throw noKey();
    co_return invitation;
}

QCoro::Task<> BoardSetup::enrollBoard(
    HostAPI::Invitation invitation, std::optional<std::vector<std::string>> words, bool askOwner) {
    QPointer<BoardSetup> self(this);
    const PairingIdentity who = setupGuard();
    const auto secret = services_.keychain.readSecret(Item::accountSecret);
    if (!secret) throw noKey();
    const auto deviceKey = services_.keychain.readSecret(Item::deviceKey);
    if (!deviceKey) throw noKey();
    const auto wrapped = crypto::Base64URL::decode(invitation.wrapped);
    if (!wrapped) throw noKey();

    BusyScope busy(host_, this);
    if (askOwner) {
        const platform::OwnerCheck answer = co_await host_.confirmOwner(ownerReason);
        if (!self) throw noKey();
        if (answer == platform::OwnerCheck::unavailable)
            throw HostError(HostError::Code::startOverFailed, PhraseChange::noOwnerCheckText);
        if (answer != platform::OwnerCheck::confirmed) throw notConfirmed();
    }

    const std::string proof = [&] {
        const crypto::X25519PrivateKey device = crypto::X25519PrivateKey::fromRawRepresentation(deviceKey->view());
        const crypto::AccountCipher cipher(secret->view());
        return work::OrvoAdmission::initialProof(
            who.uid, invitation.generation, invitation.taskId, invitation.title, *wrapped, device, cipher, words);
    }();

    host_.clearLastDeviceReport();
    co_await host_.reportDevice();
    if (!self) throw noKey();
    const std::string token = co_await idToken();
    if (!self) throw noKey();

    // Everything this step relies on, again after the waits.
    const std::optional<Anchor> anchor = host_.storedAnchor(who);
    if (host_.identity() != who) throw noKey();
    if (!host_.runsOnMac() || host_.boardReadable() || !idle(host_.boardMove())) throw noKey();
    const auto secretAgain = services_.keychain.readSecret(Item::accountSecret);
    const auto deviceKeyAgain = services_.keychain.readSecret(Item::deviceKey);
    if (!secretAgain || !(*secretAgain == *secret) || !deviceKeyAgain || !(*deviceKeyAgain == *deviceKey))
        throw noKey();
    if (services_.keychain.read(Item::previousAccountSecret)) throw noKey();
    if (services_.keychain.read(Item::orvoPendingRecovery)) throw noKey();
    if (invitation.epoch) throw noKey();
    if (anchor && (!same(anchor->secret.view(), secret->view()) || anchor->instance != invitation.instance))
        throw noKey();
    if (millisSince1970(services_.clock.now()) >= invitation.expires) throw noKey();

    writeAnchor(Anchor{who.uid, who.hostId, invitation.instance, *secret, invitation.generation});

    std::exception_ptr requestError;
    try {
        co_await api().orvoEnroll(token, invitation.generation, proof);
    } catch (...) {
        requestError = std::current_exception();
    }
    if (!self) throw noKey();
    if (requestError) {
        const bool applied = co_await boardStatus(who, invitation.generation, proof);
        if (!self) throw noKey();
        if (!applied) std::rethrow_exception(requestError);
    }

    if (host_.identity() != who) throw noKey();
    const auto secretNow = services_.keychain.readSecret(Item::accountSecret);
    if (!secretNow || !(*secretNow == *secret)) throw noKey();
    const std::optional<Anchor> pending = host_.storedAnchor(who);
    if (!pending || pending->attempt != invitation.generation) throw noKey();
    writeAnchor(Anchor{who.uid, who.hostId, invitation.instance, *secret, std::nullopt});
    refreshBoardSetupNeed();
    host_.requestReload();
}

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
        services_.log.write(unfinishedLine + describe(error));
        co_return;
    }
    if (!invitation) {
        services_.log.write(finishedLine);
        co_return;
    }
    try {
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
