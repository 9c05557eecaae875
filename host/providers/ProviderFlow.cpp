/*
 * Turns what is known about one AI program into the status line, explanation, three steps and main
 * action that the views show. The overload that takes the model reads the published check,
 * install, sign-in and test state and hands it to the other overload, which walks a list of cases
 * and returns at the first match. wordsFor supplies the wording that differs by provider, while
 * step and flow assemble the result. Nothing is kept between calls, so the order of the cases
 * decides what wins when several inputs hold at once.
 */
#include "host/providers/ProviderFlow.h"

#include "host/providers/ProviderChecksHost.h"
#include "host/providers/SignInSession.h"

#include "core/documents/IcuZones.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace quillmere::host {

using Flow = ProviderFlow;
using Step = ProviderFlow::Step;
using StepID = ProviderFlow::StepID;
using StepState = ProviderFlow::StepState;
using Action = ProviderFlow::Action;
using Overall = ProviderFlow::Overall;

SignInPages SignInPages::standard() { return {"claude.ai", "chatgpt.com"}; }

// These names are also what stepIDFromString compares against, so a changed spelling changes what
// that function accepts.
std::string toString(StepID id) {
    switch (id) {
    case StepID::install: return "install";
    case StepID::signIn: return "signIn";
    case StepID::test: return "test";
    }
    // Reached only for a value outside the enum, since each listed step returns from the switch.
    return "install";
}

// Tries each step's own name, so the two directions cannot drift apart. The match is exact and
// case-sensitive: "signIn" is found, "signin" gives none.
std::optional<StepID> stepIDFromString(const std::string& text) {
    for (const auto id : {StepID::install, StepID::signIn, StepID::test})
        if (toString(id) == text) return id;
    return std::nullopt;
}

std::string relativeTime(Flow::When time, Flow::When now) {
    // The cast drops the fraction and the division below drops the rest: 150 seconds reads "2 min
    // ago" and 3599 reads "59 min ago". A time still to come gives a negative count, which falls
    // under the first test.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - time).count();
    if (seconds < 60) return "just now";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    icu::UnicodeString text;
    // ICU may return no format. The text then stays empty and the result is just "at ".
    if (format) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
        // The formatter takes ownership of the zone, hence the release. The zone is asked for at
        // the moment being shown, not at the present one.
        format->adoptTimeZone(core::Zones::icuDeviceZoneAt(ms).release());
        format->format(static_cast<UDate>(ms), text);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return "at " + utf8;
}

namespace {

// The provider-dependent parts of the texts, gathered once per flow so that the cases below need
// no switch on the kind.
struct Words {
    std::string name;                    // N
    std::string maker;                   // M
    std::string page;                    // P
    std::string plan;                    // L
    std::optional<std::string> account;  // A
};

// The page is worded to fit inside a sentence: a host name for claude and codex, a whole phrase
// for antigravity, which is why SignInPages has no entry for it. The account stays empty before
// the first check and when the check names none.
Words wordsFor(CLIKind kind, const std::optional<CLIInfo>& info, const SignInPages& pages) {
    Words w;
    w.name = displayName(kind);
    switch (kind) {
    case CLIKind::claude:
        w.maker = "Anthropic";
        w.page = pages.claude;
        w.plan = "Needs Claude Pro, Max, Team or Enterprise.";
        break;
    case CLIKind::codex:
        w.maker = "OpenAI";
        w.page = pages.codex;
        w.plan = "Uses your ChatGPT plan. Plus or Pro gives more use.";
        break;
    case CLIKind::antigravity:
        w.maker = "Google";
        w.page = "Google\u2019s sign-in page";
        w.plan = "Any Google account works. Google AI Pro or Ultra gives more use.";
        break;
    }
    if (info) w.account = info->account;
    return w;
}

// The title depends on the step and provider but not on the state, so a step keeps its title as it
// progresses.
std::string title(StepID id, const Words& w) {
    switch (id) {
    // Window texts name this desktop a computer.
    case StepID::install: return "Add " + w.name + " to this computer";
    case StepID::signIn: return "Sign in with your " + w.name + " account";
    case StepID::test: return "Check that " + w.name + " answers";
    }
    return {};
}

// The text for a step whose case gives none. A failed install step reads like one still to do, a
// sign-in step differs only once done, and the test step reads the same in every state, so a case
// with something specific to say must pass its own detail.
std::string standardDetail(StepID id, StepState state, const Words& w) {
    switch (id) {
    case StepID::install:
        if (state == StepState::active) return "Getting it from " + w.maker + " and checking it.";
        if (state == StepState::done) return "Added and checked.";
        return "Quillmere gets it from " + w.maker + " and checks it. Nothing to install yourself.";
    case StepID::signIn:
        if (state == StepState::done) return w.account ? "Signed in as " + *w.account + "." : "Signed in.";
        return "Opens " + w.page + " in your browser.";
    case StepID::test: return "Quillmere asks " + w.name + " for a one-word reply.";
    }
    return {};
}

// A step in a state, with its standard detail unless another is given.
Step step(StepID id, StepState state, const Words& w, std::optional<std::string> detail = std::nullopt) {
    // An explicitly passed detail wins even if it is empty, because presence is tested and not
    // content.
    return Step{id, title(id, w), detail ? std::move(*detail) : standardDetail(id, state, w), state};
}

// Fixes the order of the steps as install, sign in, test, whatever order a case works them out in.
Flow flow(CLIKind kind, Overall overall, std::string status, std::optional<std::string> detail, Step install,
    Step signIn, Step test, std::optional<Action> primary) {
    return Flow{kind, overall, std::move(status), std::move(detail),
        {std::move(install), std::move(signIn), std::move(test)}, primary};
}

}  // namespace

