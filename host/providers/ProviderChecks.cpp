/*
 * Checks the agents side by side, publishes what was found to the model and tells the core about
 * it. runChecks covers the three kinds plus the tools catalog, testProvider covers one kind, and
 * both work from inputs filled in before the wait. After the wait they first test that this object
 * still exists, then that the host identity is the same, and drop the result otherwise.
 * scheduleRecheck repeats the checks at growing intervals while an agent is unreachable, and
 * endWork stops the timers, shell runs and tasks.
 */
#include "host/providers/ProviderChecks.h"

#include "host/core-link/CoreCommand.h"
#include "host/providers/ProgramRunner.h"
#include "host/providers/SignInSession.h"
#include "host/tools/ToolsFile.h"

#include <QPointer>
#include <QString>

#include <algorithm>
#include <filesystem>

namespace quillmere::host {

CheckState checkState(const CLIInfo& info, CLIKind kind) {
    if (info.ok) {
        // A joined list: a present but empty version still takes its place before the separator.
        std::string text;
        bool first = true;
        // Version "1.2" and account "API key" give "1.2 · API key"; with one of them missing the
        // other stands alone, and with neither the text is empty.
        for (const auto* part : {&info.version, &info.account}) {
            if (!*part) continue;
            if (!first) text += " · ";
            text += **part;
            first = false;
        }
        return CheckState::ok(text);
    }
    if (info.problem) return CheckState::failed(*info.problem);
    return CheckState::failed(displayName(kind) + " is not working.");
}

// Joins two search paths, the first list winning on lookup. Empty and relative entries are dropped
// because they would be resolved against the current folder: "/p/bin" and "/usr/bin::bin:/bin"
// give "/p/bin:/usr/bin:/bin". Duplicates stay.
std::string composeSearchPath(const std::string& first, const std::string& rest) {
    std::string path;
    for (const auto* list : {&first, &rest}) {
        std::size_t start = 0;
        while (start <= list->size()) {
            // Without another colon the entry runs to the end of the list; start then moves past
            // the size, which ends the loop.
            const auto end = std::min(list->find(':', start), list->size());
            const std::string entry = list->substr(start, end - start);
            start = end + 1;
            if (entry.empty() || entry.front() != '/') continue;
            if (!path.empty()) path += ':';
            path += entry;
        }
    }
    return path;
}

ProviderChecks::ProviderChecks(
    ProviderChecksHost& model, HostServices services, std::shared_ptr<Shell> shell, std::shared_ptr<AgentCheck> check)
    : model_(model), services_(std::move(services)), shell_(std::move(shell)), check_(std::move(check)) {
    // A check passed in is used as given; otherwise one is built that borrows the shell and the
    // log by raw pointer.
    if (!check_) {
        CLIChecks::Setup setup;
        setup.shell = shell_.get();
        setup.log = &services_.log;
        setup.home = model_.home().string();
        std::error_code ec;
        setup.tempFolder = std::filesystem::temp_directory_path(ec);
        if (ec) setup.tempFolder = "/tmp";
        check_ = std::make_shared<CLIAgentCheck>(std::move(setup));
    }
}

ProviderChecks::~ProviderChecks() = default;

const std::optional<CLIInfo>& ProviderChecks::cliInfo(CLIKind kind) const {
    switch (kind) {
    case CLIKind::claude: return model_.claude();
    case CLIKind::codex: return model_.codex();
    case CLIKind::antigravity: return model_.antigravity();
    }
    return model_.claude();
}

// An agent that was checked but has no path counts as absent here, so its result neither reaches
// the core nor triggers a recheck.
std::optional<CLIInfo> ProviderChecks::foundAntigravity() const {
    const auto& info = model_.antigravity();
    if (info && info->path) return info;
    return std::nullopt;
}

std::optional<std::string> ProviderChecks::cliPath(CLIKind kind) const {
    const auto& info = cliInfo(kind);
    if (!info) return std::nullopt;
    return info->path;
}

std::vector<CLIKind> ProviderChecks::workingProviders() const {
    std::vector<CLIKind> kinds;
    for (const auto kind : allCLIKinds)
        if (const auto& info = cliInfo(kind); info && info->ok) kinds.push_back(kind);
    return kinds;
}

// True once there is a result for each kind and none is ok. Two failures and one kind without a
// result give false, as the third may still turn out to work.
bool ProviderChecks::needsSubscription() const {
    return std::all_of(allCLIKinds.begin(), allCLIKinds.end(), [&](CLIKind kind) {
        const auto& info = cliInfo(kind);
        return info && !info->ok;
    });
}

// Claude and Codex get an entry even without a result, with the fields left at their defaults;
// Antigravity is listed only when found.
std::map<std::string, CoreLaunch::CLI> ProviderChecks::coreCLIInfo() const {
    std::map<std::string, CoreLaunch::CLI> map;
    auto entry = [](const std::optional<CLIInfo>& info) {
        CoreLaunch::CLI cli;
        if (info) {
            cli.path = info->path;
            cli.version = info->version;
            cli.account = info->account;
            cli.ok = info->ok;
        }
        return cli;
    };
    map["claude"] = entry(model_.claude());
    map["codex"] = entry(model_.codex());
    if (const auto found = foundAntigravity()) map["antigravity"] = entry(found);
    return map;
}

QCoro::Task<std::string> ProviderChecks::programsPATH() {
    // The programs the host installs for the user come before everything the login shell has.
    std::string programs = (services_.config.programsFolder() / "bin").lexically_normal().string();
    while (programs.size() > 1 && programs.back() == '/') programs.pop_back();
    auto shell = shell_;  // the model may go while the login shell answers
    const std::string login = co_await shell->loginPATH();
    // Past the await only locals are used, because this object may be gone by then.
    co_return composeSearchPath(programs, login);
}

// Copies what a check needs out of the model, so the check need not read the model while it runs.
// A kind without a floor leaves the field empty. wasWorking comes from the previous result, so
// this must run before the new one is stored.
AgentCheckInput ProviderChecks::inputFor(CLIKind kind, const std::string& topic) const {
    AgentCheckInput input;
    input.kind = kind;
    const auto& floors = model_.cliFloors();
    if (const auto it = floors.find(toString(kind)); it != floors.end()) input.floor = it->second;
    const auto& info = cliInfo(kind);
    input.wasWorking = info && info->ok;
    input.path = model_.loginPATH().value_or("");
    input.dir = (services_.config.programsFolder() / "bin").string();
    input.topic = topic;
    return input;
}

// Sets the result and the row derived from it together, so the two agree.
void ProviderChecks::publish(CLIKind kind, const CLIInfo& info) {
    switch (kind) {
    case CLIKind::claude:
        model_.setClaude(info);
        model_.setClaudeCheck(checkState(info, kind));
        break;
    case CLIKind::codex:
        model_.setCodex(info);
        model_.setCodexCheck(checkState(info, kind));
        break;
    case CLIKind::antigravity:
        model_.setAntigravity(info);
        model_.setAntigravityCheck(checkState(info, kind));
        break;
    }
}

void ProviderChecks::noteAnswered(CLIKind kind) {
    auto answered = model_.answeredAt();
    answered[kind] = services_.clock.now();
    model_.setAnsweredAt(std::move(answered));
}

namespace {

// Gives "2.1.0 ok=true" or "missing ok=false"; "missing" speaks of the version, which can be
// absent although a path was found.
std::string summaryPart(const CLIInfo& info) {
    return info.version.value_or("missing") + " ok=" + (info.ok ? "true" : "false");
}

}  // namespace

QCoro::Task<> ProviderChecks::runChecks() {
    auto& m = model_;
    if (m.demo() || !m.loginPATH() || !m.identity()) co_return;
    const std::string hostId = m.identity()->hostId;
    // Numbers this run so that a newer one makes it stale: if run 5 starts while run 4 waits, run
    // 4 later finds 5 in the counter and returns without publishing.
    const std::int64_t run = ++checksGeneration_;
    m.setAntigravityCheck(CheckState::checking());
    m.setClaudeCheck(CheckState::checking());
    m.setCodexCheck(CheckState::checking());
    m.setCatalogCheck(CheckState::checking());

    const auto file = services_.config.catalogFile();
    // A file whose names cannot be read is treated like one with no enabled servers; the existence
    // test below only chooses the wording.
    std::vector<std::string> names = ToolsFile::enabledServerNames(file).value_or(std::vector<std::string>{});
    std::error_code ec;
    const bool fileExists = std::filesystem::exists(file, ec);
    std::string catalogText;
    if (!fileExists) {
        catalogText = "No tools of your own yet. Your agents get the built-in tools.";
    } else if (names.empty()) {
        catalogText = "No tools of your own yet";
    } else {
        for (const auto& name : names) catalogText += (catalogText.empty() ? "" : ", ") + name;
    }
    // Taken before the move, after which the size of names can no longer be relied on.
    const auto catalogCount = names.size();
    m.setCatalogNames(std::move(names));
    m.setCatalogCheck(CheckState::ok(catalogText));

    // All inputs are read here, before the three checks start side by side.
    auto check = check_;
    const QPointer<QObject> alive = guard();
    auto claudeTask = check->check(inputFor(CLIKind::claude, "checks"));
    auto codexTask = check->check(inputFor(CLIKind::codex, "checks"));
    auto antigravityTask = check->check(inputFor(CLIKind::antigravity, "checks"));
    // Awaiting in turn only collects the results; no agent's result is published until the slowest
    // check is done.
    const CLIInfo claude = co_await std::move(claudeTask);
    const CLIInfo codex = co_await std::move(codexTask);
    const CLIInfo antigravity = co_await std::move(antigravityTask);
    // Must come before the next line, since m and checksGeneration_ may belong to objects that no
    // longer exist.
    if (!alive) co_return;
    if (!m.identity() || m.identity()->hostId != hostId || checksGeneration_ != run) co_return;

    m.setClaude(claude);
    m.setCodex(codex);
    m.setAntigravity(antigravity);
    m.setClaudeCheck(checkState(claude, CLIKind::claude));
    m.setCodexCheck(checkState(codex, CLIKind::codex));
    m.setAntigravityCheck(checkState(antigravity, CLIKind::antigravity));
    const std::pair<CLIKind, const CLIInfo*> results[] = {
        {CLIKind::claude, &claude}, {CLIKind::codex, &codex}, {CLIKind::antigravity, &antigravity}};
    for (const auto& [kind, info] : results) {
        // The time is stamped only for an agent that was reached in this run; ok by itself does
        // not show that.
        if (info->ok && !info->unreachable) noteAnswered(kind);
        // An error about a program whose state has moved on is stale: it would contradict its row.
        if (installErrorFor_ == kind && info->path) {
            m.setInstallError(std::nullopt);
            installErrorFor_.reset();
        }
        // The notice needs a working agent to be cleared, whereas the install error above goes as
        // soon as the program has a path.
        if (noticeFor_ == kind && info->ok) {
            m.setConnectionNotice(std::nullopt);
            noticeFor_.reset();
        }
    }
    // Moves on from the checks screen by itself only when at least one agent works and the window
    // was not asked for.
    if (!m.windowWanted() && m.showsChecksScreen() && !workingProviders().empty()) m.showReadyScreen();
    // Set only by a run that got this far, so a dropped run does not hold back recheckIfStale.
    lastChecksAt_ = services_.clock.now();
    services_.log.write("checks: claude " + summaryPart(claude) + ", codex " + summaryPart(codex) + ", antigravity " +
        summaryPart(antigravity) + ", catalog " + std::to_string(catalogCount));
    // coreCLIInfo reads the model, so this has to follow the setters above; scheduleRecheck
    // depends on them in the same way.
    services_.coreProcess->send(CoreCommand(CoreCommand::Cli{coreCLIInfo()}));
    scheduleRecheck();
}

void ProviderChecks::runChecksTask() {
    // The lambda captures nothing and takes its values as parameters, which are kept in the
    // coroutine's frame; captures would be lost with the lambda object at the first suspension.
    // The heartbeat follows even when runChecks returned early.
    tasks_.start([](ProviderChecks* self, QPointer<QObject> alive) -> QCoro::Task<> {
        co_await self->runChecks();
        if (!alive) co_return;
        co_await self->model_.heartbeat();
    }(this, guard()));
}

void ProviderChecks::endWork() {
    recheckTimer_.reset();
    demoTests_.clear();
    shell_->endRuns();
    // From here on scheduleRecheck sees the cancelled state and arms no new timer.
    tasks_.cancel();
}

void ProviderChecks::scheduleRecheck() {
    recheckTimer_.reset();
    if (tasks_.cancelled()) return;  // the quit has ended the checks
    const bool unreachable = (model_.claude() && model_.claude()->unreachable) ||
        (model_.codex() && model_.codex()->unreachable) || (foundAntigravity() && foundAntigravity()->unreachable);
    if (!unreachable) {
        recheckDelay_ = 30;
        return;
    }
    // The current delay is used first and then doubled up to the cap, giving 30, 60, 120, 240, 300
    // and again 300 seconds. A run with no unreachable agent sets it back to 30.
    const double delay = recheckDelay_;
    recheckDelay_ = std::min(2 * delay, 300.0);
    // The timer goes with this object, and the model is looked at again when it fires.
    recheckTimer_ =
        services_.clock.start(std::chrono::milliseconds(static_cast<long long>(delay * 1000)), [this, alive = guard()] {
            if (alive) recheckAndReportTask();
        });
}

void ProviderChecks::recheckAndReportTask() {
    // A timer that fires during sleep or without an identity is dropped here; the next one is
    // armed by a run that completes.
    if (model_.asleep() || !model_.identity()) return;
    runChecksTask();
}

void ProviderChecks::recheckIfStale() {
    auto& m = model_;
    if (m.demo() || !m.identity() || m.signIn() || m.installing()) return;
    const bool unreachable = (m.claude() && m.claude()->unreachable) || (m.codex() && m.codex()->unreachable) ||
        (foundAntigravity() && foundAntigravity()->unreachable);
    // While some agent works, or a kind has no result yet, a recheck is worthwhile only if one was
    // unreachable.
    if (!needsSubscription() && !unreachable) return;
    // Claude's row stands for the whole run, because runChecks marks the three rows as checking
    // together.
    if (m.claudeCheck().isChecking()) return;
    // Exactly 60 seconds still counts as fresh; before the first completed run there is no time to
    // compare and the checks start.
    if (lastChecksAt_ && services_.clock.now() - *lastChecksAt_ <= std::chrono::seconds(60)) return;
    runChecksTask();
}

void ProviderChecks::testProvider(CLIKind kind) {
    auto& m = model_;
    // The set works as a lock per kind: a second test of the same kind is ignored, while different
    // kinds may run together.
    if (m.testing().contains(kind)) return;
    if (m.demo()) {
        auto testing = m.testing();
        testing.insert(kind);
        m.setTesting(std::move(testing));
        // Finished timers are swept out before another is added, so the list does not grow with
        // repeated demo tests.
        std::erase_if(demoTests_, [](const auto& timer) { return !timer->active(); });
        demoTests_.push_back(services_.clock.start(std::chrono::milliseconds(1200), [this, kind, alive = guard()] {
            if (!alive) return;
            auto testing = model_.testing();
            testing.erase(kind);
            model_.setTesting(std::move(testing));
            noteAnswered(kind);
        }));
        return;
    }
    if (!m.loginPATH() || !m.identity()) return;
    const std::string hostId = m.identity()->hostId;
    auto testing = m.testing();
    testing.insert(kind);
    m.setTesting(std::move(testing));
    tasks_.start([](ProviderChecks* self, QPointer<QObject> alive, std::shared_ptr<AgentCheck> check,
                     AgentCheckInput input, std::string hostId) -> QCoro::Task<> {
        const CLIInfo info = co_await check->check(input);
        if (!alive) co_return;
        auto& m = self->model_;
        const CLIKind kind = input.kind;
        // Read again after the wait, since tests of other kinds may have changed the set. The mark
        // is removed before the result is judged, so a dropped result still leaves the kind free
        // to be tested again.
        auto testing = m.testing();
        testing.erase(kind);
        m.setTesting(std::move(testing));
        // A result for another host, or one that arrives during a sign-in or install, is dropped
        // so that it does not overwrite newer state.
        if (!m.identity() || m.identity()->hostId != hostId || m.signIn() || m.installing()) co_return;
        // Must precede the send below, which builds its message from the model.
        self->publish(kind, info);
        if (info.ok && !info.unreachable) self->noteAnswered(kind);
        self->services_.log.write("test: " + toString(kind) + " ok=" + (info.ok ? "true" : "false") +
            " unreachable=" + (info.unreachable ? "true" : "false"));
        self->services_.coreProcess->send(CoreCommand(CoreCommand::Cli{self->coreCLIInfo()}));
        co_await m.heartbeat();
    }(this, guard(), check_, inputFor(kind, "test"), hostId));
}

}  // namespace quillmere::host
