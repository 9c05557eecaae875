/*
 * Checks the shared record's text format and the rules that decide what a device does with it. The
 * record tests turn records into JSON and back, and feed parse text that it must accept or refuse
 * at its limits. The roaming tests call the decision functions directly with a local copy, a
 * stored record and a fixed time, and compare the returned step or record by value. Small builders
 * make both inputs and expected results, with matching defaults, so a case states little more than
 * what differs.
 */
#include "core/orvo/OrvoGoogle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace quillmere::core;
using namespace quillmere::core::OrvoGoogleRoaming;
using Connected = OrvoGoogleRecord::Connected;
using Ended = OrvoGoogleRecord::Ended;
using Why = Ended::Why;

namespace {

const std::string kClient = "abc-123.apps.googleusercontent.com";
// The device's client differs from the one in copies and records, so an expected record shows
// which of the two was used.
const std::string kOther = "other-9.apps.googleusercontent.com";

// The default token is the same as in holding(), so a copy and a record count as the same
// connection unless a case passes another token.
Connected live(std::int64_t rev, std::int64_t at, std::string refresh = "tok") {
    return Connected{"104227", "a@b.c", kClient, std::move(refresh), {"https://mail/scope"}, {"email"}, rev, at};
}
OrvoGoogleRecord shared(Connected c) { return OrvoGoogleRecord{std::move(c)}; }
OrvoGoogleRecord over(Why why, std::int64_t rev, std::int64_t at) {
    return OrvoGoogleRecord{Ended{"104227", why, rev, at}};
}

TEST(OrvoGoogleRecord, EndedExampleByteForByte) {
    const OrvoGoogleRecord r = over(Why::disconnected, 7, 1760000000000);
    EXPECT_EQ(r.json(), R"({"at":1760000000000,"rev":7,"state":"ended","sub":"104227","v":1,"why":"disconnected"})");
    EXPECT_EQ(OrvoGoogleRecord::parse(r.json(), "104227"), r);
    // The caller's subject has to match the one in the text; with nullopt, as below, the text's
    // own subject is taken.
    EXPECT_FALSE(OrvoGoogleRecord::parse(r.json(), "104228"));
    EXPECT_EQ(OrvoGoogleRecord::parse(r.json(), std::nullopt), r);
}

TEST(OrvoGoogleRecord, ConnectedTextEscapesSlash) {
    const OrvoGoogleRecord r = shared(live(3, 5));
    // The writer puts a backslash before the slashes in the scope, and parse has to undo that to
    // give back an equal record.
    EXPECT_EQ(r.json(),
        R"({"at":5,"client":"abc-123.apps.googleusercontent.com","email":"a@b.c","refresh":"tok",)"
        R"("rev":3,"scopes":["https:\/\/mail\/scope"],"state":"connected","sub":"104227","tabs":["email"],"v":1})");
    EXPECT_EQ(OrvoGoogleRecord::parse(r.json(), "104227"), r);
}

TEST(OrvoGoogleRecord, ParseRefusals) {
    const std::string base =
        R"("at":5,"client":"abc-123.apps.googleusercontent.com","email":"","refresh":"t","rev":REV,"scopes":[],"state":"connected","sub":"s","tabs":TABS,"v":V)";
    // Fills the placeholders in the template. The version placeholder is the last V in the text,
    // hence rfind. extra goes in straight after the opening brace, so it must bring its own
    // trailing comma.
    auto text = [&](std::string rev, std::string tabs, std::string v, std::string extra = "") {
        std::string s = base;
        s.replace(s.find("REV"), 3, rev);
        s.replace(s.find("TABS"), 4, tabs);
        s.replace(s.find("V)") == std::string::npos ? s.rfind('V') : s.rfind('V'), 1, v);
        return "{" + extra + s + "}";
    };
    // 549755813887 is the highest rev accepted here; the first refused text below is one higher.
    EXPECT_TRUE(OrvoGoogleRecord::parse(text("549755813887", R"(["calendar"])", "1"), std::nullopt));
    EXPECT_TRUE(OrvoGoogleRecord::parse(text("7", R"(["email","calendar"])", "1.0"), std::nullopt));
    // Each text breaks a rule: a rev out of range or not a whole number, a wrong or missing
    // version, tabs that are empty, repeated or unknown, an extra key, an unknown why or state, a
    // zero or oversized time, an empty subject, or no object at all.
    const std::string refused[] = {
        text("549755813888", R"(["email"])", "1"),
        text("0", R"(["email"])", "1"),
        text("1.5", R"(["email"])", "1"),
        text("true", R"(["email"])", "1"),
        text("7", R"(["email"])", "2"),
        text("7", R"(["email"])", "true"),
        text("7", R"(["email","email"])", "1"),
        text("7", R"([])", "1"),
        text("7", R"(["email","calendar","email"])", "1"),
        text("7", R"(["chat"])", "1"),
        text("7", R"(["email"])", "1", R"("note":1,)"),
        R"({"at":1,"rev":7,"state":"ended","sub":"s","why":"disconnected"})",
        R"({"at":1,"rev":7,"state":"ended","sub":"s","v":1,"why":"gone"})",
        R"({"at":0,"rev":7,"state":"ended","sub":"s","v":1,"why":"revoked"})",
        R"({"at":1,"rev":7,"state":"ended","sub":"","v":1,"why":"revoked"})",
        R"({"at":1,"rev":7,"state":"paused","sub":"s","v":1,"why":"revoked"})",
        R"({"at":1,"rev":7,"state":"ended","sub":"s","v":1,"why":"revoked","x":1})",
        R"({"at":9007199254740992,"rev":7,"state":"ended","sub":"s","v":1,"why":"revoked"})",
        R"([1])",
        "not json",
    };
    for (const auto& t : refused) EXPECT_FALSE(OrvoGoogleRecord::parse(t, std::nullopt)) << t;
    // 2^53 - 1 is the last time accepted; 2^53, in the list above, is refused.
    EXPECT_TRUE(OrvoGoogleRecord::parse(
        R"({"at":9007199254740991,"rev":7,"state":"ended","sub":"s","v":1,"why":"revoked"})", std::nullopt));
}

TEST(OrvoGoogleRecord, FieldBounds) {
    auto parses = [](Connected c) {
        return OrvoGoogleRecord::parse(shared(std::move(c)).json(), std::nullopt).has_value();
    };
    Connected c = live(1, 1);
    EXPECT_TRUE(parses(c));
    auto with = [&](auto change) {
        Connected copy = c;
        change(copy);
        return parses(copy);
    };
    EXPECT_TRUE(with([](Connected& x) { x.sub = std::string(255, 's'); }));
    EXPECT_FALSE(with([](Connected& x) { x.sub = std::string(256, 's'); }));
    EXPECT_TRUE(with([](Connected& x) { x.sub = std::string(127, 's') + "\U0001F600"; }));   // 129 units
    // Length is counted in UTF-16 units, where this emoji takes two: 254 + 2 = 256 is over the
    // limit of 255, although the text has only 255 code points.
    EXPECT_FALSE(with([](Connected& x) { x.sub = std::string(254, 's') + "\U0001F600"; }));  // 256 units
    EXPECT_TRUE(with([](Connected& x) { x.email = std::string(320, 'e'); }));
    EXPECT_FALSE(with([](Connected& x) { x.email = std::string(321, 'e'); }));
    EXPECT_TRUE(with([](Connected& x) { x.refresh = std::string(2048, 'r'); }));
    EXPECT_FALSE(with([](Connected& x) { x.refresh = std::string(2049, 'r'); }));
    EXPECT_FALSE(with([](Connected& x) { x.refresh = ""; }));
    EXPECT_TRUE(with([](Connected& x) { x.client = std::string(100, 'a') + ".apps.googleusercontent.com"; }));
    // The limit of 100 characters is for the label before the domain, not for the whole client.
    EXPECT_FALSE(with([](Connected& x) { x.client = std::string(101, 'a') + ".apps.googleusercontent.com"; }));
    // From here on the label itself is at fault, being empty, in capitals or split by a dot, and
    // last comes a client with text after the domain.
    EXPECT_FALSE(with([](Connected& x) { x.client = ".apps.googleusercontent.com"; }));
    EXPECT_FALSE(with([](Connected& x) { x.client = "ABC.apps.googleusercontent.com"; }));
    EXPECT_FALSE(with([](Connected& x) { x.client = "a.b.apps.googleusercontent.com"; }));
    EXPECT_FALSE(with([](Connected& x) { x.client = "abc.apps.googleusercontent.com.evil"; }));
    EXPECT_TRUE(with([](Connected& x) { x.scopes = std::vector<std::string>(32, "s"); }));
    EXPECT_FALSE(with([](Connected& x) { x.scopes = std::vector<std::string>(33, "s"); }));
    // Besides the count of at most 32, each scope has its own limits: an empty one and one of 513
    // characters are refused.
    EXPECT_FALSE(with([](Connected& x) { x.scopes = {""}; }));
    EXPECT_FALSE(with([](Connected& x) { x.scopes = {std::string(513, 's')}; }));
    OrvoGoogleSettings other;
    // The domain comes from the settings, so the same text that parses under the defaults is
    // refused once another domain is set.
    other.clientDomain = "example.org";
    EXPECT_TRUE(OrvoGoogleRecord::parse(shared(live(1, 1)).json(), std::nullopt));
    EXPECT_FALSE(OrvoGoogleRecord::parse(shared(live(1, 1)).json(), std::nullopt, other));
}

TEST(OrvoGoogleRecord, RoundTripOverGeneratedRecords) {
    std::mt19937_64 random(20240601);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    const std::string alphabet = "abcXYZ019/\\\"\n\t\x01 \u00E9\U0001F600";
    // Returns between least and most bytes, both inclusive; each draw adds exactly one byte, so
    // the length never overshoots.
    auto word = [&](std::size_t least, std::size_t most) {
        std::string s;
        const auto n =
            static_cast<std::size_t>(pick(static_cast<std::int64_t>(least), static_cast<std::int64_t>(most)));
        while (s.size() < n) s += alphabet[static_cast<std::size_t>(pick(0, 10))];
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t rev = pick(1, OrvoGoogleRecord::readRev - 1);
        const std::int64_t at = pick(1, (std::int64_t{1} << 53) - 1);
        OrvoGoogleRecord r = over(i % 2 ? Why::revoked : Why::disconnected, rev, at);
        if (i % 3 == 0) {
            std::get<Ended>(r.state).sub = word(1, 40);
        } else {
            std::vector<std::string> scopes;
            for (std::int64_t k = pick(0, 32); k > 0; --k) scopes.push_back(word(1, 30));
            const std::vector<std::vector<std::string>> tabs{
                {"email"}, {"calendar"}, {"email", "calendar"}, {"calendar", "email"}};
            std::string client(static_cast<std::size_t>(pick(1, 100)), 'a');
            // Only an i % 3 of 1 or 2 gets here, so the label begins with 0 or with a hyphen, and
            // parse has to accept both.
            client[0] = "a0-"[i % 3];
            r = shared(Connected{word(1, 60), word(0, 60), client + ".apps.googleusercontent.com", word(1, 200), scopes,
                tabs[static_cast<std::size_t>(i % 4)], rev, at});
        }
        const auto back = OrvoGoogleRecord::parse(r.json(), r.sub());
        ASSERT_TRUE(back) << ::testing::PrintToString(r);
        ASSERT_EQ(*back, r);
    }
}

TEST(OrvoGoogleRecord, PrinterHidesTokens) {
    Copy copy;
    copy.refresh = "secret-refresh-token";
    copy.dead = "dead-token-value";
    const std::string printed = ::testing::PrintToString(copy) +
        ::testing::PrintToString(shared(live(1, 1, "another-secret"))) +
        ::testing::PrintToString(Step{Adopt{live(1, 1, "third-secret")}});
    EXPECT_EQ(printed.find("secret"), std::string::npos);
    EXPECT_EQ(printed.find("dead-token"), std::string::npos);
    // secret-refresh-token is 20 characters long; the printer shows a token's length in place of
    // its text.
    EXPECT_NE(printed.find("<20 bytes>"), std::string::npos);
}

// ---- reconcile, one row per rule and edge --------------------------------------------------------

Copy holding(std::optional<std::int64_t> rev, std::string refresh = "tok") {
    // made, at, left, dead and unshared stay at their defaults here; cases that depend on them set
    // them through with().
    Copy c;
    c.refresh = std::move(refresh);
    c.client = kClient;
    c.email = "a@b.c";
    c.scopes = {"https://mail/scope"};
    c.tabs = {"email"};
    c.rev = rev;
    return c;
}

Copy empty(std::optional<std::int64_t> rev) {
    Copy c;
    c.rev = rev;
    return c;
}

// Takes the copy by value, so samples such as fresh and legacy stay unchanged for the rows that
// reuse them.
template <class F> Copy with(Copy c, F&& change) {
    change(c);
    return c;
}

TEST(OrvoGoogleRoaming, ReconcileTable) {
    // The flag decides whether the device's own client may fill in for a copy that has none: with
    // false the missing-record row is Keep, with true the record is published under kOther.
    const Device device{kOther, false};
    const Device sharing{kOther, true};
    const std::int64_t now = 1'000'000'000'000;
    // A left mark ends a connected record while it is at most seven days old: exactly seven still
    // counts, eight leads to Adopt. A mark from before the record's time leads to Adopt as well.
    // The INT64_MIN row must come out as too old, even though now minus that value does not fit in
    // 64 bits.
    const std::int64_t day = 86'400'000;
    struct Row {
        const char* name;
        std::optional<Copy> local;
        Stored stored;
        Device device;
        Step step;
    };
    // Needs a copy with a token, since refresh is dereferenced. Rows give rev and time by hand:
    // the time is the copy's made or at if it has one, otherwise now.
    auto connectedFrom = [&](const Copy& c, std::int64_t rev, std::int64_t at, std::string client = kClient) {
        return Step{Write{shared(
            Connected{"104227", c.email.value_or(""), std::move(client), *c.refresh, c.scopes, c.tabs, rev, at})}};
    };
    // A connection made at time 500 and not yet published. Against a disconnected record at rev 9
    // it wins if that record is from 400, going out at rev 10, and loses if it is from 900, giving
    // Forget{9}. A revoked record from 900 does not beat it.
    const Copy fresh = with(holding(3), [](Copy& c) {
        c.unshared = true;
        c.made = 500;
    });
    // A token without a rev is published even over a disconnected record: if that one is at rev 5,
    // the token goes out at 6. The same token with rev 4 would be forgotten instead.
    const Copy legacy = holding(std::nullopt);
    const Copy madeNoRev = with(holding(std::nullopt), [](Copy& c) { c.made = 700; });
    // In the row names L is the copy's rev, R the record's rev and T the record's time; a leading
    // number groups rows by rule. A new connection goes out one above the higher of L and R, so 3
    // and 9 give 10. A record that is missing or lags behind is restored at the copy's own rev: L
    // 8 against R 6 gives 8, not 9.
    const Row rows[] = {
        {"1 unreadable", fresh, Unreadable{}, device, Keep{}},
        {"1 unreadable, nothing local", std::nullopt, Unreadable{}, device, Keep{}},
        {"2 missing, no copy", std::nullopt, Missing{}, device, Keep{}},
        {"3 missing, legacy token", legacy, Missing{}, device, connectedFrom(legacy, 1, now)},
        {"3 missing, fresh", fresh, Missing{}, device, connectedFrom(fresh, 4, 500)},
        {"3 missing, made", madeNoRev, Missing{}, device, connectedFrom(madeNoRev, 1, 700)},
        {"3 missing, no client", with(legacy, [](Copy& c) { c.client.reset(); }), Missing{}, device, Keep{}},
        {"3 missing, device client shared", with(legacy, [](Copy& c) { c.client.reset(); }), Missing{}, sharing,
         connectedFrom(legacy, 1, now, kOther)},
        {"3 missing, no tabs", with(legacy, [](Copy& c) { c.tabs.clear(); }), Missing{}, device, Keep{}},
        {"4 missing, no token, L 0", empty(std::nullopt), Missing{}, device, Keep{}},
        {"5 missing, publish token", with(holding(4), [](Copy& c) { c.at = 42; }), Missing{}, device,
         connectedFrom(holding(4), 4, 42)},
        {"5 missing, publish ended", with(empty(4), [](Copy& c) { c.left = 77; }), Missing{}, device,
         Write{over(Why::disconnected, 4, 77)}},
        {"5 missing, publish revoked", with(empty(4), [](Copy& c) { c.dead = "d"; c.at = 66; }), Missing{}, device,
         Write{over(Why::revoked, 4, 66)}},
        {"5 missing, rev past range", with(empty(OrvoGoogleRecord::maxRev), [](Copy& c) { c.left = 1; }), Missing{}, device, Keep{}},
        {"6 ended, fresh L >= R", fresh, over(Why::disconnected, 3, 900), device, connectedFrom(fresh, 4, 500)},
        {"6 ended, fresh, revoked", fresh, over(Why::revoked, 9, 900), device, connectedFrom(fresh, 10, 500)},
        {"6 ended, fresh, T < made", fresh, over(Why::disconnected, 9, 400), device, connectedFrom(fresh, 10, 500)},
        {"6 ended, fresh but older", fresh, over(Why::disconnected, 9, 900), device, Forget{9}},
        {"7 ended, publish", with(empty(8), [](Copy& c) { c.left = 5; }), over(Why::disconnected, 6, 900), device,
         Write{over(Why::disconnected, 8, 5)}},
        {"8 no copy, ended 5", std::nullopt, over(Why::disconnected, 5, 900), device, Mark{5}},
        {"8 no token L = R", empty(5), over(Why::disconnected, 5, 900), device, Keep{}},
        {"9 no client, L >= R", with(holding(5), [](Copy& c) { c.client.reset(); }), over(Why::disconnected, 5, 9), device, Keep{}},
        {"9 no client, revoked", with(holding(4), [](Copy& c) { c.client.reset(); }), over(Why::revoked, 5, 9), device, Mark{5}},
        {"9 no client, disconnected before made",
         with(holding(4), [](Copy& c) { c.client.reset(); c.made = 100; }), over(Why::disconnected, 5, 9), device, Mark{5}},
        {"9 no client, disconnected after made",
         with(holding(4), [](Copy& c) { c.client.reset(); c.made = 1; }), over(Why::disconnected, 5, 9), device, Forget{5}},
        {"10 legacy", legacy, over(Why::disconnected, 5, 9), device, connectedFrom(legacy, 6, now)},
        {"11 disconnected", holding(4), over(Why::disconnected, 5, 9), device, Forget{5}},
        {"11 disconnected at own rev", holding(5), over(Why::disconnected, 5, 9), device, Forget{5}},
        {"12 revoked, R != L", holding(4), over(Why::revoked, 5, 9), device, Forget{5}},
        {"13 revoked at own rev", with(holding(5), [](Copy& c) { c.at = 33; }), over(Why::revoked, 5, 9), device,
         connectedFrom(holding(5), 6, 33)},
        {"14 connected, fresh, T < made", fresh, shared(live(9, 400, "other")), device, connectedFrom(fresh, 10, 500)},
        {"14 connected, fresh, L >= R", fresh, shared(live(3, 900, "other")), device, connectedFrom(fresh, 4, 500)},
        {"15 connected, publish", holding(8), shared(live(6, 900, "other")), device, connectedFrom(holding(8), 8, now)},
        {"16 no copy", std::nullopt, shared(live(6, 900)), device, Adopt{live(6, 900)}},
        {"17 dead token is shared", with(empty(6), [](Copy& c) { c.dead = "tok"; }), shared(live(6, 900)), device,
         Write{over(Why::revoked, 7, now)}},
        {"18 left two days ago", with(empty(4), [&](Copy& c) { c.left = now - 2 * day; }), shared(live(4, now - 3 * day)),
         device, Write{over(Why::disconnected, 5, now - 2 * day)}},
        {"18 left exactly seven days ago", with(empty(4), [&](Copy& c) { c.left = now - 7 * day; }),
         shared(live(4, now - 8 * day)), device, Write{over(Why::disconnected, 5, now - 7 * day)}},
        {"19 left eight days ago", with(empty(4), [&](Copy& c) { c.left = now - 8 * day; }), shared(live(4, now - 9 * day)),
         device, Adopt{live(4, now - 9 * day)}},
        {"19 left before the shared record", with(empty(4), [&](Copy& c) { c.left = now - 2 * day; }),
         shared(live(4, now - day)), device, Adopt{live(4, now - day)}},
        {"19 left far in the past", with(empty(4), [&](Copy& c) { c.left = INT64_MIN; }), shared(live(4, 9)), device,
         Adopt{live(4, 9)}},
        {"20 no token, older", empty(3), shared(live(6, 9)), device, Adopt{live(6, 9)}},
        {"21 no token, same rev", empty(6), shared(live(6, 9)), device, Keep{}},
        {"21 no token, same rev, dead other", with(empty(6), [](Copy& c) { c.dead = "old"; }), shared(live(6, 9)), device,
         Adopt{live(6, 9)}},
        {"22 no client, older", with(holding(4), [](Copy& c) { c.client.reset(); }), shared(live(6, 9)), device, Mark{6}},
        {"22 no client, same", with(holding(6), [](Copy& c) { c.client.reset(); }), shared(live(6, 9)), device, Keep{}},
        {"23 older", holding(4), shared(live(6, 9, "new")), device, Adopt{live(6, 9, "new")}},
        {"24 same token", holding(6), shared(live(6, 9)), device, Keep{}},
        {"24 other token", holding(6), shared(live(6, 9, "new")), device, Adopt{live(6, 9, "new")}},
        {"rev near the integer maximum", with(holding(INT64_MAX), [](Copy& c) { c.unshared = true; }), Missing{}, device, Keep{}},
        {"rev at the last one", with(holding(OrvoGoogleRecord::maxRev - 1), [](Copy& c) { c.unshared = true; }),
         over(Why::revoked, 5, 9), device, Keep{}},
        {"rev one below the last", with(holding(OrvoGoogleRecord::maxRev - 2), [](Copy& c) { c.unshared = true; c.made = 1; }),
         over(Why::revoked, 5, 9), device,
         connectedFrom(holding(1), OrvoGoogleRecord::maxRev - 1, 1)},
        {"17 past the last rev", with(empty(OrvoGoogleRecord::readRev - 1), [](Copy& c) { c.dead = "tok"; }),
         shared(live(OrvoGoogleRecord::readRev - 1, 9)), device, Write{over(Why::revoked, OrvoGoogleRecord::readRev, now)}},
        {"negative local rev", with(holding(-5), [](Copy& c) { c.unshared = true; }), Missing{}, device, Keep{}},
    };
    // EXPECT lets the remaining rows run after a mismatch. Rows near the top of the range matter
    // most when changing the arithmetic: an unshared connection at maxRev - 2 goes out at maxRev -
    // 1, but from maxRev - 1 or INT64_MAX there is no next rev, so the answer is Keep.
    for (const auto& row : rows)
        EXPECT_EQ(reconcile("104227", row.local, row.stored, row.device, now), row.step) << row.name;
}

TEST(OrvoGoogleRoaming, ConnectedAndEnded) {
    const Device device{kOther, false};
    Copy c = with(holding(3), [](Copy& x) { x.made = 50; });
    // One above the higher rev: the copy has 3 and the record 9, so 10.
    EXPECT_EQ(connected("s", c, device, over(Why::disconnected, 9, 1), 99)->rev(), 10);
    // made is used rather than now; the copy in the next case has neither made nor at, so it gets
    // now, 99.
    EXPECT_EQ(std::get<Connected>(connected("s", c, device, Missing{}, 99)->state).at, 50);
    EXPECT_EQ(std::get<Connected>(connected("s", holding(1), device, Unreadable{}, 99)->state).at, 99);
    // The next rev would be maxRev, one past the last usable; INT64_MAX could not even be raised
    // by one without overflow.
    EXPECT_FALSE(connected("s", holding(OrvoGoogleRecord::maxRev - 1), device, Missing{}, 1));
    EXPECT_FALSE(connected("s", holding(INT64_MAX), device, Missing{}, 1));
    EXPECT_FALSE(connected("s", empty(1), device, Missing{}, 1));

    // Fixes the subject and the time, so a case shows only reason, record, refused token and seen
    // rev.
    const auto ended1 = [](Why why, const Stored& stored, std::optional<std::string> refused, std::int64_t seen) {
        return ended("s", why, stored, refused, seen, 1000);
    };
    EXPECT_EQ(ended1(Why::disconnected, over(Why::disconnected, 3, 1), std::nullopt, 5),
        (OrvoGoogleRecord{Ended{"s", Why::disconnected, 6, 1000}}));
    // The record has already ended at the rev the device has seen, so there is nothing to write;
    // above, seen 5 was ahead of 3 and gave 6.
    EXPECT_FALSE(ended1(Why::disconnected, over(Why::disconnected, 5, 1), std::nullopt, 5));
    EXPECT_FALSE(ended1(Why::revoked, over(Why::disconnected, 3, 1), "tok", 5));
    EXPECT_EQ(ended1(Why::disconnected, Missing{}, std::nullopt, 0)->rev(), 1);
    // An unreadable record offers no rev, so seen alone counts: 4 gives 5.
    EXPECT_EQ(ended1(Why::disconnected, Unreadable{}, std::nullopt, 4)->rev(), 5);
    EXPECT_EQ(ended1(Why::disconnected, shared(live(8, 1)), std::nullopt, 4)->rev(), 9);
    // A revoke ends the connection only when the refused token is the one in the record; the
    // higher of 8 and 9 plus one gives 10. Another token, no token or a missing record gives no
    // result, so one device's refused token cannot end a different connection.
    EXPECT_EQ(
        ended1(Why::revoked, shared(live(8, 1)), "tok", 9), (OrvoGoogleRecord{Ended{"s", Why::revoked, 10, 1000}}));
    EXPECT_FALSE(ended1(Why::revoked, shared(live(8, 1)), "other", 9));
    EXPECT_FALSE(ended1(Why::revoked, shared(live(8, 1)), std::nullopt, 9));
    EXPECT_FALSE(ended1(Why::revoked, Missing{}, "tok", 9));
    EXPECT_FALSE(ended1(Why::disconnected, Missing{}, std::nullopt, OrvoGoogleRecord::maxRev - 1));
    EXPECT_FALSE(ended1(Why::disconnected, over(Why::disconnected, 1, 1), std::nullopt, INT64_MAX));

    // record() takes the rev as given instead of working out the next one, and accepts 1 to maxRev
    // - 1.
    EXPECT_FALSE(record("s", holding(1), device, 0, 1));
    EXPECT_FALSE(record("s", holding(1), device, OrvoGoogleRecord::maxRev, 1));
    EXPECT_TRUE(record("s", holding(1), device, OrvoGoogleRecord::maxRev - 1, 1));
    // The record's email is a plain string, so an unknown address becomes an empty one, which
    // parse accepts.
    EXPECT_EQ(record("s", with(holding(1), [](Copy& x) { x.email.reset(); }), device, 1, 1)->email, "");
}

}  // namespace
