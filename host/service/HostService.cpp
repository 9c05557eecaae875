/*
 * Runs the recurring cloud work of a paired host as coroutines on one QObject. Timer callbacks put
 * ticks into the task scope; the hourly, programs and watch ticks can each end in a heartbeat,
 * which writes the model's state into the host document. An accepted heartbeat goes on to the
 * identity, employer-settings and device writes, in that order; a refused one leads to a
 * confirmation that re-reads the record and may wipe the pairing. The flags and counters are plain
 * members without locks, so the code relies on a single thread, and after a suspension a QPointer
 * is tested before members are touched again. Once endWork has cancelled the scope, startTimers
 * and requestHeartbeat begin nothing new.
 */
#include "host/service/HostService.h"

#include "host/cloud/HostAPI.h"
#include "host/core-link/CoreCommand.h"
#include "host/core-link/ICloudKeychain.h"
#include "host/providers/ProgramRunner.h"

#include "core/text/TextRules.h"
#include "core/documents/Ulid.h"
#include "crypto/AccountCipher.h"
#include "crypto/Utf8.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quillmere::host {

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The cast truncates, so a time 1500.7 ms after the epoch gives 1500.
std::int64_t millisSince1970(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// An absent text becomes an explicit JSON null, so the key is still present in what is sent.
json orNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

const char* boolText(bool on) { return on ? "true" : "false"; }

// Built outside the coroutines: g++ 12 cannot keep brace-initialised maps in a coroutine frame.
core::JSONObject identityRecord(const std::string& hostId, const std::string& name, const std::string& model) {
    core::JSONObject record;
    record["hostId"] = hostId;
    record["name"] = name;
    record["model"] = model;
    return record;
}

// Unlike identityRecord, this carries no host id: the id is already part of the document path.
FirebaseSession::Fields nameAndModel(const std::string& name, const std::string& model) {
    FirebaseSession::Fields fields;
    fields["name"] = name;
    fields["model"] = model;
    return fields;
}

FirebaseSession::Fields managedField(const ManagedSettings& settings) {
    json managed = json::object();
    for (const auto& [key, value] : settings.hostRecordFields()) {
        // The test asks whether a boolean is present, not whether it is true, so a false setting
        // is written as false and does not fall through to the string or null branches.
        if (const auto flag = value.boolValue())
            managed[key] = *flag;
        else if (const auto* text = value.stringValue())
            managed[key] = *text;
        else
            managed[key] = nullptr;
    }
    FirebaseSession::Fields fields;
    // The settings travel as one nested object under a single field, not as separate top-level
    // fields.
    fields["managed"] = std::move(managed);
    return fields;
}

FirebaseSession::Fields deviceFields(
    const std::string& name, std::int64_t seenAt, const std::optional<std::string>& keyId) {
    FirebaseSession::Fields fields;
    fields["kind"] = "mac";
    fields["name"] = name;
    fields["seen_at"] = seenAt;
    fields["key_id"] = orNull(keyId);
    return fields;
}

}  // namespace

// Counts one piece of cloud work for as long as it runs.
struct InFlight {
    // Must be a named local in the coroutine: it then lives in the coroutine frame, across each
    // suspension, and the count drops on whichever co_return or exception ends the work. busy()
    // reads the count.
    explicit InFlight(HostService* service) : service(service) { ++service->inFlight_; }
    ~InFlight() {
        // The frame can end after the service has gone; the QPointer is null then and there is no
        // count left to lower.
        if (service) --service->inFlight_;
    }
    // A copy would lower the count twice for one raise.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    QPointer<HostService> service;
};

HostService::HostService(HostServiceHost& model, HostServices services)
    : model_(model), services_(std::move(services)) { }

HostService::~HostService() { stopTimers(); }

// Pending first runs count too: for the first 180 s after a start there is no programsTimer_ yet,
// only an entry in programsFirstRuns_.
bool HostService::timersRunning() const {
    return computerTimer_ || heartbeatTimer_ || programsTimer_ || watchTimer_ || !programsFirstRuns_.empty();
}

// ---------------------------------------------------------------------------------------------
// Timers

