// What each event of the runtime does to the application model.
#include "host/shell/AppModel.h"


#include <QPointer>

namespace quillmere::host {

using namespace std::chrono_literals;

namespace {
// Inherits the call operator of each lambda it is built from, so std::visit picks the handler by
// overload resolution. A handler that names the event type wins over the generic one at the end of
// the list, because a plain function is preferred to a template when both match equally well.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;
} // namespace

// Picks the handler by the type held in event.value. Handlers that must wait start a coroutine and
// return at once, so later events can arrive while that work is still under way.
void AppModel::handleCoreEvent(const CoreEvent& event)
{
    std::visit(Overloaded{
        [&](const CoreEvent::Ready& e) { setCoreKind(e.core); },
        [&](const CoreEvent::Running& e) {
            setCore(CoreState::running(e.taskId, e.title));
            power_.hold("Quillmere is running a task");
            startHeartbeatTask();
        },
        [&](const CoreEvent::NeedsAttention& e) {
            setCore(CoreState::needsAttention(e.reason));
            startHeartbeatTask();
        },
        [&](const CoreEvent::Offline& e) {
            setOfflineSince(e.since);
            noteConnectionEvent("offline");
            log_->write("core: the connection is not answering");
            startProofTimer(60s);
            startHeartbeatTask();
        },
        [&](const CoreEvent::Managed& e) {
            // Settings equal to the ones already held end here, so a repeated event causes neither
            // a model change nor a heartbeat.
            if (managed() && *managed() == e.settings) return;
            setManaged(e.settings);
            startHeartbeatTask();
        },
        [&](const CoreEvent::Policy& e) { setPermission(permissionSettingFromString(e.policy)); },
        [&](const CoreEvent::Clipped&) {
            if (onClipEvent) onClipEvent(event);
        },
        [&](const CoreEvent::ClipFailed&) {
            if (onClipEvent) onClipEvent(event);
        },
        [&](const CoreEvent::SignInNeeded& e) {
            log_->write("a run needs a " + e.engine + " sign-in; checking again");
            if (!claudeCheck().isChecking()) {
                // The pointer is a parameter and not a capture: parameters are copied into the
                // coroutine's frame, while the closure is a temporary that is gone once this
                // statement ends.
                [](QPointer<AppModel> self) -> QCoro::Task<> {
                    if (!self) co_return;
                    co_await self->runChecks();
                    // The model may have been destroyed while runChecks() was suspended, so the
                    // pointer is tested again after the wait.
                    if (self) co_await self->heartbeat();
                }(this);
            }
        },
        [&](const CoreEvent::Account& e) {
            // An absent hosting value counts as not running on the Mac.
            setRunsOnMac(e.hosting && *e.hosting == "device");
            setGoogleBeta(e.googleBeta);
            setBoardReadable(e.readable);
            refreshBoardSetupNeed();
            // A finished move to sealed is cleared once the account reports the board as not
            // readable. A finished move to readable keeps its state, and so does a move that is
            // not done.
            if (!e.readable)
                if (auto* done = std::get_if<BoardMoveStates::Done>(&boardMove()); done && done->toSealed)
                    setBoardMove(BoardMoveState(BoardMoveStates::Idle{}));
        },
        [&](const CoreEvent::BoardMove& e) {
            setBoardMove(e.state);
            if (auto* done = std::get_if<BoardMoveStates::Done>(&e.state)) {
                log_->write(std::string("board move to ") + (done->toSealed ? "sealed" : "readable") + " finished (" +
                            std::to_string(done->fields) + " fields); reloading so the new sign-in applies");
                requestReload();
            }
        },
        [&](const CoreEvent::PhraseChange& e) { finishRekey(e.state, e.retire, e.rotation); },
        [&](const CoreEvent::PhraseCheck& e) {
            // The waiter is taken out before it is called, so it answers one check only and may
            // install a new waiter itself. A result with nobody waiting is dropped.
            if (auto waiter = std::exchange(phraseCheckWaiter, nullptr)) waiter(e.ready, e.reason);
        },
        [&](const CoreEvent::DevicesWithoutKey& e) { setDevicesWithoutKey(e.devices); },
        [&](const CoreEvent::Idle&) {
            // Must be read before the state turns idle, or the end of the run would leave no time
            // behind.
            if (core().isRunning()) setLastRunAt(clock_->now());
            setCore(CoreState::idle());
            power_.release();
            startHeartbeatTask();
        },
        [&](const CoreEvent::DrainComplete&) {
            if (core().isRunning()) setLastRunAt(clock_->now());
            setCore(CoreState::idle());
            power_.release();
            // A pending install comes before a waiting reload, and the reload is then not started
            // here. Taking the function out first means a second drain event cannot run it again.
            if (auto install = std::exchange(pendingInstall, nullptr)) {
                setUpdate(UpdateState{UpdateState::Installing{}});
                log_->write("drained; installing the update");
                install();
            } else if (std::holds_alternative<ReloadState::Waiting>(reload().value)) {
                reloadNow();
            }
        },
        [&](const CoreEvent::Unpaired&) {
            [](QPointer<AppModel> self) -> QCoro::Task<> {
                if (self) co_await self->confirmHostRecordGone();
            }(this);
        },
        [&](const CoreEvent::Online&) {
            // Read before the next line clears it. With an offline time set the event is noted as
            // "back", without one as "proven".
            const bool neverLost = !offlineSince();
            setOfflineSince(std::nullopt);
            lastProvenAt = clock_->now();
            proofTimer.reset();
            noteConnectionEvent(neverLost ? "proven" : "back");
            log_->write(neverLost ? "core: the connection is proven" : "core: the connection is back");
            startHeartbeatTask();
        },
        [&](const CoreEvent::ReconnectFailed&) {
            // A fresh core is started only with both a network and an identity; otherwise the
            // request is just noted.
            if (networkAvailable() && identity()) {
                log_->write("core: the connection would not come back; starting a fresh core");
                restartCore("core-asks");
            } else {
                noteConnectionEvent("core-asks-no-network");
            }
        },
        [&](const CoreEvent::ClaimsChanged&) {
            log_->write("the account changed; reloading so this Mac signs in with it");
            [](QPointer<AppModel> self) -> QCoro::Task<> {
                if (self) co_await self->reloadWithFreshSignIn();
            }(this);
        },
        [&](const auto&) {}, // wiped, and events this host does not know
    }, event.value);
}

// Publishes the new state first, and without retire does nothing more. The old key is removed here
// only when there is no rotation and either the build is not production or no pending recovery is
// stored. The other retire paths end in the catch below.
void AppModel::finishRekey(const PhraseChangeState& state, bool retire, const std::optional<std::string>& rotation)
{
    setPhraseChange(state);
    if (!retire) return;
    auto retireLocally = [this] {
        try {
            keychain_->remove(HostKeychain::Item::previousAccountSecret);
        } catch (const KeychainError&) {
        }
        refreshShareBox();
        log_->write("recovery phrase changed; the old key is deleted from this Mac");
    };
    if (!isProduction() && !rotation) return retireLocally();
    try {
        // The read sits inside the try, so a keychain error is reported like the other failures
        // instead of escaping into the event handler.
        const auto pending = keychain_->read(HostKeychain::Item::orvoPendingRecovery);
        if (!pending) {
            if (!rotation) return retireLocally();
            throw std::runtime_error("no pending recovery for the rotation");
        }
        // Finishing a rotation on this computer needs the board's admission records, which this
        // build does not open yet; it ends as unconfirmed and the launch gate keeps the runtime
        // stopped until the user retries.
        throw std::runtime_error("the pending admission cannot be opened here");
    } catch (...) {
        // Replaces the state published at the top, so the failure is what remains visible.
        setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
    }
}

} // namespace quillmere::host
