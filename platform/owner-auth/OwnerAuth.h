#pragma once
// Asking the person at the computer to prove they own it before a sensitive step (showing or
// changing the recovery phrase, starting over, finishing the encrypted board by hand). Each request
// is answered once, later, on the thread that asked (the main thread), unless its context object is
// gone by then: confirmed, refused (the desktop said no), cancelled (the person dismissed the
// request) or unavailable (this desktop cannot ask). Nothing here ever blocks the caller.
//
// PolkitOwnerAuth runs `pkcheck --allow-user-interaction` for our own polkit action (auth_self,
// from the .policy file installed with the program) on a worker thread, and answers unavailable
// when that file or pkcheck is missing. PasswordOwnerAuth (PasswordOwnerAuth.h) checks the login
// password through PAM; SystemOwnerAuth (there too) picks between them. FakeOwnerAuth is the double.

#include "platform/process/OneShotRun.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

enum class OwnerCheck { confirmed, refused, cancelled, unavailable };
std::string_view toString(OwnerCheck outcome);

class OwnerAuth {
public:
    using Done = std::function<void(OwnerCheck)>;
    virtual ~OwnerAuth() = default;
    // `reason` says why (the desktop may show its own text instead).
    virtual void confirm(const std::string& reason, QObject* context, Done done) = 0;

protected:
    // Hands the outcome to the main thread through a queued call (from any thread); the request's
    // context decides there whether it still counts.
    static void deliver(QPointer<QObject> context, Done done, OwnerCheck outcome);
    // Runs `job` later on the main thread (from any thread), or on a worker of the global pool (from
    // the main thread). Either way the job crosses over under a std::mutex, so everything the poster
    // wrote before is seen by the thread that runs it, and the thread checker sees it too.
    static void onMainThread(std::function<void()> job);
    static void offMainThread(std::function<void()> job);
};

class PolkitOwnerAuth final : public OwnerAuth {
public:
    static constexpr const char* actionId = "org.quillmere.host.confirm-owner";

    struct Options {
        std::filesystem::path pkcheck = "/usr/bin/pkcheck";
        // Where polkit reads our action from; without the file there is nothing to ask.
        std::filesystem::path policyFile = "/usr/share/polkit-1/actions/org.quillmere.host.policy";
        // The environment pkcheck runs in (ours unless given; tests point it at a private bus).
        std::optional<std::map<std::string, std::string>> environment;
        std::chrono::milliseconds timeout{std::chrono::minutes(5)};
        OneShotRunner* runner = nullptr;  // the system's runner unless given
    };

    PolkitOwnerAuth();
    explicit PolkitOwnerAuth(Options options);
    void confirm(const std::string& reason, QObject* context, Done done) override;

    // The outcome of a pkcheck exit status: 0 confirmed, 1 refused, 3 cancelled (dismissed),
    // anything else (2: no authentication agent, 126/127: no authority, a start failure) unavailable.
    static OwnerCheck outcomeOf(const OneShotResult& result);
    // pkcheck's subject for this process: "<pid>,<start time>,<uid>" (the start time from
    // /proc/self/stat, so that a reused pid is never asked about), or "<pid>" when unreadable.
    static std::string processSubject();

private:
    Options options_;
};

// The test double: answers each request with the next scripted outcome (the standing answer,
// confirmed unless set, when none is left), through a queued call as the real ones do, and records
// every reason it was asked with. `whileAsked`, when set, runs once the question is put and before
// its answer: what happens while the desktop's prompt is up.
class FakeOwnerAuth final : public OwnerAuth {
public:
    void confirm(const std::string& reason, QObject* context, Done done) override;
    void answer(OwnerCheck outcome) { outcomes_.push_back(outcome); }
    // Drops the scripted outcomes and answers every request from now on with `outcome`.
    void answerFromNowOn(OwnerCheck outcome) {
        outcomes_.clear();
        standing_ = outcome;
    }
    const std::vector<std::string>& reasons() const { return reasons_; }
    std::function<void(const std::string& reason)> whileAsked;

private:
    std::deque<OwnerCheck> outcomes_;
    OwnerCheck standing_ = OwnerCheck::confirmed;
    std::vector<std::string> reasons_;
};

}  // namespace quillmere::platform