void HostService::startTimers() {
    if (tasks_.cancelled()) return;  // the quit has ended this service's work
    // The callbacks hold a QPointer, not a bare this, so one that fires after the service is
    // destroyed does nothing.
    QPointer<HostService> self(this);
    computerTimer_ = services_.clock.start(
        computerInterval,
        [self] {
            if (self) self->refreshComputerUse();
        },
        true);

    heartbeatTimer_.reset();
    watchTimer_.reset();
    heartbeatTimer_ = services_.clock.start(
        hourlyInterval,
        [self] {
            if (self) self->tasks_.start(self->hourlyTick());
        },
        true);

    // Each start adds one more first run 180 s later (kept only so a wipe can stop them); the
    // 6-hour repetition counts from a first run, so the second check comes at 21,780 s.
    programsTimer_.reset();
    // Drops first runs that have already fired, so repeated starts do not make the list grow;
    // those still waiting are kept.
    std::erase_if(programsFirstRuns_, [](const auto& t) { return !t->active(); });
    programsFirstRuns_.push_back(services_.clock.start(programsFirstDelay, [self] {
        if (!self) return;
        // With several first runs pending, the later one replaces the repetition the earlier one
        // set up. Starts at 0 s and 60 s give checks at 180 s and 240 s, and the 6 hours then
        // count from 240 s, so the next check is at 21,840 s.
        self->programsTimer_ = self->services_.clock.start(
            programsInterval,
            [self] {
                if (self) self->startProgramsCheck();
            },
            true);
        self->startProgramsCheck();
    }));

    // The finiteness test comes first because NaN or infinity must not reach the integer cast
    // below. A setting of 2 is raised to 5 s (5000 ms), 7.5 gives 7500 ms, and NaN gives 300 s.
    const double seconds =
        std::max(5.0, std::isfinite(services_.config.watchInterval) ? services_.config.watchInterval : 300.0);
    watchTimer_ = services_.clock.start(
        std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)),
        [self] {
            if (self) self->tasks_.start(self->watchTick());
        },
        true);
}

// Clears the waiting first runs as well; one left behind would fire later and set up the 6-hour
// repetition again.
void HostService::stopTimers() {
    computerTimer_.reset();
    heartbeatTimer_.reset();
    programsTimer_.reset();
    watchTimer_.reset();
    programsFirstRuns_.clear();
}

void HostService::startProgramsCheck() {
    std::erase_if(programsFirstRuns_, [](const auto& t) { return !t->active(); });
    tasks_.start(programsCheck());
}

// The timers go first so that no tick starts during the teardown. Cancelling the scope is also
// what later calls test: requestHeartbeat starts no run and startTimers returns at once.
void HostService::endWork() {
    stopTimers();
    heartbeatWaiters_.close();
    confirmWaiters_.close();
    tasks_.cancel();
}

QCoro::Task<> HostService::hourlyTick() {
    const InFlight counted(this);
    // Returns before the counter rises, so hourlyTicks() counts the ticks that did work, not the
    // times the timer fired.
    if (model_.asleep()) co_return;
    ++hourlyTicks_;
    QPointer<HostService> self(this);
    co_await model_.runChecks();
    if (!self) co_return;
    co_await refreshVersionFloors();
    if (!self) co_return;
    // Comes last so that the fields, read when the run starts, already reflect the checks and the
    // version judgement made above.
    co_await heartbeat();
}

QCoro::Task<> HostService::refreshVersionFloors() {
    QPointer<HostService> self(this);
    std::optional<HostAPI::Floors> floors;
    try {
        // A copy shares the client's network manager and keeps it alive while the request runs.
        const HostAPI api = model_.api();
        floors = co_await api.floors();
    } catch (const HostError& e) {
        // Ended at quit: no floors were learned, and none may be judged as missing.
        if (e.code() == HostError::Code::cancelled) co_return;
    } catch (...) { }
    if (!self) co_return;
    // After a failure other than a cancellation this stores an empty value over earlier floors, so
    // the judgement that follows uses no minimum instead of an outdated one.
    model_.setFloors(floors);
    checkMinimumVersion();
}

