/*
 * Checks how providerFlow turns the facts about one agent program into a status, step texts and a
 * primary action, and how relativeTime words the age of an answer. Most of it is a table: each
 * row's Inputs go through providerFlow with a fixed clock and fixed page hosts, and its Expected
 * is expanded into a whole Flow to compare with the result. Some rows set several conditions at
 * once to pin down which one wins. Tests that expect a time of day pin ICU's default locale and TZ
 * first, because both are process-wide and change the text.
 */
#include "host/providers/ProviderFlow.h"

#include "core/documents/tests/LocalTimeZones.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>

using namespace quillmere::host;
using namespace std::chrono_literals;

// The table's rows name only the inputs that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Flow = ProviderFlow;
using S = Flow::StepState;
using A = Flow::Action;
using O = Flow::Overall;
using SignIn = Flow::SignInState;

// The first host turns up in Claude's texts and the second in ChatGPT's, so the expected strings
// below must change together with these values.
const SignInPages pages{"login.claude.test", "auth.chatgpt.test"};
// A fixed moment handed in as the clock, so an age such as now - 30s gives the same text on every
// run.
const Flow::When now = Flow::When(std::chrono::seconds(1'800'000'000));

// The rows fill this by position, so reordering the fields silently changes what a row such as
// {info, false, std::nullopt, true} means; here the last value is testing.
struct Inputs {
    // No value means not checked yet (row 7), while an empty CLIInfo means checked and not found
    // (row 8).
    std::optional<CLIInfo> info;
    bool installing = false;
    std::optional<SignIn> signIn;
    bool testing = false;
    // No value leaves the texts without an age: row 12 then says "Claude answered." rather than
    // "Answered just now."
    std::optional<Flow::When> answeredAt;
};

// Holds just the parts that vary between rows; step ids and titles are the same for each row and
// are added in the loop.
struct Expected {
    O overall;
    std::string status;
    std::optional<std::string> detail;
    // Each pair is the state and then the detail text, the reverse of the order in which the loop
    // passes them to a step.
    std::pair<S, std::string> install, signIn, test;
    // No value means that the flow offers no action, as in the rows where work is under way
    // without the user.
    std::optional<A> primary;
};

// A program that is present but has neither succeeded nor given a reason for failing. Used without
// changes it lands in row 18, "Not working", so the other rows set flags on top of it.
CLIInfo found(std::optional<std::string> account = {}) {
    CLIInfo info;
    info.path = "/opt/claude";
    info.version = "2.0.0";
    info.account = std::move(account);
    return info;
}
// Takes the info by value and changes that copy, which lets a table row build its special case in
// a single expression.
template <class F> CLIInfo with(CLIInfo info, F&& change) {
    change(info);
    return info;
}

// The standard details of claude's steps.
const std::string installTodo = "Quillmere gets it from Anthropic and checks it. Nothing to install yourself.";
const std::string installActive = "Getting it from Anthropic and checking it.";
const std::string installDone = "Added and checked.";
// The host here has to equal the first entry of pages, since providerFlow builds the sentence from
// it.
const std::string signInTodo = "Opens login.claude.test in your browser.";
const std::string testStd = "Quillmere asks Claude for a one-word reply.";
// Stands alone as the detail in rows 8 and 16, and follows "Sign in with another account. " in row
// 13.
const std::string plan = "Needs Claude Pro, Max, Team or Enterprise.";

}  // namespace

// Rows that share a number are variations of one outcome, for example row 6 with and without a
// known account.
TEST(ProviderFlow, EveryRowOfTheDecisionTableWithItsTexts) {
    const auto ok = [](CLIInfo& i) { i.ok = true; };
    // Where conditions compete, the expected value shows the winner. Row 1 has a working result
    // and an open sign-in, yet installing decides; the first row 9 needs a sign-in, yet testing
    // decides; row 10 is ok, yet belowFloor decides; the second row 12 has ok and needsSignIn, and
    // ok decides. Reordering the checks in providerFlow would break these rows first.
    const std::vector<std::tuple<const char*, Inputs, Expected>> rows = {
        {"1 installing, over a working result and an open sign-in",
            {with(found("a@b.test"), ok), true, SignIn{SignIn::Waiting{}}},
            {O::working, "Getting Claude ready\u2026", "Your browser opens next so you can sign in.",
                {S::active, installActive}, {S::todo, signInTodo}, {S::todo, testStd}, std::nullopt}},
        {"2 sign-in failed", {found(), false, SignIn{SignIn::Failed{"Sign-in was cancelled."}}},
            {O::attention, "Sign-in didn\u2019t finish", "Sign-in was cancelled.", {S::done, installDone},
                {S::failed, "Sign-in was cancelled."}, {S::todo, testStd}, A::signIn}},
        {"3 code submitted", {found(), false, SignIn{SignIn::Waiting{true, true}}},
            {O::working, "Checking your sign-in\u2026", std::nullopt, {S::done, installDone},
                {S::active, "Checking the code."}, {S::todo, testStd}, std::nullopt}},
        {"4 code wanted", {found(), false, SignIn{SignIn::Waiting{true, false}}},
            {O::working, "Waiting for the code", std::nullopt, {S::done, installDone},
                {S::active, "After you sign in, the page shows a code. Paste it below."}, {S::todo, testStd},
                std::nullopt}},
        {"5 waiting in the browser", {found(), false, SignIn{SignIn::Waiting{false, false}}},
            {O::working, "Waiting for you to sign in",
                "Finish signing in on login.claude.test in your browser. This updates by itself.",
                {S::done, installDone}, {S::active, "Waiting for login.claude.test in your browser."},
                {S::todo, testStd}, std::nullopt}},
        {"6 sign-in finished", {found("a@b.test"), false, SignIn{SignIn::Finished{}}},
            {O::working, "Checking that Claude answers\u2026", std::nullopt, {S::done, installDone},
                {S::done, "Signed in as a@b.test."}, {S::active, testStd}, std::nullopt}},
        {"6 finished before the first check", {std::nullopt, false, SignIn{SignIn::Finished{}}},
            {O::working, "Checking that Claude answers\u2026", std::nullopt, {S::done, installDone},
                {S::done, "Signed in."}, {S::active, testStd}, std::nullopt}},
        {"7 not checked yet", {},
            {O::checking, "Checking\u2026", std::nullopt, {S::todo, installTodo}, {S::todo, signInTodo},
                {S::todo, testStd}, std::nullopt}},
        {"8 not found", {CLIInfo{}},
            {O::notSetUp, "Not set up", plan, {S::todo, installTodo}, {S::todo, signInTodo}, {S::todo, testStd},
                A::install}},
        {"9 testing while it needs a sign-in",
            {with(found(), [](CLIInfo& i) { i.needsSignIn = true; }), false, std::nullopt, true},
            {O::working, "Asking Claude to reply\u2026", std::nullopt, {S::done, installDone}, {S::todo, signInTodo},
                {S::active, testStd}, std::nullopt}},
        {"9 testing", {with(found("a@b.test"), ok), false, std::nullopt, true},
            {O::working, "Asking Claude to reply\u2026", std::nullopt, {S::done, installDone},
                {S::done, "Signed in as a@b.test."}, {S::active, testStd}, std::nullopt}},
        {"10 below the floor, even when ok", {with(found(), [](CLIInfo& i) { i.belowFloor = i.ok = true; })},
            {O::working, "Updating to the latest version", "Quillmere updates it by itself, then checks it again.",
                {S::active, installActive}, {S::done, "Signed in."}, {S::todo, testStd}, A::retry}},
        {"11 working but silent", {with(found("a@b.test"), [](CLIInfo& i) { i.ok = i.unreachable = true; })},
            {O::connected, "Connected as a@b.test",
                "Didn\u2019t answer just now. Tasks keep using it, and Quillmere checks again by itself.",
                {S::done, installDone}, {S::done, "Signed in as a@b.test."}, {S::failed, testStd}, A::test}},
        {"12 working, never answered", {with(found(), ok)},
            {O::connected, "Connected", std::nullopt, {S::done, installDone}, {S::done, "Signed in."},
                {S::done, "Claude answered."}, std::nullopt}},
        {"12 ok wins over needsSignIn",
            {with(found(), [](CLIInfo& i) { i.ok = i.needsSignIn = true; }), false, std::nullopt, false, now - 30s},
            {O::connected, "Connected", "Answered just now.", {S::done, installDone}, {S::done, "Signed in."},
                {S::done, "Answered just now."}, std::nullopt}},
        {"13 plan missing", {with(found("a@b.test"), [](CLIInfo& i) { i.unreachable = i.planMissing = true; })},
            {O::attention, "This account\u2019s plan doesn\u2019t include it", "Sign in with another account. " + plan,
                {S::done, installDone}, {S::failed, "This account\u2019s plan doesn\u2019t include it."},
                {S::todo, testStd}, A::switchAccount}},
        {"14 usage limit", {with(found(), [](CLIInfo& i) { i.unreachable = i.limited = true; })},
            {O::attention, "Usage limit reached",
                "Claude works again when your plan\u2019s limit resets. Quillmere checks again by itself.",
                {S::done, installDone}, {S::done, "Signed in."}, {S::failed, "Waiting for the limit to reset."},
                A::retry}},
        {"15 expired sign-in", {with(found("a@b.test"), [](CLIInfo& i) { i.needsSignIn = true; })},
            {O::attention, "Sign in again", "The sign-in for a@b.test has expired.", {S::done, installDone},
                {S::failed, "The sign-in for a@b.test has expired."}, {S::todo, testStd}, A::signIn}},
        {"16 ready to sign in", {with(found(), [](CLIInfo& i) { i.needsSignIn = true; })},
            {O::notSetUp, "Ready to sign in", plan, {S::done, installDone}, {S::todo, signInTodo}, {S::todo, testStd},
                A::signIn}},
        {"17 not answering", {with(found(), [](CLIInfo& i) { i.unreachable = true; })},
            {O::attention, "Not answering", "Usually the network or a busy service. Quillmere checks again by itself.",
                {S::done, installDone}, {S::done, "Signed in."}, {S::failed, "No answer yet."}, A::retry}},
        {"18 with a problem", {with(found(), [](CLIInfo& i) { i.problem = "Claude broke."; })},
            {O::attention, "Not working", "Claude broke.", {S::done, installDone}, {S::done, "Signed in."},
                {S::failed, testStd}, A::retry}},
        {"18 without one", {found()},
            {O::attention, "Not working", "Claude didn\u2019t answer.", {S::done, installDone}, {S::done, "Signed in."},
                {S::failed, testStd}, A::retry}},
    };
    for (const auto& [name, in, out] : rows) {
        const Flow flow =
            providerFlow(CLIKind::claude, in.info, in.installing, in.signIn, in.testing, in.answeredAt, now, pages);
        // A step takes its title, then its detail, then its state, hence second before first.
        const Flow expected{CLIKind::claude, out.overall, out.status, out.detail,
            {{Flow::StepID::install, "Add Claude to this computer", out.install.second, out.install.first},
                {Flow::StepID::signIn, "Sign in with your Claude account", out.signIn.second, out.signIn.first},
                {Flow::StepID::test, "Check that Claude answers", out.test.second, out.test.first}},
            out.primary};
        // The comparison of the whole value is the real check; the ones after it repeat the texts
        // so that a failure shows the two differing strings.
        EXPECT_EQ(flow, expected) << name;
        EXPECT_EQ(flow.status, expected.status) << name;
        EXPECT_EQ(flow.detail, expected.detail) << name;
        // The second bound keeps a flow with too few steps from being read past its end; the
        // comparison above already reports that case.
        for (std::size_t i = 0; i < 3 && i < flow.steps.size(); ++i)
            EXPECT_EQ(flow.steps[i].detail, expected.steps[i].detail) << name << " step " << i;
    }
}

TEST(ProviderFlow, ProviderWordsDifferByKind) {
    // A path alone is enough to count as installed: the first step reads "Added and checked."
    // without a version or an account.
    CLIInfo codex;
    codex.path = "/opt/codex";
    const auto flow = providerFlow(CLIKind::codex, codex, false, SignIn{SignIn::Waiting{}}, false, {}, now, pages);
    EXPECT_EQ(flow.detail,
        std::optional<std::string>("Finish signing in on auth.chatgpt.test in your browser. This updates by itself."));
    EXPECT_EQ(flow.steps[0].title, "Add ChatGPT to this computer");
    EXPECT_EQ(flow.steps[0].detail, "Added and checked.");
    // The same info without a sign-in falls through to the last outcome, and as no problem text is
    // set, the fallback sentence is used with the name ChatGPT.
    const auto broken = providerFlow(CLIKind::codex, codex, false, std::nullopt, false, {}, now, pages);
    EXPECT_EQ(broken.detail, std::optional<std::string>("ChatGPT didn\u2019t answer."));
    // An empty CLIInfo is the not-found outcome. Its texts use three names for one kind: Google
    // for the download and the sign-in page, and Gemini for the test.
    const auto fresh = providerFlow(CLIKind::antigravity, CLIInfo{}, false, std::nullopt, false, {}, now, pages);
    EXPECT_EQ(
        fresh.detail, std::optional<std::string>("Any Google account works. Google AI Pro or Ultra gives more use."));
    EXPECT_EQ(fresh.steps[0].detail, "Quillmere gets it from Google and checks it. Nothing to install yourself.");
    EXPECT_EQ(fresh.steps[1].detail, "Opens Google\u2019s sign-in page in your browser.");
    EXPECT_EQ(fresh.steps[2].detail, "Quillmere asks Gemini for a one-word reply.");
    // Installing decides even though nothing has been checked yet. The detail names OpenAI as the
    // source, while the step title says ChatGPT.
    const auto installing = providerFlow(CLIKind::codex, std::nullopt, true, std::nullopt, false, {}, now, pages);
    EXPECT_EQ(installing.steps[0].detail, "Getting it from OpenAI and checking it.");
    // Needing a sign-in with no account known means ready to sign in, not expired, so the detail
    // is the plan sentence as in row 16.
    CLIInfo plain;
    plain.path = "/opt/codex";
    plain.needsSignIn = true;
    EXPECT_EQ(providerFlow(CLIKind::codex, plain, false, std::nullopt, false, {}, now, pages).detail,
        std::optional<std::string>("Uses your ChatGPT plan. Plus or Pro gives more use."));
    EXPECT_EQ(toString(Flow::StepID::signIn), "signIn");
    // The lookup is case-sensitive, and an unknown name gives no value instead of a default step.
    EXPECT_EQ(stepIDFromString("test"), Flow::StepID::test);
    EXPECT_EQ(stepIDFromString("Test"), std::nullopt);
}

namespace {

// Pins ICU's locale and the device's zone (TZ) for one test and puts them back after it.
class PinnedZone {
public:
    // The old locale is copied in the initialiser list, before the body replaces the default.
    // Guards may be nested: they end in reverse order, so each one puts back what it found.
    PinnedZone(const char* locale, const char* zone) : locale_(icu::Locale::getDefault()), zone_(std::string(zone)) {
        // ICU functions do nothing when they are handed a status that already holds an error, so
        // it has to start at zero.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
    }
    ~PinnedZone() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
    }

private:
    // A copy rather than a reference, because the default it was taken from is replaced while the
    // guard lives.
    icu::Locale locale_;
    quillmere::core::testsupport::PinnedTZ zone_;
};

}  // namespace

