#include "host/pairing/PairingService.h"

#include "host/cloud/Cancellation.h"
#include "host/cloud/CloudHTTP.h"
#include "host/cloud/FirebaseSession.h"
#include "host/cloud/HostAPI.h"
#include "host/core-link/CoreCommand.h"
#include "host/core-link/ICloudKeychain.h"
#include "work/OrvoAdmission.h"

#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/Utf8.h"
#include "crypto/Words.h"

#include <QPointer>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <variant>

namespace quillmere::host {

namespace fs = std::filesystem;

namespace {

// The largest integer a double carries exactly; a pairing expiry beyond it is not a time.
constexpr double maxExactMillis = 9007199254740991.0;

HostError unfinished() { return HostError(HostError::Code::apiRefused, PairingService::unfinishedText, 0); }

platform::Bytes copyOf(crypto::ByteView view) { return platform::Bytes(view.begin(), view.end()); }

// What a failed step of the pairing loop shows and logs; a keyring failure waits for Try Again.
struct LoopFailure {
    bool cancelled = false;
    std::string shown;
    std::string logged;
    bool keyring = false;
};

LoopFailure failureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        if (e.code() == HostError::Code::cancelled) return {true, {}, {}};
        if (e.code() == HostError::Code::keychainFailed) return {false, PairingService::keyringText, e.message(), true};
        const bool refused = e.code() == HostError::Code::apiRefused;
        return {false, refused ? e.message() : PairingService::unreachableText, e.message()};
    } catch (const crypto::CryptoError& e) {
        return {false, PairingService::unreachableText,
            std::string("the account key could not be opened (") + e.what() + ")"};
    } catch (const std::exception& e) {
        return {false, PairingService::unreachableText, e.what()};
    }
}

// Whether the user document lets this secret be kept. A board's key proof is "orvo_generation" and
// "orvo_key_proof" together: a document with neither has no board to prove, but once either is
// there, both must be texts and the proof must open with this secret at its generation.
bool provesKey(const FirebaseSession::Fields& user, const std::string& uid, const crypto::SecretBytes& secret) {
    const auto generation = user.find("orvo_generation");
    const auto proof = user.find("orvo_key_proof");
    if (generation == user.end() && proof == user.end()) return true;
    if (generation == user.end() || proof == user.end()) return false;
    if (!generation->second.is_string() || !proof->second.is_string()) return false;
    try {
        return work::OrvoAdmission::provesGeneration(crypto::AccountCipher(secret.view()), uid,
            generation->second.get_ref<const std::string&>(), proof->second.get_ref<const std::string&>());
    } catch (const crypto::CryptoError&) {
        return false;
    }
}

}  // namespace

struct PairingService::Paired {
    std::string customToken;
    std::string uid;
    std::string hostId;
    std::optional<std::string> email;
    std::string wrappedKey;
};

PairingService::PairingService(PairingHost& model, HostServices services)
    : model_(model), keychain_(services.keychain), services_(std::move(services)) { }

PairingService::~PairingService() {
    // A pairing task still waiting ends here, while everything it could touch still exists.
    if (auto cancel = std::move(pairingCancel_)) cancel->cancel();
    if (approvedUnsaved_)
        services_.log.write("pairing: the approved pairing was not kept: the host quit while the keyring "
                            "was still asking for its password; pair again after the next start");
}

std::optional<std::string> PairingService::hostPath() const {
    const auto& who = model_.identity();
    if (!who) return std::nullopt;
    return "users/" + who->uid + "/hosts/" + who->hostId;
}

std::string PairingService::utcText(Date when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

std::string PairingService::quotedList(const std::vector<std::string>& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + words[i] + "\"";
    }
    return out + "]";
}

// ---------------------------------------------------------------------------------------------
// Pairing

void PairingService::cancelPairing() {
    if (auto cancel = std::move(pairingCancel_)) cancel->cancel();
}

void PairingService::startPairing() {
    if (auto previous = std::move(pairingCancel_)) previous->cancel();
    auto cancel = std::make_shared<Cancellation>();
    pairingCancel_ = cancel;
    lastBegin_.reset();
    lastPoll_.reset();
    pair(std::move(cancel));
}