QCoro::Task<> HostService::programsCheck() {
    // The loginPATH test also guards the dereference below. A check skipped here is not counted
    // and not queued; the next one comes with the timer.
    if (model_.asleep() || !model_.loginPATH() || model_.signIn() || model_.installing()) co_return;
    ++programsChecks_;
    QPointer<HostService> self(this);
    const bool changed = co_await model_.programs().update(*model_.loginPATH());
    // Without a change there is nothing new to report, so the checks and the heartbeat are both
    // left out.
    if (!self || !changed) co_return;
    services_.log.write("programs: a program in service changed; checking again");
    co_await model_.runChecks();
    if (!self) co_return;
    co_await heartbeat();
}

QCoro::Task<> HostService::watchTick() {
    if (model_.asleep()) co_return;
    ++watchTicks_;
    QPointer<HostService> self(this);
    const auto paired = co_await model_.pairCheck();
    if (!self) co_return;
    // Sleep is tested again because the computer may have gone to sleep while the pairing answer
    // was awaited. Any answer other than true brings no heartbeat from here.
    if (paired == true && !model_.asleep()) co_await heartbeat();
}

void HostService::refreshComputerUse() {
    if (model_.demo()) return;
    ++computerProbes_;
    // This desktop ships no computer-use helper, so the state is always none.
    const std::optional<CoreLaunch::Computer> now;
    // As the new state is always none, there is work only while the model still holds one. Once it
    // is cleared, the 3-second probes end here and neither log nor send.
    if (!model_.computer()) return;
    model_.setComputer(now);
    services_.log.write("use the mac: not bundled");
    services_.coreProcess->send(CoreCommand(CoreCommand::Computer{now}));
}

void HostService::checkMinimumVersion() {
    const auto& floors = model_.floors();
    const std::optional<std::string> minimum = floors ? floors->min_host_version : std::nullopt;
    const bool below = !HostAPI::meets(HostConfig::appVersion(), minimum);
    if (model_.belowMinVersion() != below) model_.setBelowMinVersion(below);
    // The reason follows the judgement even when the flag already agreed (a fresh pairing's reasons
    // start empty), and the runtime hears of it only when the reason comes or goes.
    auto& reasons = model_.drainReasons();
    // insert reports whether the reason was new, so repeated judgements below the minimum send a
    // single Drain.
    if (below) {
        if (reasons.insert("min-version").second)
            services_.coreProcess->send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::finish, "min-version"}));
    } else if (reasons.erase("min-version") > 0 && reasons.empty()) {
        // Sent only when this was the last reason. With "min-version" and one other reason
        // present, lifting the minimum removes the first but the runtime stays drained for the
        // other.
        services_.coreProcess->send(CoreCommand(CoreCommand::Resume{}));
    }
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

std::string HostService::statusWord() const {
    // The first match wins, so the order is the priority: a sleeping computer with a version that
    // is too old reports "asleep", and an update waiting for the drain hides the task still
    // running.
    if (model_.asleep()) return "asleep";
    if (model_.belowMinVersion()) return "needs_update";
    if (std::holds_alternative<UpdateState::WaitingForDrain>(model_.update().value)) return "update_waiting";
    if (model_.core().isRunning()) return "running";
    if (model_.networkAvailable() && !model_.offlineSince())
        return model_.needsSubscription() ? "needs_sign_in" : "ready";
    return "reconnecting";
}

std::string HostService::connectionState() const {
    // A missing network is reported ahead of offlineSince, so "offline" means that the network is
    // there but the connection is not.
    if (!model_.networkAvailable()) return "no_network";
    return model_.offlineSince() ? "offline" : "online";
}