// The time of day is the C library's local reading under every TZ, POSIX rules and TZ unset included.
TEST(ProviderFlow, TheTimeOfDayIsTheCLibrarysLocalTimeUnderEveryTZ) {
    // The expected text is in English, so the locale is fixed here; the UTC zone is only a
    // starting point that the loop overrides for each zone.
    PinnedZone english("en_US", "UTC");
    for (const auto& zone : quillmere::core::testsupport::localTimeZones()) {
        // Lives for one pass of the loop, so a zone is released before the next one is pinned.
        quillmere::core::testsupport::PinnedTZ pinned(zone);
        for (const std::int64_t ms : quillmere::core::testsupport::localTimeInstants()) {
            const Flow::When at{std::chrono::milliseconds(ms)};
            // A clock two hours later makes the age 7200 s, past the hour, so the answer is a time
            // of day and not a count of minutes.
            EXPECT_EQ(relativeTime(at, at + 2h), "at " + quillmere::core::testsupport::libcEnglishShortTime(ms))
                << quillmere::core::testsupport::zoneName(zone) << " at " << ms;
        }
    }
}

TEST(ProviderFlow, RelativeTimeIsShortAndNamesTheTimeOfDayAfterAnHour) {
    PinnedZone pin("en_US", "UTC");
    // Ages are cut down to whole minutes, never rounded: 59 s is still "just now", 119 s is 1
    // minute and 3599 s is 59 minutes. A negative age also counts as "just now".
    EXPECT_EQ(relativeTime(now - 59s, now), "just now");
    EXPECT_EQ(relativeTime(now + 600s, now), "just now") << "a time still to come";
    EXPECT_EQ(relativeTime(now - 60s, now), "1 min ago");
    EXPECT_EQ(relativeTime(now - 119s, now), "1 min ago");
    EXPECT_EQ(relativeTime(now - 45min, now), "45 min ago");
    EXPECT_EQ(relativeTime(now - 3599s, now), "59 min ago");
    // 1'800'000'000 s is 2027-01-15 08:00:00 UTC; two hours before is 06:00 UTC.
    const std::vector<std::pair<const char*, std::string>> zones = {
        {"UTC", "at 6:00\u202FAM"},
        {"America/New_York", "at 1:00\u202FAM"},
        {"Asia/Kolkata", "at 11:30\u202FAM"},
        {"Pacific/Auckland", "at 7:00\u202FPM"},
    };
    // From 06:00 UTC in January, New York is 5 hours behind (1:00), Kolkata 5:30 ahead (11:30) and
    // Auckland 13 ahead in its summer time (19:00, so 7:00 PM). The character before AM and PM is
    // a narrow no-break space, U+202F, and an ordinary space would not match.
    for (const auto& [zone, text] : zones) {
        PinnedZone inner("en_US", zone);
        EXPECT_EQ(relativeTime(now - 7200s, now), text) << zone;
    }
    // Berlin is one hour ahead of UTC in January, and German uses the 24-hour clock, so no AM or
    // PM follows. This guard stays in force until the function ends.
    PinnedZone german("de_DE", "Europe/Berlin");
    EXPECT_EQ(relativeTime(now - 7200s, now), "at 07:00");

    CLIInfo info;
    info.path = "/opt/claude";
    info.ok = true;
    // Needed because the German guard is still alive; without this one the texts below would read
    // "at 07:00".
    PinnedZone utc("en_US", "UTC");
    // relativeTime's words are wrapped as "Answered ... ." and appear both as the flow's detail
    // and in the test step: two hours before 08:00 UTC gives 6:00 AM.
    const auto flow = providerFlow(CLIKind::claude, info, false, std::nullopt, false, now - 2h, now, pages);
    EXPECT_EQ(flow.detail, std::optional<std::string>("Answered at 6:00\u202FAM."));
    EXPECT_EQ(flow.steps[2].detail, "Answered at 6:00\u202FAM.");
    EXPECT_EQ(providerFlow(CLIKind::claude, info, false, std::nullopt, false, now - 45min, now, pages).detail,
        std::optional<std::string>("Answered 45 min ago."));
}
