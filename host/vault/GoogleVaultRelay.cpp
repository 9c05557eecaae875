/*
 * Carries lines both ways between the runtime's process and the vault. A vault event read from the
 * process starts a coroutine that asks the vault on the keychain's worker and writes its reply
 * back. A request going the other way parks a callback under a fresh id, and an answer, the
 * time-out, a cancel or a clear resumes its caller through that callback. Both directions first
 * compare the uid with the installed vault's and go no further when it differs or no vault is set.
 * An accepted shared operation also records the uid and epoch that the browser-stay calls depend
 * on.
 */
#include "host/vault/GoogleVaultRelay.h"

#include <QPointer>
#include <QUuid>

#include <coroutine>

namespace quillmere::host {

using core::JSONObject;
using core::JSONValue;

GoogleVaultRelay::GoogleVaultRelay(CoreProcess& process, const HostKeychain& keychain, platform::Clock& clock)
    : process_(process), keychain_(keychain), clock_(clock) {
    QPointer<GoogleVaultRelay> self(this);
    process_.vaultLine = [self](const std::string& line) { return self && self->handleVaultLine(line); };
    process_.clearVault = [self] {
        if (self) self->clearVault();
    };
    process_.installVault = [self](const CoreLaunch& launch, const HostConfig& config) {
        if (self) self->installFor(launch.uid, config);
    };
}

GoogleVaultRelay::~GoogleVaultRelay() {
    // The hooks' QPointer still finds this object until the QObject base is destroyed, so they are
    // emptied first. A caller resumed by clearVault() then cannot come back in through them.
    process_.vaultLine = nullptr;
    process_.clearVault = nullptr;
    process_.installVault = nullptr;
    clearVault();
}

void GoogleVaultRelay::installFor(const std::string& uid, const HostConfig& config) {
    // Only the runtime this program ships is trusted with the sessions.
    if (config.nodeOverride || config.coreOverride) return;
    // With the vault dropped here, handleVaultLine() swallows the runtime's vault events
    // unanswered and google() gives nothing.
    if (!HostKeychain::entitledAccessGroup()) {
        googleVault_.reset();
        return;
    }
    install(uid);
}

// googleBoard_ is left as it was. The browser-stay calls compare its uid with the vault's, so a
// board of another account is not used.
void GoogleVaultRelay::install(const std::string& uid) {
    googleVault_ = GoogleShellVault::overKeychain(keychain_, uid);
    if (googleShared) googleVault_->shared = googleShared(uid);
}

// Needs googleVault_ to be set, which handleVaultLine() checks. The request is taken by value
// because the parsed line it came from is gone once handleVaultLine() returns.
QCoro::Task<> GoogleVaultRelay::relayVault(JSONObject request) {
    QPointer<GoogleVaultRelay> self(this);
    // A copy: the vault may be cleared or replaced while the keychain answers. One turn of the
    // keychain's worker per request, so requests are answered in the order they came.
    const GoogleShellVault vault = *googleVault_;
    std::optional<JSONObject> reply;
    try {
        // The step holds its own copies, so the worker touches no member of the relay.
        auto steps1 = [vault, request](platform::Keychain&) { return vault.handle(request); };
        auto turn1 = keychain_.queue()->run<std::optional<JSONObject>>(std::move(steps1));
        reply = co_await turn1;
    } catch (...) {
        co_return;  // the program is quitting
    }
    // During the wait the relay may have been destroyed, or its vault cleared or replaced by
    // another account's; the reply is then dropped. `self` is tested first because the other tests
    // read members.
    if (!self || !reply || !googleVault_ || googleVault_->uid != vault.uid) co_return;
    const auto* op = request.at("op").stringValue();  // present: the vault checked it
    const auto ok = reply->at("ok").boolValue();
    // An accepted "shared-stay" with epoch "e1" sets the board to this uid and "e1"; a refused
    // one, or a local "accounts", leaves the board unchanged.
    if (ok && *ok && op && op->starts_with("shared-")) {
        const auto* epoch = request.contains("epoch") ? request.at("epoch").stringValue() : nullptr;
        googleBoard_ = Board{vault.uid, epoch ? std::optional<std::string>(*epoch) : std::nullopt};
    }
    process_.writeLine(*reply);
}

// True means the line is used up, even when it was dropped; false leaves it to the caller.
bool GoogleVaultRelay::handleVaultLine(const std::string& line) {
    // A cheap test that spares other lines the parsing. The text may also occur in some other
    // field, so the event itself is checked again below.
    if (line.find("orvo-google-") == std::string::npos) return false;
    JSONValue parsed;
    try {
        parsed = core::readWireJSON(line);
    } catch (...) {
        return false;
    }
    const auto* object = parsed.objectValue();
    if (!object) return false;
    const auto* event = object->contains("event") ? object->at("event").stringValue() : nullptr;
    if (!event || !event->starts_with("orvo-google-")) return false;

    // From here on the line is the vault's, answered or dropped.
    if (!googleVault_) return true;
    const auto* uid = object->contains("uid") ? object->at("uid").stringValue() : nullptr;
    if (!uid || *uid != googleVault_->uid) return true;

    if (*event == "orvo-google-vault") {
        tasks_.start(relayVault(*object));
        return true;
    }
    if (*event == "orvo-google-result") {
        const auto* requestId = object->contains("requestId") ? object->at("requestId").stringValue() : nullptr;
        if (requestId) resolve(*requestId, *object);
    }
    return true;
}

void GoogleVaultRelay::resolve(const std::string& requestId, Answer answer) {
    // Only the one who takes the entry out resumes its caller, so each caller resumes once.
    auto it = googlePending_.find(requestId);
    if (it == googlePending_.end()) return;
    // Moved out and erased before the call, because the caller runs inside resume() and may itself
    // add or clear entries in the map.
    auto resume = std::move(it->second);
    googlePending_.erase(it);
    resume(std::move(answer));
}

void GoogleVaultRelay::endWork() { tasks_.cancel(); }

void GoogleVaultRelay::clearVault() {
    googleVault_.reset();
    googleBoard_.reset();
    // The vault is already gone and the map emptied when callers resume, so one that asks again at
    // once gets nothing instead of waiting on a stopped process, and the loop walks a map nobody
    // else changes.
    auto waiting = std::exchange(googlePending_, {});
    timeouts_.clear();
    for (auto& [id, resume] : waiting) resume(std::nullopt);
}

namespace {

// Where a waiting request's answer lands; the caller suspends on it until the answer is there.
struct AnswerSlot {
    // The outer optional says whether an answer came, the inner what it was: a time-out stores an
    // engaged outer value holding nothing, which still ends the wait.
    std::optional<GoogleVaultRelay::Answer> answer;
    std::coroutine_handle<> waiter;
};

struct AwaitAnswer {
    std::shared_ptr<AnswerSlot> slot;
    // True when the answer came before the caller got to wait; it then goes on without suspending,
    // and no waiter is ever set.
    bool await_ready() const noexcept { return slot->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { slot->waiter = handle; }
    GoogleVaultRelay::Answer await_resume() { return std::move(*slot->answer); }
};

}  // namespace

// The reference parameters are read only before the wait, since what they refer to may be gone
// when the caller resumes.
QCoro::Task<GoogleVaultRelay::Answer> GoogleVaultRelay::google(const std::string& op, const std::string& uid,
    const std::vector<std::string>& tabs, const std::optional<std::string>& sub) {
    if (tasks_.cancelled() || !googleVault_ || uid != googleVault_->uid ||
        (op != "accounts" && op != "connect" && op != "disconnect"))
        co_return std::nullopt;
    // The answer is looked up by exact text, so the runtime has to return the id in this same
    // upper-case form.
    const auto requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    JSONObject request{
        {"cmd", JSONValue("orvo-google-" + op)}, {"uid", JSONValue(uid)}, {"requestId", JSONValue(requestId)}};
    if (sub) request["sub"] = JSONValue(*sub);
    if (op == "connect") {
        core::JSONArray list;
        for (const auto& tab : tabs) list.push_back(JSONValue(tab));
        request["tabs"] = JSONValue(std::move(list));
    }
    const auto timeout = op == "connect" ? connectTimeout : requestTimeout;

    // The entry exists before the line is written, so even an answer read at once finds it.
    auto slot = std::make_shared<AnswerSlot>();
    googlePending_[requestId] = [slot](Answer answer) {
        slot->answer = std::move(answer);
        if (auto waiter = std::exchange(slot->waiter, {})) waiter.resume();
    };
    if (!process_.writeLine(request)) {
        googlePending_.erase(requestId);
        co_return std::nullopt;
    }
    QPointer<GoogleVaultRelay> self(this);
    // Timers are not stopped when an answer arrives. One that fires later finds no entry in
    // resolve() and does nothing, and finished ones are swept out here at the next request.
    std::erase_if(timeouts_, [](const auto& t) { return !t->active(); });
    timeouts_.push_back(clock_.start(timeout, [self, requestId] {
        if (self) self->resolve(requestId, std::nullopt);
    }));
    // The quit answers the wait with nothing, as a stop does; the link goes with this frame.
    const auto link = tasks_.onCancel([self, requestId] {
        if (self) self->resolve(requestId, std::nullopt);
    });
    AwaitAnswer awaiting{slot};
    auto answer = co_await awaiting;
    co_return answer;
}

std::optional<std::string> GoogleVaultRelay::browserStayChoice(const std::string& uid) const {
    if (!googleBoard_ || googleBoard_->uid != uid || !googleVault_ || googleVault_->uid != uid ||
        !googleVault_->shared || !googleVault_->shared->canStay())
        return std::nullopt;
    // A result of {"is": "on", "used": "12"} gives "on"; "unknown" or a missing "is" gives
    // nothing.
    const auto stay = googleVault_->shared->stay(googleBoard_->epoch);
    const auto it = stay.find("is");
    if (it == stay.end() || it->second == "unknown") return std::nullopt;
    return it->second;
}

// False until a shared operation has been accepted for this uid, even with a vault installed,
// because the epoch comes from that operation.
bool GoogleVaultRelay::setBrowserStay(bool on, const std::string& uid) {
    if (!googleBoard_ || googleBoard_->uid != uid || !googleVault_ || googleVault_->uid != uid || !googleVault_->shared)
        return false;
    return googleVault_->shared->setStay(on, googleBoard_->epoch);
}

}  // namespace quillmere::host