FirebaseSession::Fields HostService::heartbeatFields() const {
    // Nothing here suspends, so the fields form one consistent picture of the model. They are
    // built anew for each run.
    FirebaseSession::Fields fields;
    fields["last_seen_at"] = millisSince1970(services_.clock.now());
    fields["status"] = statusWord();
    fields["app_version"] = HostConfig::appVersion();
    fields["os"] = HostConfig::osVersion();
    fields["protocol"] = 1;
    fields["catalog"] = json(model_.reportedToolNames());
    fields["install"] = HostConfig::installReport(model_.executablePath(), model_.home());
    // With no running task the field is set to null, not left out, whereas last_run_at below is
    // left out when there has been no run.
    if (const auto* running = std::get_if<CoreState::Running>(&model_.core().value))
        fields["running_task_id"] = running->taskId;
    else
        fields["running_task_id"] = nullptr;
    if (model_.lastRunAt()) fields["last_run_at"] = millisSince1970(*model_.lastRunAt());

    json cli = json::object();
    // The pairs point at the model's own optionals, which avoids copying them; that holds because
    // they are used up before this function returns.
    const std::pair<const char*, const std::optional<CLIInfo>*> kinds[] = {
        {"claude", &model_.claude()}, {"codex", &model_.codex()}, {"antigravity", &model_.antigravity()}};
    for (const auto& [name, info] : kinds) {
        // A tool without information gets no entry at all. One that has information but no version
        // or account gets an entry with nulls in those places.
        if (!*info) continue;
        cli[name] = {{"version", orNull((*info)->version)}, {"account", orNull((*info)->account)}, {"ok", (*info)->ok}};
    }
    fields["cli"] = std::move(cli);

    json events = json::array();
    // Each event becomes one string of milliseconds, a space and the text, for example "1500
    // online".
    for (const auto& [when, what] : model_.connectionEvents())
        events.push_back(std::to_string(millisSince1970(when)) + " " + what);
    json connection = {{"state", connectionState()}, {"restarts", model_.reconnects()}, {"events", std::move(events)}};
    if (model_.offlineSince()) connection["since"] = millisSince1970(*model_.offlineSince());
    if (const auto proven = model_.lastProvenAt()) connection["last_proven_at"] = millisSince1970(*proven);
    fields["connection"] = std::move(connection);
    return fields;
}

QCoro::Task<> HostService::heartbeat() {
    // The caller waits for the run its asking starts (or joins) and no later one: driving the loop
    // here would hold it for as long as others keep asking.
    const auto round = heartbeatRounds_ + 1;
    requestHeartbeat();
    co_await heartbeatWaiters_.endOf(round);
}

// The pending mark is a flag, not a count, which is how many requests turn into one further run.
void HostService::requestHeartbeat() {
    if (heartbeatRunning_)
        heartbeatPending_ = true;
    else if (!tasks_.cancelled())
        tasks_.start(driveHeartbeats());
}

QCoro::Task<> HostService::driveHeartbeats() {
    heartbeatRunning_ = true;
    QPointer<HostService> self(this);
    do {
        // Cleared before the run, not after it: a request that arrives while this run is suspended
        // sets the flag again, and clearing it afterwards would lose that request.
        heartbeatPending_ = false;
        const auto round = ++heartbeatRounds_;
        co_await heartbeatOnce();
        if (!self) co_return;
        heartbeatWaiters_.finished(round, true);
        // A run asked for while the host quits is not begun: quitting ended the one under way.
    } while (heartbeatPending_ && !tasks_.cancelled());
    // Stays true until the loop is left, so a request made between two rounds marks the flag and
    // does not start a second driver.
    heartbeatRunning_ = false;
}

