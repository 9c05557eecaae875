// How the model comes to life: the paired or pairing start, the bootstrap of a paired computer,
// and the reload and recheck entry points.
#include "host/shell/AppModel.h"

#include "host/cloud/HostAPI.h"
#include "host/pairing/PhraseKeys.h"
#include "host/shares/MacShareBoxService.h"

#include "crypto/Utf8.h"

#include <QPointer>

#include <algorithm>

namespace quillmere::host {

using namespace std::chrono_literals;

namespace {

enum class ItemRead { present, absent, failed };

}  // namespace

void AppModel::stopShareBoxIfAllowed() {
    if (demo_ || config_.profile || config_.authEmulatorHost || config_.firestoreEmulatorHost ||
        config_.storageEmulatorHost)
        return;
    shareBox_->stop();
}

void AppModel::refreshShareBox() { tasks_.start(refreshShareBoxNow()); }

QCoro::Task<> AppModel::refreshShareBoxNow() {
    const auto stop = [this] { stopShareBoxIfAllowed(); };
    QPointer<AppModel> self(this);
    const auto who = identity();
    if (!who) co_return stop();
    const bool production = isProduction();
    if (!production && !isTestOrvoHost()) co_return stop();
    // One turn of the keychain: a key change writes its two secrets in one turn too, so this never
    // sees one of them without the other.
    struct Keys {
        bool changing = false;  // a secret of before a key change: the change is still being finished
        std::optional<crypto::SecretBytes> secret;
        std::optional<crypto::SecretBytes> anchor;
        bool pending = false;
    };
    std::optional<Keys> keys;
    try {
        auto steps1 = [production](const HostKeychain::Items& items) {
            Keys out;
            if (items.readSecret(HostKeychain::Item::previousAccountSecret)) {
                out.changing = true;
                return out;
            }
            out.secret = items.readSecret(HostKeychain::Item::accountSecret);
            if (production && out.secret) {
                out.anchor = items.readSecret(HostKeychain::Item::orvoVerifiedKey);
                out.pending = items.read(HostKeychain::Item::orvoPendingRecovery).has_value();
            }
            return out;
        };
        auto turn1 = keychain_->together<Keys>(std::move(steps1));
        keys = co_await turn1;
    } catch (const HostError&) { }
    // The pairing may have changed while the keychain answered; the newer refresh decides then.
    if (!self || identity() != who) co_return;
    if (!keys || keys->changing || !keys->secret) co_return stop();
    if (production) {
        try {
            const auto anchor = Anchor::checked(keys->anchor, *who);
            if (!anchor || anchor->attempt || !std::ranges::equal(anchor->secret.view(), keys->secret->view()))
                co_return stop();
            if (keys->pending) co_return stop();
        } catch (const HostError&) {
            co_return stop();
        }
    }
    shareBox_->start(who->uid, who->hostId, *keys->secret, *firebase_, config_);
}

void AppModel::start() {
    // The heal is queued on the keychain before the stored pairing is read, so that read sees it.
    tasks_.start([](PhraseChange& phrase) -> QCoro::Task<> { co_await phrase.healAtStart(); }(*phrase_));
    if (!isTestOrvoHost() && !isProduction()) stopShareBoxIfAllowed();

    if (!config_.profile && !HostConfig::isInstalledInApplications(executablePath_, home_))
        log_->write("installed outside Applications: " + executablePath_.string() + " (reported, not yet enforced)");
    startFromStoredPairing();
}

void AppModel::retryKeys() {
    if (!keysLocked()) return;
    keysRetry_.reset();
    startFromStoredPairing();
}

void AppModel::startFromStoredPairing() { tasks_.start(startFromStoredPairingNow()); }

QCoro::Task<> AppModel::startFromStoredPairingNow() {
    // One start reads at a time: a Try Again while the keychain still answers adds nothing.
    if (startReading_) co_return;
    startReading_ = true;
    QPointer<AppModel> self(this);
    // Only a pairing item that is confirmed present but unusable leads to deleting the items: a
    // keychain that cannot be read right now (locked, no service) must not cost the pairing.
    struct Stored {
        ItemRead pairingRead = ItemRead::failed;
        std::optional<PairingIdentity> decoded;
        bool secretPresent = false;
        bool tokenUsable = false;
        bool anyReadFailed = false;
    };
    Stored stored;
    try {
        auto steps2 = [](const HostKeychain::Items& items) {
            Stored out;
            try {
                auto bytes = items.read(HostKeychain::Item::pairing);
                out.pairingRead = bytes ? ItemRead::present : ItemRead::absent;
                if (bytes)
                    out.decoded = PairingIdentity::fromJSON(
                        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            } catch (const HostError&) {
                out.anyReadFailed = true;
            }
            if (out.decoded) {
                try {
                    out.secretPresent = items.readSecret(HostKeychain::Item::accountSecret).has_value();
                    if (auto token = items.readSecret(HostKeychain::Item::refreshToken))
                        out.tokenUsable = crypto::isValidUtf8(token->textView());
                } catch (const HostError&) {
                    out.anyReadFailed = true;
                }
            }
            return out;
        };
        auto turn2 = keychain_->together<Stored>(std::move(steps2));
        stored = co_await turn2;
    } catch (const HostError&) {
        stored.anyReadFailed = true;
    }
    if (!self) co_return;
    startReading_ = false;
    const auto& [pairingRead, decoded, secretPresent, tokenUsable, anyReadFailed] = stored;
    if (anyReadFailed) {
        // A read error is never "absent": pairing again would pair this computer a second time.
        // Nothing runs until the keyring opens; the read is tried again on a growing wait.
        if (!keysLocked()) log_->write("keychain could not be read at start; the pairing is kept and the start waits");
        setKeysLocked(true);
        setWindowWanted(true);
        const auto wait = keysRetryWait_;
        keysRetryWait_ = std::min(keysRetryWait_ * 2, std::chrono::seconds(keysRetryLast));
        QPointer<AppModel> self(this);
        keysRetry_ = clock_->start(wait, [self] {
            if (self) self->retryKeys();
        });
        co_return;
    }
    if (keysLocked()) {
        log_->write("keychain can be read again; starting");
        keysRetry_.reset();
        keysRetryWait_ = keysRetryFirst;
        setKeysLocked(false);
    }
    if (decoded && secretPresent && tokenUsable) {
        setIdentity(decoded);
        setScreen(Screen::ready);
        tasks_.start(bootstrap(false));
        co_return;
    }

    stopShareBoxIfAllowed();
    if (pairingRead == ItemRead::present) {
        // The secret of before a key change is kept while that change may still need it; the
        // decision and the removal are one turn of the keychain.
        bool keepPrevious = true;
        try {
            auto steps3 = [](const HostKeychain::Items& items) {
                const bool keep = PhraseKeys::keepsPreviousWithoutPairing(items);
                if (keep)
                    items.deleteAllBut(HostKeychain::Item::previousAccountSecret);
                else
                    items.deleteAll();
                return keep;
            };
            auto turn3 = keychain_->together<bool>(std::move(steps3));
            keepPrevious = co_await turn3;
        } catch (const HostError&) { }
        if (!self) co_return;
        const std::string kept = keepPrevious ? "; the previous account secret is kept for the key change" : "";
        if (!decoded)
            log_->write("pairing: the stored pairing could not be read and was removed" + kept);
        else
            log_->write(std::string("pairing: the stored pairing was removed because ") +
                (secretPresent ? "its refresh token is missing or not usable" : "its account secret is missing") +
                kept);
    }
    setScreen(Screen::pairing);
    setWindowWanted(true);
    startPairing();
}

QCoro::Task<> AppModel::bootstrap(bool afterPairing) {
    // A new pairing brings the account's key afresh: an old key kept from before that equals it is
    // no change under way, and no runtime would ever retire it.
    QPointer<AppModel> self(this);
    if (afterPairing) {
        const bool healed = co_await PhraseKeys::healEqualPrevious(*keychain_);
        if (!self || tasks_.cancelled()) co_return;
        if (healed) log_->write(PhraseKeys::healedLine);
    }
    // Once the quit has ended the model's work, nothing of the start goes on (no timers are armed).
    auto path = co_await programsPATH();
    if (!self || tasks_.cancelled()) co_return;
    loginPATH_ = path;

    // No runtime runs yet, so the gate only decides what the first launch line's claiming says.
    co_await refreshVersionFloors();
    if (!self || tasks_.cancelled()) co_return;

    const auto paired = co_await pairCheck();
    if (!self || tasks_.cancelled()) co_return;
    if (paired == false) co_return;

    co_await runChecks();
    if (!self || tasks_.cancelled()) co_return;

    launchCoreIfReady();
    keepBoardKeyInICloud();
    co_await heartbeat();
    if (!self || tasks_.cancelled()) co_return;
    startTimers();
    if (!afterPairing && needsSubscription()) setScreen(Screen::checks);
}

}  // namespace quillmere::host