// The cases run from work in progress, through missing information, to the results of the last
// check. Moving one changes what is shown whenever its condition overlaps with a later one.
Flow providerFlow(CLIKind kind, const std::optional<CLIInfo>& info, bool installing,
    const std::optional<Flow::SignInState>& signIn, bool testing, const std::optional<Flow::When>& answeredAt,
    Flow::When now, const SignInPages& pages) {
    const Words w = wordsFor(kind, info, pages);
    using S = StepState;
    // These three helpers bind the step and the wording, leaving each case to state only what
    // differs.
    auto install = [&](S state, std::optional<std::string> detail = std::nullopt) {
        return step(StepID::install, state, w, std::move(detail));
    };
    auto signInStep = [&](S state, std::optional<std::string> detail = std::nullopt) {
        return step(StepID::signIn, state, w, std::move(detail));
    };
    auto test = [&](S state, std::optional<std::string> detail = std::nullopt) {
        return step(StepID::test, state, w, std::move(detail));
    };

    // Comes before everything else because ProviderChecks::install keeps the install marked while
    // its check run publishes new results. Without this the view would jump to those results
    // before the install is over.
    if (installing)
        return flow(kind, Overall::working, "Getting " + w.name + " ready\u2026",
            "Your browser opens next so you can sign in.", install(S::active), signInStep(S::todo), test(S::todo),
            std::nullopt);
    // A current sign-in outranks the last check, whose result dates from before it. A failed one
    // therefore stays on view for as long as the model holds the session.
    if (signIn) {
        if (const auto* failed = std::get_if<Flow::SignInState::Failed>(&signIn->value))
            return flow(kind, Overall::attention, "Sign-in didn\u2019t finish", failed->text, install(S::done),
                signInStep(S::failed, failed->text), test(S::todo), Action::signIn);
        if (const auto* waiting = std::get_if<Flow::SignInState::Waiting>(&signIn->value)) {
            // Tested before wantsCode, as both can be set: once the code is handed in, the user
            // should see it being checked and not be asked for it again.
            if (waiting->submitted)
                return flow(kind, Overall::working, "Checking your sign-in\u2026", std::nullopt, install(S::done),
                    signInStep(S::active, "Checking the code."), test(S::todo), std::nullopt);
            if (waiting->wantsCode)
                return flow(kind, Overall::working, "Waiting for the code", std::nullopt, install(S::done),
                    signInStep(S::active, "After you sign in, the page shows a code. Paste it below."), test(S::todo),
                    std::nullopt);
            return flow(kind, Overall::working, "Waiting for you to sign in",
                "Finish signing in on " + w.page + " in your browser. This updates by itself.", install(S::done),
                signInStep(S::active, "Waiting for " + w.page + " in your browser."), test(S::todo), std::nullopt);
        }
        // What remains is a finished sign-in. The session stays in the model during the check run
        // that follows it, so the test step is shown as active meanwhile.
        return flow(kind, Overall::working, "Checking that " + w.name + " answers\u2026", std::nullopt,
            install(S::done), signInStep(S::done), test(S::active), std::nullopt);
    }
    // No result at all means the first check is still to come, whereas a result without a path
    // means the program was not found.
    if (!info)
        return flow(kind, Overall::checking, "Checking\u2026", std::nullopt, install(S::todo), signInStep(S::todo),
            test(S::todo), std::nullopt);
    if (!info->path)
        return flow(kind, Overall::notSetUp, "Not set up", w.plan, install(S::todo), signInStep(S::todo), test(S::todo),
            Action::install);
    // A test can run on a program that still needs a sign-in, so that step is not marked done just
    // because the test has started.
    if (testing)
        return flow(kind, Overall::working, "Asking " + w.name + " to reply\u2026", std::nullopt, install(S::done),
            signInStep(info->needsSignIn ? S::todo : S::done), test(S::active), std::nullopt);
    // Stands before the ok cases, so a program under the version floor shows as updating even if
    // it answers.
    if (info->belowFloor)
        return flow(kind, Overall::working, "Updating to the latest version",
            "Quillmere updates it by itself, then checks it again.", install(S::active), signInStep(S::done),
            test(S::todo), Action::retry);
    const std::string connected = w.account ? "Connected as " + *w.account : "Connected";
    // A program can be ok and unreachable together: it stays connected overall while its test step
    // fails. The plain ok case below would hide that if it came first.
    if (info->ok && info->unreachable)
        return flow(kind, Overall::connected, connected,
            "Didn\u2019t answer just now. Tasks keep using it, and Quillmere checks again by itself.", install(S::done),
            signInStep(S::done), test(S::failed), Action::test);
    if (info->ok) {
        // Without a recorded answer time the explanation is left out and the test step falls back
        // to a plain sentence such as "Claude answered."
        std::optional<std::string> answered;
        if (answeredAt) answered = "Answered " + relativeTime(*answeredAt, now) + ".";
        return flow(kind, Overall::connected, connected, answered, install(S::done), signInStep(S::done),
            test(S::done, answered.value_or(w.name + " answered.")), std::nullopt);
    }
    // Precedes the sign-in cases because the remedy is a different account, not the same one
    // again.
    if (info->planMissing)
        return flow(kind, Overall::attention, "This account\u2019s plan doesn\u2019t include it",
            "Sign in with another account. " + w.plan, install(S::done),
            signInStep(S::failed, "This account\u2019s plan doesn\u2019t include it."), test(S::todo),
            Action::switchAccount);
    if (info->limited)
        return flow(kind, Overall::attention, "Usage limit reached",
            w.name + " works again when your plan\u2019s limit resets. Quillmere checks again by itself.",
            install(S::done), signInStep(S::done), test(S::failed, "Waiting for the limit to reset."), Action::retry);
    // A known account means there was a sign-in before, so this is shown as an expiry that needs
    // attention. The next case, with no account, is a first sign-in and counts as not set up.
    if (info->needsSignIn && w.account) {
        const std::string expired = "The sign-in for " + *w.account + " has expired.";
        return flow(kind, Overall::attention, "Sign in again", expired, install(S::done),
            signInStep(S::failed, expired), test(S::todo), Action::signIn);
    }
    if (info->needsSignIn)
        return flow(kind, Overall::notSetUp, "Ready to sign in", w.plan, install(S::done), signInStep(S::todo),
            test(S::todo), Action::signIn);
    // Here ok is false, unlike the earlier unreachable case, so the provider is not presented as
    // connected.
    if (info->unreachable)
        return flow(kind, Overall::attention, "Not answering",
            "Usually the network or a busy service. Quillmere checks again by itself.", install(S::done),
            signInStep(S::done), test(S::failed, "No answer yet."), Action::retry);
    // The catch-all for a program that was found but fits no case above. It shows the check's own
    // problem text when there is one.
    return flow(kind, Overall::attention, "Not working", info->problem.value_or(w.name + " didn\u2019t answer."),
        install(S::done), signInStep(S::done), test(S::failed), Action::retry);
}