QCoro::Task<> HostService::heartbeatOnce() {
    const InFlight counted(this);
    // The demo, a computer without a pairing and a missing session all end the run quietly, before
    // anything is sent or logged.
    if (model_.demo()) co_return;
    const auto path = hostPath();
    if (!path) co_return;
    FirebaseSession* session = services_.firebase();
    if (!session) co_return;
    QPointer<HostService> self(this);
    // A session that holds no refresh token has nothing the token service could have revoked: it
    // gets the keychain's token, and without one the heartbeat only fails (it never wipes).
    if (!session->isSignedIn()) {
        // A copy, so that it can be compared with the model's identity after the suspension.
        const auto who = model_.identity();
        auto token = co_await keychainRefreshToken();
        if (!self) co_return;
        // A wipe or a new pairing while the keychain answered: this round is over.
        session = services_.firebase();
        // The session pointer is fetched again because a wipe or new pairing may have replaced the
        // session, and the identity must match so that a token read for one pairing is not loaded
        // into another.
        if (!session || model_.identity() != who) co_return;
        // isSignedIn is asked again since the session may have gained its sign-in during the wait;
        // that one is not overwritten.
        if (token && !session->isSignedIn()) session->reload(std::move(token));
    }
    if (!session->isSignedIn()) {
        services_.log.write("heartbeat failed: this computer holds no sign-in");
        co_return;
    }
    // Three outcomes are kept apart: failure set means the request broke, accepted empty means the
    // record refused the write, and accepted filled means it was written. Only a refusal leads to
    // the confirmation.
    std::optional<FirebaseSession::Fields> accepted;
    std::optional<HostError> failure;
    try {
        accepted = co_await session->update(*path, heartbeatFields());
    } catch (const HostError& e) {
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // the wipe below has to be awaited.
        failure = e;
    } catch (const std::exception& e) {
        failure = HostError(HostError::Code::transportFailed, e.what());
    }
    if (!self) co_return;
    if (failure) {
        // The one failure that wipes without a re-read; every other one is at most logged, and the
        // pairing stays.
        if (failure->code() == HostError::Code::signInRevoked) {
            ++wipesRequested_;
            co_await model_.wipe();
            // The wipe empties the log, so the reason goes into the fresh one.
            if (self) services_.log.write("sign-in revoked: " + failure->message());
        } else if (failure->code() != HostError::Code::cancelled) {
            // A cancelled request is the host quitting, not a failure of the heartbeat.
            services_.log.write("heartbeat failed: " + failure->message());
        }
        co_return;
    }
    if (!accepted) {
        co_await confirmHostRecordGone();
        co_return;
    }
    // An accepted write proves the record exists, so earlier refusals no longer count.
    deniedStreak_ = 0;
    model_.setLastSync(services_.clock.now());
    model_.saveRefreshTokenTask();
    // The three follow-up writes run one after another inside this heartbeat round, so callers
    // waiting in heartbeat() are released only after they are done.
    co_await writeHostIdentity(*path);
    if (!self) co_return;
    co_await writeEmployerSettings(*path);
    if (!self) co_return;
    co_await reportDevice();
}

// ---------------------------------------------------------------------------------------------
// Host record and device report

QCoro::Task<std::optional<std::string>> HostService::keychainRefreshToken() {
    try {
        const auto stored = co_await services_.keychain.readSecret(HostKeychain::Item::refreshToken);
        // Bytes that are not valid UTF-8 count as no token. The text is copied out, as the view
        // belongs to the stored secret, which ends with this block.
        if (stored && crypto::isValidUtf8(stored->textView())) co_return std::string(stored->textView());
    } catch (const HostError&) { }
    co_return std::nullopt;
}

std::string HostService::deviceName(std::string_view computerName) {
    return core::text::firstCharacters(computerName, deviceNameCharacters);
}

// Gives for example "users/u1/hosts/h1"; without a pairing there is no path, and callers stop
// there.
std::optional<std::string> HostService::hostPath() const {
    const auto& who = model_.identity();
    if (!who) return std::nullopt;
    return "users/" + who->uid + "/hosts/" + who->hostId;
}

