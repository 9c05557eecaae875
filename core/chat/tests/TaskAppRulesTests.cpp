/*
 * Exercises the rules that limit what an app inside a task may do: message the agent, act right
 * after a touch, enter full screen, keep its rights after its source changed, and open links. The
 * three gates carry state between calls, such as sent, keyboardOurs and lastEnter, so the tests
 * call them in sequence and inspect that state as well as the answer. Time comes in as a plain
 * number of seconds, which lets a test step exactly onto a limit without waiting. The source and
 * link rules are static functions, covered by tables of inputs and expected answers.
 */
#include "core/chat/TaskAppRules.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "crypto/Utf8.h"

namespace quillmere::core {
namespace {

using Send = AppAgentSendGate::Send;
using Refuse = AppAgentSendGate::Refuse;

// Both helpers return the Verdict variant, so EXPECT_EQ compares which alternative was chosen as
// well as its text.
AppAgentSendGate::Verdict refuse(std::string_view message) { return Refuse{std::string(message)}; }
AppAgentSendGate::Verdict send(std::string text) { return Send{std::move(text)}; }

TEST(AppAgentSendGate, RefusesHostileTextsBeforeAnyRateCheck) {
    const std::string huge(1 << 20, 'x');
    // The explicit length 3 keeps the bytes after the NUL; a string built from the bare literal
    // would end at "a".
    const std::pair<std::string, std::string> guests[] = {{"plain", "hi"}, {"blank", "   "},
        {"ill-formed", "\xC3\x28\xFF"}, {"huge", huge}, {"NUL", std::string("a\0b", 3)}};
    // The second argument marks a guest and decides before the text is examined: the blank text
    // gets guestError, not emptyError. The empty sent list shows that a guest's attempt uses up
    // none of the send allowance.
    for (const auto& [name, text] : guests) {
        AppAgentSendGate gate;
        EXPECT_EQ(gate.check(text, true, 100), refuse(AppAgentSendGate::guestError)) << name;
        EXPECT_TRUE(gate.sent.empty()) << name;
    }
    // The last entry holds white space outside ASCII, so a trim that knows only ASCII blanks would
    // let it through as a message.
    const std::string blanks[] = {"", " ", "\n\t\r", "\xE2\x80\xA8\xC2\xA0\xE3\x80\x80"};
    for (const auto& text : blanks) {
        AppAgentSendGate gate;
        gate.sent = {99};  // a send one second ago: the empty refusal comes first
        EXPECT_EQ(gate.check(text, false, 100), refuse(AppAgentSendGate::emptyError));
        EXPECT_EQ(gate.sent, std::vector<double>{99});
    }
}

TEST(AppAgentSendGate, SendsTheFirst4000CharactersOfTheTrimmedText) {
    AppAgentSendGate gate;
    const std::string body(5000, 'a');
    // Trimming comes before cutting. Cutting first would spend 3 of the 4000 characters on the
    // leading blanks and leave 3997 letters.
    EXPECT_EQ(gate.check("  \n" + body + " \n", false, 0), send(std::string(4000, 'a')));
    // Characters are user-perceived: an accented letter of two code points counts once.
    std::string accented;
    // Each letter takes 3 bytes, so 4001 of them make 12003 bytes and the cut must fall at 12000.
    // Counting code points would stop after 2000 letters, and counting bytes could split one in
    // the middle.
    for (int i = 0; i < 4001; ++i) accented += "e\xCC\x81";
    AppAgentSendGate second;
    const auto verdict = second.check(accented, false, 0);
    ASSERT_TRUE(std::holds_alternative<Send>(verdict));
    EXPECT_EQ(std::get<Send>(verdict).text, accented.substr(0, 4000 * 3));
}

// For the owner, bad bytes are replaced instead of refused. In the first case the blanks are
// trimmed, the two broken bytes each become a replacement character and the valid "(" between them
// survives. The surrogate's three bytes become three replacements, while a NUL is valid UTF-8 and
// passes unchanged.
TEST(AppAgentSendGate, HostileTextsFromTheOwnerGoOutAsWellFormedText) {
    const struct {
        const char* name;
        std::string text;
        std::string sent;
    } cases[] = {
        {"ill-formed bytes", " \xC3\x28\xFF ", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"a NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a lone surrogate", "\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        AppAgentSendGate gate;
        const auto verdict = gate.check(c.text, false, 0);
        ASSERT_TRUE(std::holds_alternative<Send>(verdict)) << c.name;
        EXPECT_TRUE(crypto::isValidUtf8(std::get<Send>(verdict).text)) << c.name;
        EXPECT_EQ(std::get<Send>(verdict).text, c.sent) << c.name;
    }
}

// Two limits work on the same list of send times. The gap limit is inclusive: 2.9 seconds after
// the last send is refused, exactly 3 is accepted.
TEST(AppAgentSendGate, KeepsThreeSecondsBetweenSendsAndTenAMinute) {
    AppAgentSendGate gate;
    EXPECT_EQ(gate.check("one", false, 100), send("one"));
    EXPECT_EQ(gate.check("two", false, 102.9), refuse(AppAgentSendGate::tooSoonError));
    EXPECT_EQ(gate.sent, std::vector<double>{100});  // a refused send is not recorded
    EXPECT_EQ(gate.check("two", false, 103.0), send("two"));

    AppAgentSendGate burst;
    // Sends at 0, 3, ... 27 keep the three-second gap exactly, so the refusal at 30 can come only
    // from the limit of ten a minute.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(burst.check("m", false, 3.0 * i), send("m")) << i;
    EXPECT_EQ(burst.check("m", false, 30), refuse(AppAgentSendGate::tooManyError));
    EXPECT_EQ(burst.check("m", false, 59.99), refuse(AppAgentSendGate::tooManyError));
    EXPECT_EQ(burst.sent.size(), 10u);
    // At 60 the first send is a minute old and no longer counts.
    EXPECT_EQ(burst.check("m", false, 60), send("m"));
    // The send at 0 was dropped and the one at 60 added, so the size stays 10 and the oldest entry
    // is now 3.
    EXPECT_EQ(burst.sent.size(), 10u);
    EXPECT_EQ(burst.sent.front(), 3.0);
}

// Old entries leave the list before the limits are checked, and a refusal does not put them back.
// At 101 the sends at 0 and 1 are over a minute old or more and go, while the one at 100 stays and
// causes the refusal.
TEST(AppAgentSendGate, PruningStaysWhenTheSendIsRefused) {
    AppAgentSendGate gate;
    gate.sent = {0, 1, 100};
    EXPECT_EQ(gate.check("x", false, 101), refuse(AppAgentSendGate::tooSoonError));
    EXPECT_EQ(gate.sent, std::vector<double>{100});
}

// The window runs from the touch itself up to, but not including, 2 seconds later. Negative, NaN
// and infinite ages must fail too; every comparison with NaN is false, so a test written as "not
// too old" would let it pass.
TEST(AppGestureGate, AllowsOnlyRightAfterTheUsersOwnTouch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::optional<double> touch;
        double at;
        bool allowed;
    } cases[] = {
        {"no touch", std::nullopt, 1, false},
        {"at the touch", 10, 10, true},
        {"1.99 s after", 10, 11.99, true},
        {"2.0 s after", 10, 12.0, false},
        {"a touch in the future", 10, 9.99, false},
        {"NaN now", 10, nan, false},
        {"NaN touch", nan, 10, false},
        {"infinite now", 10, INFINITY, false},
    };
    // pressed and touched must open the same window, so each case runs through both on separate
    // gates.
    for (const auto& c : cases) {
        AppGestureGate gate;
        if (c.touch) gate.pressed(*c.touch);
        EXPECT_EQ(gate.allows(c.at), c.allowed) << c.name;
        AppGestureGate tapped;
        if (c.touch) tapped.touched(*c.touch);
        EXPECT_EQ(tapped.allows(c.at), c.allowed) << c.name;
    }
}

// A keyboard counts as the user's when it appears less than 1.5 seconds after a touch, and not
// before it. With the touch at 10, one shown at 11.4 qualifies and one at 11.5 does not.
TEST(AppGestureGate, AKeyboardTheUserRaisedKeepsSendsAllowedUntilHidden) {
    const struct {
        const char* name;
        std::optional<double> touch;
        double shown;
        bool ours;
    } cases[] = {
        {"1.4 s after", 10, 11.4, true},
        {"1.5 s after", 10, 11.5, false},
        {"before the touch", 10, 9.5, false},
        {"no touch", std::nullopt, 11, false},
        {"NaN", 10, std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        AppGestureGate gate;
        if (c.touch) gate.pressed(*c.touch);
        gate.keyboardShown(c.shown);
        EXPECT_EQ(gate.keyboardOurs, c.ours) << c.name;
        // 500 lies far outside the two-second touch window, so only the keyboard flag can allow
        // it. Hiding the keyboard must then take that permission away again.
        EXPECT_EQ(gate.allows(500), c.ours) << c.name;
        gate.keyboardHidden();
        EXPECT_FALSE(gate.allows(500)) << c.name;
    }
}

// The first argument is true for entering and false for leaving. Only accepted entries are
// measured against each other, and a gap of exactly one second, from 10 to 11, is enough.
TEST(AppFullscreenGate, EntersAtMostOnceASecondAndAlwaysLeaves) {
    AppFullscreenGate gate;
    EXPECT_TRUE(gate.allow(true, 10));
    EXPECT_FALSE(gate.allow(true, 10.5));
    EXPECT_EQ(gate.lastEnter, std::optional<double>(10));  // a refused entry does not move it
    EXPECT_FALSE(gate.allow(true, 10.99));
    // Leaving is allowed 0.6 seconds after the entry and must not move lastEnter. If it did, the
    // entry at 11 would be only 0.4 seconds later and be refused.
    EXPECT_TRUE(gate.allow(false, 10.6));
    EXPECT_EQ(gate.lastEnter, std::optional<double>(10));
    EXPECT_TRUE(gate.allow(true, 11));
    EXPECT_EQ(gate.lastEnter, std::optional<double>(11));
}

// The letter case is part of the contract, because trusted compares the hash text as it stands and
// refuses the upper-case form.
TEST(AppSourceTrust, HashIsLowerHexSHA256) {
    EXPECT_EQ(AppSourceTrust::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(AppSourceTrust::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(AppSourceTrust, OnALinkSharedTaskOnlyTheRecordedSourceIsTrusted) {
    using Sources = std::map<std::string, std::string, std::less<>>;
    const std::string h = AppSourceTrust::hash("<html>app</html>");
    const std::string h63 = h.substr(0, 63);
    const std::string upper = [&] {
        std::string u = h;
        // std::toupper is undefined for negative values other than EOF, hence the cast through
        // unsigned char.
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    const struct {
        const char* name;
        std::optional<Sources> sources;
        std::string id;
        std::optional<std::string> running;
        bool guest, work, shared, want;
    } cases[] = {
        {"guest on a work board", Sources{{"app", h}}, "app", h, true, true, false, false},
        {"guest, not shared", Sources{{"app", h}}, "app", h, true, false, false, false},
        {"work board, any hashes", std::nullopt, "app", std::nullopt, false, true, true, true},
        {"not shared", std::nullopt, "app", "junk", false, false, false, true},
        {"shared, recorded and equal", Sources{{"app", h}}, "app", h, false, false, true, true},
        {"shared, 63 characters equal", Sources{{"app", h63}}, "app", h63, false, false, true, false},
        {"shared, 65 characters equal", Sources{{"app", h + "0"}}, "app", h + "0", false, false, true, false},
        {"shared, empty equal", Sources{{"app", ""}}, "app", "", false, false, true, false},
        {"shared, upper case", Sources{{"app", h}}, "app", upper, false, false, true, false},
        {"shared, another app's hash", Sources{{"other", h}}, "app", h, false, false, true, false},
        {"shared, no sources", std::nullopt, "app", h, false, false, true, false},
        {"shared, nothing running", Sources{{"app", h}}, "app", std::nullopt, false, false, true, false},
        {"shared, changed source", Sources{{"app", h}}, "app", AppSourceTrust::hash("evil"), false, false, true, false},
    };
    // Guests are refused first, whatever the hashes say. For others, a work board or an unshared
    // task passes without any look at the hashes. On a shared task the recorded entry for this
    // very id must equal the running hash and be 64 characters long, which is why equal texts of
    // 63, 65 or 0 characters still fail.
    for (const auto& c : cases) {
        EXPECT_EQ(AppSourceTrust::trusted(c.sources, c.id, c.running, c.guest, c.work, c.shared), c.want) << c.name;
    }
    // Both messages are pinned word for word, so a change of wording has to be made here as well.
    EXPECT_EQ(AppSourceTrust::agentError,
        "This app was changed on the share link, so it can't message the agent until the agent writes it again");
    EXPECT_EQ(AppSourceTrust::uploadError,
        "This app was changed on the share link, so it can't upload files until the agent writes it again");
}

TEST(AppSourceTrust, RedactEmptiesEveryAttachmentURL) {
    // An object in the list ends up with an empty url even if it had none, as the entry named "b"
    // shows. Entries that are not objects keep their place and value.
    const JSONValue summary = JSONObject{{"title", "t"},
        {"attachments",
            JSONArray{JSONObject{{"url", "https://secret"}, {"name", "a"}}, JSONObject{{"name", "b"}}, "loose", 3}}};
    const JSONValue want = JSONObject{{"title", "t"},
        {"attachments",
            JSONArray{JSONObject{{"url", ""}, {"name", "a"}}, JSONObject{{"name", "b"}, {"url", ""}}, "loose", 3}}};
    EXPECT_EQ(AppSourceTrust::redact(summary), want);
    // Redaction needs an object whose "attachments" is a list; any other shape comes back as it
    // was, including a url that sits elsewhere.
    const JSONValue unchanged[] = {JSONObject{{"title", "t"}}, JSONObject{{"attachments", "x"}},
        JSONObject{{"attachments", JSONObject{{"url", "u"}}}}, JSONArray{JSONObject{{"url", "u"}}}, "text"};
    for (const auto& value : unchanged) EXPECT_EQ(AppSourceTrust::redact(value), value);
}

// Schemes match in any letter case, and an address needs one: relative, rooted and "//" forms are
// refused. A leading blank is not trimmed away but makes the address fail.
TEST(CanvasLinkPolicy, AppsOpenWebLinksAndDocumentsWebAndMailLinks) {
    const struct {
        const char* text;
        bool document, app;
    } cases[] = {
        {"https://example.com/a?b#c", true, true},
        {"HTTP://example.com", true, true},
        {"mailto:a@b", true, false},
        {"MailTo:a@b", true, false},
        {"JAVASCRIPT:x", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,<script>", false, false},
        {"file:///etc/passwd", false, false},
        {"quillmere://task/1", false, false},
        {"relative/path", false, false},
        {"/abs/path", false, false},
        {"//example.com/x", false, false},
        {" https://example.com", false, false},
        {"https://exa mple.com", false, false},
        {"http://%zz", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const auto url = CanvasLinkPolicy::documentURL(c.text);
        EXPECT_EQ(url.has_value(), c.document) << c.text;
        if (url) {
            EXPECT_EQ(url->text, c.text);
            EXPECT_EQ(CanvasLinkPolicy::appMayOpen(*url), c.app) << c.text;
        }
        // Some refused texts may still parse as addresses, so the two policy methods must reject
        // them by themselves, without relying on documentURL having filtered first.
        if (const auto parsed = WebAddress::parse(c.text)) {
            EXPECT_EQ(CanvasLinkPolicy::documentMayOpen(*parsed), c.document) << c.text;
            EXPECT_EQ(CanvasLinkPolicy::appMayOpen(*parsed), c.app) << c.text;
        }
    }
}

}  // namespace
}  // namespace quillmere::core