QCoro::Task<crypto::X25519PrivateKey> PairingService::deviceKey() {
    // One turn of the keychain: a key made here is stored before anything else looks for one.
    auto steps1 = [](const HostKeychain::Items& items) {
        if (auto stored = items.readSecret(HostKeychain::Item::deviceKey)) return std::move(*stored);
        crypto::SecretBytes made(crypto::X25519PrivateKey::generate().rawRepresentation());
        items.writeSecret(HostKeychain::Item::deviceKey, made);
        return made;
    };
    auto turn1 = keychain_.together<crypto::SecretBytes>(std::move(steps1));
    const auto raw = co_await turn1;
    co_return crypto::X25519PrivateKey::fromRawRepresentation(raw.view());
}

QCoro::Task<> PairingService::keepApart(std::optional<Date>& last, const Cancellation* cancel) {
    QPointer<PairingService> self(this);
    auto& clock = services_.clock;
    if (last) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - *last);
        // A clock that went back counts as no time passed.
        const auto wait = since.count() < 0 ? callSpacing : callSpacing - since;
        if (wait.count() > 0) co_await cloudhttp::pause(clock, wait, cancel);
        if (!self) throw HostError(HostError::Code::cancelled);
    }
    last = clock.now();
}

QCoro::Task<> PairingService::pair(std::shared_ptr<Cancellation> cancel) {
    QPointer<PairingService> self(this);
    HostAPI::Options options;
    options.clock = &services_.clock;
    const HostAPI api(services_.config, options);

    while (self && !cancel->isCancelled()) {
        std::chrono::milliseconds pauseAfter{0};
        std::exception_ptr error;
        try {
            auto key = co_await deviceKey();
            if (!self || cancel->isCancelled()) co_return;
            const auto publicKey = key.publicKey();
            const std::string publicText = crypto::Words::encodePublicKey(publicKey);
            const auto words = crypto::Words::fingerprint(publicKey);

            co_await keepApart(lastBegin_, cancel.get());
            const auto begin = co_await api.begin(publicText, cancel.get());
            if (!self || cancel->isCancelled()) co_return;
            if (begin.fingerprint != words) {
                model_.setPairingError(std::string(mismatchText));
                services_.log.write(
                    "fingerprint mismatch: local " + quotedList(words) + " server " + quotedList(begin.fingerprint));
                pauseAfter = mismatchPause;
            } else {
                if (!std::isfinite(begin.expires_at) || begin.expires_at < 0 || begin.expires_at > maxExactMillis)
                    throw HostError(HostError::Code::badRecord, "The pairing reply has no usable expiry.");
                const auto expiresMs = static_cast<std::int64_t>(begin.expires_at);
                const Date expiresAt{std::chrono::milliseconds(expiresMs)};
                model_.setOffer(PairingOffer{begin.code, begin.url, words, expiresAt});
                model_.setPairingError(std::nullopt);
                services_.log.write("pairing code issued, expires " + utcText(expiresAt));

                lastPoll_.reset();
                while (true) {
                    if (cancel->isCancelled()) co_return;
                    co_await keepApart(lastPoll_, cancel.get());
                    auto outcome = co_await api.wait(begin.code, begin.secret, cancel.get());
                    if (!self) co_return;
                    if (std::holds_alternative<HostAPI::Waiting>(outcome)) {
                        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            services_.clock.now().time_since_epoch());
                        if (begin.expires_at < static_cast<double>(nowMs.count())) break;
                        if (cancel->isCancelled()) co_return;
                        continue;
                    }
                    if (std::holds_alternative<HostAPI::Expired>(outcome)) {
                        services_.log.write("pairing code expired; issuing a new one");
                        break;
                    }
                    auto& answer = std::get<HostAPI::Paired>(outcome);
                    // A named value: g++ 12 destroys a braced temporary in a co_await argument twice.
                    Paired paired{std::move(answer.customToken), std::move(answer.uid), std::move(answer.hostId),
                        std::move(answer.email), std::move(answer.wrappedKey)};
                    co_await completePairing(key, std::move(paired), cancel.get());
                    if (self && pairingCancel_ == cancel) pairingCancel_.reset();
                    co_return;
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        if (error) {
            const auto failure = failureOf(error);
            if (failure.cancelled) co_return;
            model_.setPairingError(failure.shown);
            services_.log.write("pairing: " + failure.logged);
            if (failure.keyring) break;
            pauseAfter = errorPause;
        }
        if (pauseAfter.count() > 0) {
            bool cancelled = false;
            try {
                co_await cloudhttp::pause(services_.clock, pauseAfter, cancel.get());
            } catch (const HostError&) {
                cancelled = true;
            }
            if (cancelled || !self) co_return;
        }
    }
    if (self && pairingCancel_ == cancel) pairingCancel_.reset();
}

QCoro::Task<> PairingService::completePairing(
    const crypto::X25519PrivateKey& key, Paired paired, const Cancellation* cancel) {
    QPointer<PairingService> self(this);
    const auto wrapped = crypto::Base64URL::decode(paired.wrappedKey);
    if (!wrapped) throw unfinished();
    const crypto::SecretBytes secret(crypto::unwrapAccountSecret(*wrapped, key));

    model_.stopShareBoxIfAllowed();
    FirebaseSession* session = services_.firebase();
    if (!session) throw HostError(HostError::Code::signInFailed, "There is no cloud session.");
    std::string refreshToken = co_await session->signIn(paired.customToken);
    if (!self) co_return;

    // Nothing is kept until the secret has shown it is the account's: a board whose user document
    // holds a key proof must open with it. Any failure from here to the keychain writes signs the
    // session out again, so no half-finished pairing stays signed in.
    std::exception_ptr error;
    try {
        const std::string userPath = "users/" + paired.uid;
        const auto user = co_await session->read(userPath);
        if (!self) co_return;
        if (cancel && cancel->isCancelled()) throw HostError(HostError::Code::cancelled);
        if (user && !provesKey(*user, paired.uid, secret)) throw unfinished();
        const PairingIdentity who{paired.uid, paired.hostId, paired.email, services_.clock.now()};
        auto token = crypto::SecretBytes::fromText(refreshToken);
        crypto::wipe(refreshToken.data(), refreshToken.size());
        const std::string record = who.toJSON();
        // One turn of the keychain, in the order that makes a computer paired only once all three
        // are there. A quit while the desktop still asks for the keyring's password loses them:
        // the pairing task says so when it is ended (see the destructor).
        approvedUnsaved_ = true;
        auto steps2 = [secret, token = std::move(token), record](const HostKeychain::Items& items) {
            items.writeSecret(HostKeychain::Item::accountSecret, secret);
            items.writeSecret(HostKeychain::Item::refreshToken, token);
            items.write(HostKeychain::Item::pairing, platform::Bytes(record.begin(), record.end()));
            return true;
        };
        auto turn2 = keychain_.together<bool>(std::move(steps2));
        co_await turn2;
        if (!self) co_return;
        approvedUnsaved_ = false;

        auto& synchronizing = model_.synchronizing();
        const auto copy = ICloudKeychainCopy::read(synchronizing, who.uid);
        const bool same = copy.kind == ICloudKeychainCopy::Value::Kind::secret &&
            crypto::SecretBytes(crypto::ByteView(copy.secret)) == secret;
        if (copy.kind != ICloudKeychainCopy::Value::Kind::off && !same) {
            try {
                ICloudKeychainCopy::write(
                    synchronizing, ICloudKeychainCopy::Value::ofSecret(copyOf(secret.view())), who.uid, who.email);
            } catch (const HostError&) { }
        }

        model_.setIdentity(who);
        model_.setOffer(std::nullopt);
        services_.log.write("paired as " + who.uid + " host " + who.hostId);
        model_.setScreen(Screen::checks);
        model_.setFirstRunSetup(true);
        model_.setWindowWanted(true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (self) approvedUnsaved_ = false;
        if (self && services_.firebase()) services_.firebase()->reload(std::nullopt);
        std::rethrow_exception(error);
    }
    if (!self) co_return;
    co_await model_.bootstrap(true);
}

// ---------------------------------------------------------------------------------------------
// Pair check, wipe and unpair

QCoro::Task<std::optional<bool>> PairingService::pairCheck() {
    if (model_.demo()) co_return true;
    const auto path = hostPath();
    if (!path) co_return std::nullopt;
    QPointer<PairingService> self(this);
    FirebaseSession* session = services_.firebase();
    if (!session) co_return std::nullopt;

    // A session without a refresh token has nothing the token service could refuse; it is given
    // the keychain's token first, and without one the check has no answer.
    if (!session->isSignedIn()) {
        const auto who = model_.identity();
        std::optional<crypto::SecretBytes> token;
        try {
            token = co_await keychain_.readSecret(HostKeychain::Item::refreshToken);
        } catch (const HostError&) { }
        if (!self) co_return std::nullopt;
        // The session and the pairing may have changed while the keychain answered.
        session = services_.firebase();
        if (!session || model_.identity() != who) co_return std::nullopt;
        if (token && !session->isSignedIn() && crypto::isValidUtf8(token->textView()))
            session->reload(std::string(token->textView()));
    }
    if (!session->isSignedIn()) {
        services_.log.write("pair check failed (offline?): this computer holds no sign-in to check with");
        co_return std::nullopt;
    }

    std::optional<FirebaseSession::Fields> document;
    std::optional<HostError> failure;
    try {
        document = co_await session->readConfirmed(*path);
    } catch (const HostError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = HostError(HostError::Code::transportFailed, e.what());
    }
    if (!self) co_return std::nullopt;
    if (!failure && document) {
        model_.setDeniedStreak(0);
        model_.setLastSync(services_.clock.now());
        co_return true;
    }
    if (!failure) {
        const bool wiped = co_await model_.confirmHostRecordGone();
        co_return !wiped;
    }
    if (failure->code() == HostError::Code::signInRevoked) {
        // The wipe empties the log, so the reason goes into the fresh one.
        co_await wipe();
        if (!self) co_return false;
        services_.log.write("sign-in revoked: " + failure->message());
        co_return false;
    }
    services_.log.write("pair check failed (offline?): " + failure->message());
    co_return std::nullopt;
}

QCoro::Task<> PairingService::wipe() {
    if (model_.demo()) co_return;
    if (model_.screen() == Screen::unpaired && !model_.identity()) co_return;
    QPointer<PairingService> self(this);

    // The pairing is gone before its items are: a heartbeat, host record or device report that
    // resumes meanwhile finds no identity and no session, and the keychain refuses new calls until
    // the items are removed.
    model_.stopShareBoxIfAllowed();
    services_.coreProcess->send(CoreCommand(CoreCommand::UnpairWipe{}));
    coreLogTimer_ = services_.clock.start(coreLogRemovalDelay, [this] { removeCoreLogAfterStop(); });
    model_.stopTimers();
    if (model_.power().held()) model_.power().release();
    model_.setIdentity(std::nullopt);
    if (auto* session = services_.firebase()) session->reload(std::nullopt);
    model_.removeDefault("hostRecordIdentity");
    model_.setIdentityRetryAfter(std::nullopt);
    removeWorkFolder();
    services_.log.reset();

    model_.setNeedsBoardSetup(false);
    model_.setCore(CoreState::stopped());
    model_.cancelSignIn();
    model_.stopLaunchAtLogin();
    model_.setConnectionNotice(std::nullopt);
    model_.setInstallError(std::nullopt);
    model_.setInstalling(std::nullopt);
    model_.setClaude(std::nullopt);
    model_.setCodex(std::nullopt);
    model_.setAntigravity(std::nullopt);
    model_.setLastSync(std::nullopt);
    model_.clearDrainReasons();
    model_.setLoginPATH(std::nullopt);
    model_.setScreen(Screen::unpaired);
    model_.setWindowWanted(true);
    // After every keychain call asked before it; calls asked meanwhile are refused.
    co_await keychain_.wipe();
    if (!self) co_return;
    services_.log.write("wiped Keychain items, working directories and logs");
}

void PairingService::removeCoreLogAfterStop() {
    QPointer<platform::ChildProcess> child(services_.coreProcess->process());
    services_.coreProcess->stop();
    std::error_code ec;
    fs::remove(services_.config.logsFolder() / "core.log", ec);
    services_.log.write("removed the core's log");
    // A runtime on its way out may still write into its working folder; it goes again once the
    // runtime has exited.
    if (child && child->running()) {
        auto link = std::make_shared<QMetaObject::Connection>();
        *link = connect(child.data(), &platform::ChildProcess::exited, this, [this, link](int) {
            disconnect(*link);
            removeWorkFolder();
        });
    } else {
        removeWorkFolder();
    }
}

void PairingService::removeWorkFolder() {
    // Only our own leaf folder is removed, and never through a link: a work folder that is a
    // symlink, or that the configuration places anywhere but directly in our data folder, stays.
    const fs::path folder = services_.config.workFolder();
    if (folder.filename() != "work" || folder.parent_path() != services_.config.dataFolder()) return;
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (ec || status.type() != fs::file_type::directory) return;
    fs::remove_all(folder, ec);
}

QCoro::Task<> PairingService::unpair() {
    const auto who = model_.identity();
    if (!who) co_return;
    QPointer<PairingService> self(this);
    if (services_.config.profile || model_.isProduction()) {
        bool unconfirmed = model_.orvoBusy();
        if (!unconfirmed) {
            try {
                const auto pending = co_await keychain_.read(HostKeychain::Item::orvoPendingRecovery);
                unconfirmed = pending.has_value();
            } catch (const HostError&) {
                unconfirmed = true;
            }
            if (!self) co_return;
        }
        if (unconfirmed) {
            model_.setPhraseChange(PhraseChangeStates::Failed{unconfirmedText});
            co_return;
        }
    }

    std::optional<std::string> failure;
    try {
        FirebaseSession* session = services_.firebase();
        if (!session) throw HostError(HostError::Code::signInRevoked, "There is no cloud session.");
        const std::string token = co_await session->idToken();
        if (!self) co_return;
        HostAPI::Options options;
        options.clock = &services_.clock;
        const HostAPI api(services_.config, options);
        co_await api.unpair(who->hostId, token);
    } catch (const HostError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!self) co_return;
    // The wipe empties the log, so the outcome goes into the fresh one.
    co_await wipe();
    if (!self) co_return;
    if (failure)
        services_.log.write("unpair call failed (" + *failure + "); wiping locally anyway");
    else
        services_.log.write("unpaired from this Mac");
}

QCoro::Task<> PairingService::saveRefreshToken() {
    FirebaseSession* session = services_.firebase();
    if (!session || !session->currentRefreshToken() || !model_.identity()) co_return;
    // A copy: the session replaces or drops its token whenever it likes, also while the keychain
    // answers. The comparison and the write are one turn of the keychain; a wipe asked before runs
    // first and refuses this, one asked after removes what this wrote.
    const auto current = crypto::SecretBytes::fromText(*session->currentRefreshToken());
    try {
        auto steps3 = [current](const HostKeychain::Items& items) {
            std::optional<crypto::SecretBytes> stored;
            try {
                stored = items.readSecret(HostKeychain::Item::refreshToken);
            } catch (const HostError&) { }
            if (stored && *stored == current) return false;
            items.writeSecret(HostKeychain::Item::refreshToken, current);
            return true;
        };
        auto turn3 = keychain_.together<bool>(std::move(steps3));
        co_await turn3;
    } catch (const HostError&) { }
}

QCoro::Task<> PairingService::setICloudCopy(bool on) {
    const auto who = model_.identity();
    if (!who) co_return;
    QPointer<PairingService> self(this);
    if (on) {
        std::optional<crypto::SecretBytes> secret;
        try {
            secret = co_await keychain_.readSecret(HostKeychain::Item::accountSecret);
        } catch (const HostError&) {
            co_return;
        }
        if (!self || !secret || model_.identity() != who) co_return;
        ICloudKeychainCopy::write(
            model_.synchronizing(), ICloudKeychainCopy::Value::ofSecret(copyOf(secret->view())), who->uid, who->email);
    } else {
        ICloudKeychainCopy::write(model_.synchronizing(), ICloudKeychainCopy::Value::off(), who->uid, who->email);
    }
    model_.announceICloudCopy();
}

// ---------------------------------------------------------------------------------------------
// Account-key records

namespace {

// Resumes the awaiting coroutine with the owner's answer, which always arrives from the event loop.
class OwnerAnswer {
public:
    OwnerAnswer(platform::OwnerAuth& auth, std::string reason, QObject* context)
        : auth_(auth), reason_(std::move(reason)), context_(context) { }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auth_.confirm(reason_, context_, [this, handle](platform::OwnerCheck outcome) {
            outcome_ = outcome;
            handle.resume();
        });
    }
    platform::OwnerCheck await_resume() const noexcept { return outcome_; }

private:
    platform::OwnerAuth& auth_;
    std::string reason_;
    QObject* context_;
    platform::OwnerCheck outcome_ = platform::OwnerCheck::unavailable;
};

}  // namespace

QCoro::Task<platform::OwnerCheck> PairingService::confirmOwner(std::string reason) {
    co_return co_await OwnerAnswer(model_.ownerAuth(), std::move(reason), this);
}

QCoro::Task<> PairingService::requireOwner(std::string reason) {
    const auto outcome = co_await confirmOwner(std::move(reason));
    if (outcome != platform::OwnerCheck::confirmed)
        throw HostError(HostError::Code::startOverNotConfirmed, "The owner of this computer did not confirm.");
}

QCoro::Task<std::optional<Anchor>> PairingService::storedAnchor(PairingIdentity who) {
    const auto bytes = co_await keychain_.readSecret(HostKeychain::Item::orvoVerifiedKey);
    co_return Anchor::checked(bytes, who);
}

}  // namespace quillmere::host