QCoro::Task<> HostService::writeHostIdentity(std::string path) {
    const InFlight counted(this);
    const auto now = services_.clock.now();
    // Skips while another identity write is waiting for its answer or the retry wait lasts. After
    // a failure at 10:00 the heartbeats before 11:00 are skipped, and one at exactly 11:00 tries
    // again.
    if (!model_.identity() || identityWriteInFlight_ || (identityRetryAfter_ && now < *identityRetryAfter_)) co_return;
    const std::string name = HostConfig::computerName();
    const std::string modelName = HostConfig::macModelName();
    // The host id is part of the comparison although it is not sent: after a new pairing the name
    // and model may be unchanged, but the new record still needs them.
    const core::JSONObject wanted = identityRecord(model_.identity()->hostId, name, modelName);
    if (auto stored = model_.defaults().valueForKey(identityDefaultsKey)) {
        if (const auto* object = stored->objectValue()) {
            // A stored value that is no object, or holds anything but strings, does not count as a
            // match, so the write is made again and replaces it.
            const bool onlyStrings =
                std::ranges::all_of(*object, [](const auto& entry) { return entry.second.stringValue() != nullptr; });
            if (onlyStrings && *object == wanted) co_return;
        }
    }
    FirebaseSession* session = services_.firebase();
    if (!session) co_return;
    QPointer<HostService> self(this);
    identityWriteInFlight_ = true;
    std::optional<FirebaseSession::Fields> accepted;
    std::optional<std::string> error;
    try {
        accepted = co_await session->update(path, nameAndModel(name, modelName));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!self) co_return;
    // Cleared ahead of the outcome branches, since a flag left set would block each later identity
    // write.
    identityWriteInFlight_ = false;
    if (error) {
        identityRetryAfter_ = services_.clock.now() + retryAfter;
        services_.log.write("host record name and model write failed; will retry: " + *error);
    } else if (!accepted) {
        identityRetryAfter_ = services_.clock.now() + retryAfter;
        services_.log.write("host record name and model not accepted yet; will retry");
    } else {
        // Remembered only once the record has accepted it, and it is the value that was sent, not
        // a fresh reading, so a rename during the request still differs next time and is written.
        model_.defaults().setValue(identityDefaultsKey, core::JSONValue(wanted));
        identityRetryAfter_.reset();
        services_.log.write("host record name and model updated");
    }
}

QCoro::Task<> HostService::writeEmployerSettings(std::string path) {
    const InFlight counted(this);
    const auto settings = model_.managed();
    // managedWritten_ is held in memory only and starts empty, so a new service writes the
    // settings once even if the record already has them; after that only a change is written.
    if (!settings || managedWritten_ == settings) co_return;
    if (managedRetryAfter_ && services_.clock.now() < *managedRetryAfter_) co_return;
    FirebaseSession* session = services_.firebase();
    if (!session) co_return;
    QPointer<HostService> self(this);
    std::optional<FirebaseSession::Fields> accepted;
    std::optional<std::string> error;
    try {
        accepted = co_await session->update(path, managedField(*settings));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!self) co_return;
    if (error) {
        managedRetryAfter_ = services_.clock.now() + retryAfter;
        services_.log.write("employer settings write failed; will retry: " + *error);
    } else if (!accepted) {
        managedRetryAfter_ = services_.clock.now() + retryAfter;
        services_.log.write("host record did not accept the employer settings yet; will retry");
    } else {
        // Stores the copy taken before the request. Settings that changed meanwhile compare
        // unequal at the next heartbeat and are written then.
        managedWritten_ = settings;
        managedRetryAfter_.reset();
        services_.log.write(std::string("host record: employer settings bypass_disabled=") +
            boolText(settings->bypassDisabled) + " managed_rules_only=" + boolText(settings->managedRulesOnly) +
            " mcp_allowlist=" + boolText(settings->mcpAllowlist) + " source=" + settings->source.value_or("none"));
    }
}

