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

void AppModel::refreshShareBox() {
    const auto stop = [this] { stopShareBoxIfAllowed(); };
    if (!identity()) return stop();
    const bool production = isProduction();
    if (!production && !isTestOrvoHost()) return stop();
    std::optional<crypto::SecretBytes> secret;
    try {
        // A secret of before a key change means the change is still being finished.
        if (keychain_->readSecret(HostKeychain::Item::previousAccountSecret)) return stop();
        secret = keychain_->readSecret(HostKeychain::Item::accountSecret);
    } catch (const HostError&) {
        return stop();
    }
    if (!secret) return stop();
    if (production) {
        try {
            const auto anchor = storedAnchor(*identity());
            if (!anchor || anchor->attempt || !std::ranges::equal(anchor->secret.view(), secret->view())) return stop();
            if (keychain_->read(HostKeychain::Item::orvoPendingRecovery)) return stop();
        } catch (const HostError&) {
            return stop();
        }
    }
    shareBox_->start(identity()->uid, identity()->hostId, *secret, *firebase_, config_);
}

void AppModel::start() {
    phrase_->healAtStart();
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

void AppModel::startFromStoredPairing() {
    // Only a pairing item that is confirmed present but unusable leads to deleting the items: a
    // keychain that cannot be read right now (locked, no service) must not cost the pairing.
    ItemRead pairingRead = ItemRead::failed;
    std::optional<PairingIdentity> decoded;
    bool secretPresent = false;
    bool tokenUsable = false;
    bool anyReadFailed = false;
    try {
        auto bytes = keychain_->read(HostKeychain::Item::pairing);
        pairingRead = bytes ? ItemRead::present : ItemRead::absent;
        if (bytes)
            decoded = PairingIdentity::fromJSON(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const HostError&) {
        anyReadFailed = true;
    }
    if (decoded) {
        try {
            secretPresent = keychain_->readSecret(HostKeychain::Item::accountSecret).has_value();
            if (auto token = keychain_->readSecret(HostKeychain::Item::refreshToken))
                tokenUsable = crypto::isValidUtf8(token->textView());
        } catch (const HostError&) {
            anyReadFailed = true;
        }
    }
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
        return;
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
        return;
    }

    stopShareBoxIfAllowed();
    if (pairingRead == ItemRead::present) {
        // The secret of before a key change is kept while that change may still need it.
        const bool keepPrevious = PhraseKeys::keepsPreviousWithoutPairing(*keychain_);
        if (keepPrevious)
            keychain_->deleteAllBut(HostKeychain::Item::previousAccountSecret);
        else
            keychain_->deleteAll();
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
    if (afterPairing) PhraseKeys::healEqualPrevious(*keychain_, *log_);
    QPointer<AppModel> self(this);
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