Flow providerFlow(CLIKind kind, const ProviderChecksHost& model, Flow::When now, const SignInPages& pages) {
    // Each branch yields a reference to the model's value, so nothing is copied. A kind other than
    // claude or codex reads antigravity.
    const std::optional<CLIInfo>& info = kind == CLIKind::claude ? model.claude()
        : kind == CLIKind::codex                                 ? model.codex()
                                                                 : model.antigravity();
    std::optional<Flow::SignInState> signIn;
    // The model holds one sign-in at a time, so a session for another provider is ignored here and
    // that provider's card is unaffected.
    if (const auto& session = model.signIn(); session && session->kind() == kind) {
        const auto& phase = session->phase().value;
        if (std::holds_alternative<SignInSession::Phase::Finished>(phase))
            signIn = Flow::SignInState{Flow::SignInState::Finished{}};
        else if (const auto* failed = std::get_if<SignInSession::Phase::Failed>(&phase))
            signIn = Flow::SignInState{Flow::SignInState::Failed{failed->text}};
        else
            signIn = Flow::SignInState{Flow::SignInState::Waiting{session->wantsCode(), session->submitted()}};
    }
    std::optional<Flow::When> answered;
    if (const auto it = model.answeredAt().find(kind); it != model.answeredAt().end()) answered = it->second;
    // Comparing the optional with the kind is false when nothing is being installed.
    return providerFlow(
        kind, info, model.installing() == kind, signIn, model.testing().contains(kind), answered, now, pages);
}

}  // namespace quillmere::host