QCoro::Task<> HostService::reportDevice() {
    const InFlight counted(this);
    const auto who = model_.identity();
    if (!who) co_return;
    QPointer<HostService> self(this);
    std::optional<std::string> keyId;
    try {
        const auto secret = co_await services_.keychain.readSecret(HostKeychain::Item::accountSecret);
        // Any failure to read the secret or derive the id leaves keyId empty, and the report still
        // goes out with key_id null.
        if (secret) keyId = crypto::AccountCipher(secret->view()).keyId();
    } catch (...) { }
    // A wipe or another pairing while the keychain answered: nothing to report for this one.
    if (!self || model_.identity() != who) co_return;
    const auto now = services_.clock.now();
    // Both conditions must hold to skip. After a report at 0 s, one at 200 s with the same key is
    // skipped, one at 200 s with another key is sent, and one at 300 s is sent in either case.
    if (lastDeviceReport_ && lastDeviceReport_->keyId == keyId && now - lastDeviceReport_->at < deviceReportSpacing)
        co_return;
    // Noted before the write is awaited, so a second call during the request already falls under
    // the spacing; a failed write takes the note back below.
    lastDeviceReport_ = DeviceReport{keyId, now};
    FirebaseSession* session = services_.firebase();
    if (!session) co_return;

    const FirebaseSession::Fields base =
        deviceFields(deviceName(HostConfig::computerName()), millisSince1970(now), keyId);
    const auto copy = ICloudKeychainCopy::read(model_.synchronizing(), who->uid);
    FirebaseSession::Fields full = base;
    full["apple"] = copy.kind == ICloudKeychainCopy::Value::Kind::secret ? "key"
        : copy.kind == ICloudKeychainCopy::Value::Kind::off              ? "off"
                                                                         : "none";
    const std::string path = "users/" + who->uid + "/device_status/" + who->hostId;
    bool filed = false;
    try {
        // The report with the extra "apple" field is tried first. If that write throws, the same
        // report is sent once more without the field, so a refusal of the field alone does not
        // cost the whole report.
        co_await session->write(path, full);
        filed = true;
    } catch (...) { }
    if (!self || filed) co_return;
    std::optional<std::string> error;
    try {
        co_await session->write(path, base);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!self || !error) co_return;
    // Lifts the spacing, so the next accepted heartbeat tries again without waiting out the 300 s.
    lastDeviceReport_.reset();
    services_.log.write("device report not filed: " + *error);
}

QCoro::Task<bool> HostService::wipeAsGone() {
    ++wipesRequested_;
    QPointer<HostService> self(this);
    co_await model_.wipe();
    // The wipe empties the log, so the reason goes into the fresh one.
    if (self) services_.log.write("host record is gone: this Mac was unpaired");
    // True even if the service was destroyed during the wipe: the answer tells that a wipe was
    // carried out, not that the service is still there.
    co_return true;
}

QCoro::Task<bool> HostService::confirmHostRecordGone() {
    // Joins the current round, where heartbeat() waits for the next one: during round 3
    // confirmRounds_ is 3, and the second caller receives round 3's answer. This also keeps one
    // refusal from leading to two wipes.
    if (confirming_) co_return co_await confirmWaiters_.endOf(confirmRounds_);
    confirming_ = true;
    const auto round = ++confirmRounds_;
    QPointer<HostService> self(this);
    const bool wiped = co_await confirmHostRecordGoneOnce();
    if (!self) co_return wiped;
    // Reset before the waiters are let go, so a caller that asks again afterwards opens a new
    // round.
    confirming_ = false;
    confirmWaiters_.finished(round, wiped);
    co_return wiped;
}

QCoro::Task<bool> HostService::confirmHostRecordGoneOnce() {
    const InFlight counted(this);
    // Only a re-read under a fresh sign-in that itself answers "gone" wipes: a refusal can come from
    // a stale ID token or a service hiccup, and one of those must never cost the pairing.
    ++deniedStreak_;
    const auto who = model_.identity();
    QPointer<HostService> self(this);
    const auto token = co_await keychainRefreshToken();
    // A changed identity means the refusal concerned an earlier pairing, so it must not lead to
    // wiping the present one.
    if (!self || model_.identity() != who) co_return false;
    FirebaseSession* session = services_.firebase();
    // Reloading from the keychain before the read makes the answer rest on the stored sign-in and
    // not on what the session held when it was refused.
    if (session) session->reload(token);
    const auto path = hostPath();
    if (!path || !session) co_return false;
    std::optional<FirebaseSession::Fields> found;
    bool failed = false;
    try {
        found = co_await session->read(*path);
    } catch (...) {
        // Kept apart from an empty result: an exception says nothing about the record, whereas a
        // read that succeeds and finds nothing is the answer that wipes.
        failed = true;
    }
    if (!self) co_return false;
    if (failed) {
        // Unconfirmed: the next refusal starts the count again and gets its own re-read.
        deniedStreak_ = 0;
        co_return false;
    }
    if (found) {
        deniedStreak_ = 0;
        co_return false;
    }
    // Starting from 0, the refusal makes the count 1 and the empty re-read makes it 2. The wipe
    // follows from the re-read; the count is not tested here.
    ++deniedStreak_;
    co_return co_await wipeAsGone();
}

}  // namespace quillmere::host
