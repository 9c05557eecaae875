/*
 * Reads and writes the stored record of a Google connection and decides how a device's local copy
 * and that record are brought into line. parse() turns stored bytes into a connected or ended
 * record, and reconcile() compares it with the local copy and returns one step for the caller to
 * carry out. connected() and ended() build the record for a connection made or ended, and json()
 * gives the stored form. Revisions order the two sides; times settle cases where a new token meets
 * a record with a higher revision. Nothing is kept between calls, and the caller passes the time.
 */
#include "core/orvo/OrvoGoogle.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/Overloaded.h"
#include "core/text/TextRules.h"
#include "crypto/Utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>

namespace quillmere::core {
namespace {

using Connected = OrvoGoogleRecord::Connected;
using Ended = OrvoGoogleRecord::Ended;
using Why = Ended::Why;

constexpr double kMaxSafe = 9007199254740991.0;  // 2^53 - 1

// A JSON number that is whole and within 2^53 - 1 in magnitude.
std::optional<std::int64_t> number(const JSONValue* value) {
    if (value == nullptr) return std::nullopt;
    const auto d = value->doubleValue();
    // Beyond 2^53 - 1 a double no longer tells neighbouring whole numbers apart. The bound also
    // keeps the cast below in range.
    if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > kMaxSafe) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

// The byte shortcut holds only for a `least` of 0 or 1, the values used here: one three-byte
// character is a single unit, yet would pass for a `least` of 2.
bool unitsWithin(const std::string& s, std::size_t least, std::size_t most) {
    // A text of at most `most` bytes has at most that many units; a longer one is counted.
    if (s.size() >= least && s.size() <= most) return true;
    const std::size_t units = text::utf16Units(s);
    return units >= least && units <= most;
}

// None when the key is absent, is no array or has a count out of range; one element that is no
// string, is empty or is too long refuses the whole list.
std::optional<std::vector<std::string>> strings(
    const JSONObject& object, std::string_view key, std::size_t most, std::size_t leastCount, std::size_t mostCount) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const JSONArray* list = it->second.arrayValue();
    if (list == nullptr || list->size() < leastCount || list->size() > mostCount) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const JSONValue& element : *list) {
        const std::string* s = element.stringValue();
        if (s == nullptr || !unitsWithin(*s, 1, most)) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

bool isClient(std::string_view client, const OrvoGoogleSettings& settings) {
    const std::string suffix = ".apps." + settings.clientDomain;
    // The "<=" demands at least one character before the suffix. With the domain "example.com",
    // "12-ab.apps.example.com" leaves the head "12-ab".
    if (client.size() <= suffix.size() || !client.ends_with(suffix)) return false;
    const std::string_view head = client.substr(0, client.size() - suffix.size());
    if (head.size() > 100) return false;
    return std::all_of(
        head.begin(), head.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// JSON string with "/" escaped as "\/".
void appendString(std::string& out, std::string_view s) {
    // Because of this throw, json() can fail on a record whose texts did not come through parse().
    if (!crypto::isValidUtf8(s)) throw CoreError(CoreError::Code::encodingFailed, "", "a text is not UTF-8");
    appendJSONString(out, s, true);
}

void appendKey(std::string& out, std::string_view key) {
    // The caller starts `out` with "{", so a size of 1 means no member has been written yet and no
    // comma is due.
    if (out.size() > 1) out.push_back(',');
    appendString(out, key);
    out.push_back(':');
}

void appendStrings(std::string& out, const std::vector<std::string>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendString(out, list[i]);
    }
    out.push_back(']');
}

// The rev after `rev`, or none when it would leave 1 to maxRev - 1.
std::optional<std::int64_t> next(std::int64_t rev) {
    // Testing the upper bound first keeps rev + 1 from overflowing. A rev of 0, which stands for
    // no revision, gives 1.
    if (rev >= OrvoGoogleRecord::maxRev - 1) return std::nullopt;
    const std::int64_t n = rev + 1;
    if (n < 1) return std::nullopt;
    return n;
}

std::optional<std::int64_t> storedRev(const OrvoGoogleRoaming::Stored& stored) {
    if (const auto* r = std::get_if<OrvoGoogleRecord>(&stored)) return r->rev();
    return std::nullopt;
}

}  // namespace

// These words are stored in the record, so parse() must accept the same two.
std::string_view toString(Why why) { return why == Why::disconnected ? "disconnected" : "revoked"; }

// Both states carry a sub. The reference points into this record and lasts only as long as its
// state.
const std::string& OrvoGoogleRecord::sub() const {
    return std::visit([](const auto& s) -> const std::string& { return s.sub; }, state);
}

std::int64_t OrvoGoogleRecord::rev() const {
    return std::visit([](const auto& s) { return s.rev; }, state);
}

// Any defect gives none, with no word on which. When `sub` is passed, a record of another subject
// is refused too.
std::optional<OrvoGoogleRecord> OrvoGoogleRecord::parse(
    std::string_view bytes, const std::optional<std::string_view>& sub, const OrvoGoogleSettings& settings) {
    JSONValue value;
    try {
        value = readWireJSON(bytes);
    } catch (const CoreError&) {
        return std::nullopt;
    }
    const JSONObject* object = value.objectValue();
    if (object == nullptr) return std::nullopt;
    if (number(value.find("v")) != 1) return std::nullopt;
    const std::string* subject = stringMember(*object, "sub");
    if (subject == nullptr || !unitsWithin(*subject, 1, 255)) return std::nullopt;
    if (sub && *subject != *sub) return std::nullopt;
    const auto rev = number(value.find("rev"));
    // Reading has its own bound, readRev, apart from the maxRev that limits the revisions written
    // here.
    if (!rev || *rev < 1 || *rev >= readRev) return std::nullopt;
    const auto at = number(value.find("at"));
    if (!at || *at < 1) return std::nullopt;
    // The joined names check the exact set of members in one comparison: an extra or absent member
    // changes the text. The expected lists are alphabetical, so this relies on the object yielding
    // its keys in that order.
    std::string keys;
    for (const auto& [key, v] : *object) {
        if (!keys.empty()) keys.push_back(',');
        keys += key;
    }
    const std::string* stateName = stringMember(*object, "state");
    if (stateName == nullptr) return std::nullopt;
    if (*stateName == "ended" && keys == "at,rev,state,sub,v,why") {
        const std::string* why = stringMember(*object, "why");
        if (why == nullptr) return std::nullopt;
        // The reason starts as disconnected and stands only if the text says so; an unknown word
        // refuses the record.
        Ended ended{*subject, Why::disconnected, *rev, *at};
        if (*why == "revoked")
            ended.why = Why::revoked;
        else if (*why != "disconnected")
            return std::nullopt;
        return OrvoGoogleRecord{ended};
    }
    if (*stateName != "connected" || keys != "at,client,email,refresh,rev,scopes,state,sub,tabs,v") return std::nullopt;
    const std::string* email = stringMember(*object, "email");
    // An empty email is allowed because record() writes "" when the copy has none.
    if (email == nullptr || !unitsWithin(*email, 0, 320)) return std::nullopt;
    const std::string* client = stringMember(*object, "client");
    if (client == nullptr || !isClient(*client, settings)) return std::nullopt;
    const std::string* refresh = stringMember(*object, "refresh");
    if (refresh == nullptr || !unitsWithin(*refresh, 1, 2048)) return std::nullopt;
    auto scopes = strings(*object, "scopes", 512, 0, 32);
    if (!scopes) return std::nullopt;
    auto tabs = strings(*object, "tabs", 512, 1, 2);
    if (!tabs) return std::nullopt;
    // With the test below, this leaves "email", "calendar" or both, in either order.
    if (tabs->size() == 2 && (*tabs)[0] == (*tabs)[1]) return std::nullopt;
    for (const auto& tab : *tabs)
        if (tab != "email" && tab != "calendar") return std::nullopt;
    return OrvoGoogleRecord{
        Connected{*subject, *email, *client, *refresh, std::move(*scopes), std::move(*tabs), *rev, *at}};
}

// Members are written in alphabetical order, so equal records give equal bytes. The names must
// match the key lists in parse(); a member added here alone would make the record unreadable
// there.
std::string OrvoGoogleRecord::json() const {
    std::string out = "{";
    std::visit(Overloaded{
                   [&](const Connected& c) {
                       appendKey(out, "at");
                       out += std::to_string(c.at);
                       appendKey(out, "client");
                       appendString(out, c.client);
                       appendKey(out, "email");
                       appendString(out, c.email);
                       appendKey(out, "refresh");
                       appendString(out, c.refresh);
                       appendKey(out, "rev");
                       out += std::to_string(c.rev);
                       appendKey(out, "scopes");
                       appendStrings(out, c.scopes);
                       appendKey(out, "state");
                       appendString(out, "connected");
                       appendKey(out, "sub");
                       appendString(out, c.sub);
                       appendKey(out, "tabs");
                       appendStrings(out, c.tabs);
                       appendKey(out, "v");
                       out += "1";
                   },
                   [&](const Ended& e) {
                       appendKey(out, "at");
                       out += std::to_string(e.at);
                       appendKey(out, "rev");
                       out += std::to_string(e.rev);
                       appendKey(out, "state");
                       appendString(out, "ended");
                       appendKey(out, "sub");
                       appendString(out, e.sub);
                       appendKey(out, "v");
                       out += "1";
                       appendKey(out, "why");
                       appendString(out, toString(e.why));
                   },
               },
        state);
    out.push_back('}');
    return out;
}

namespace OrvoGoogleRoaming {

// Builds a connected record from the local copy, or none when a needed part is missing: a client,
// a non-empty token, at least one tab, or a revision in range. The device's own client stands in
// only when the device shares.
std::optional<Connected> record(
    std::string_view sub, const Copy& copy, const Device& device, std::int64_t rev, std::int64_t at) {
    std::optional<std::string> client = copy.client;
    if (!client && device.shares) client = device.client;
    if (!client) return std::nullopt;
    if (!copy.refresh || copy.refresh->empty() || copy.tabs.empty()) return std::nullopt;
    if (rev < 1 || rev > OrvoGoogleRecord::maxRev - 1) return std::nullopt;
    return Connected{
        std::string(sub), copy.email.value_or(""), *client, *copy.refresh, copy.scopes, copy.tabs, rev, at};
}

std::optional<OrvoGoogleRecord> connected(
    std::string_view sub, const Copy& copy, const Device& device, const Stored& stored, std::int64_t now) {
    // The new revision lies above both sides, so a copy at 3 and a stored record at 5 give 6. A
    // side without a revision counts as 0.
    const auto rev = next(std::max(copy.rev.value_or(0), storedRev(stored).value_or(0)));
    if (!rev) return std::nullopt;
    auto built = record(sub, copy, device, *rev, copy.made.value_or(now));
    if (!built) return std::nullopt;
    return OrvoGoogleRecord{std::move(*built)};
}

std::optional<OrvoGoogleRecord> ended(std::string_view sub, Why why, const Stored& stored,
    const std::optional<std::string>& refused, std::int64_t seen, std::int64_t now) {
    // `shared` is null for a missing or unreadable record; those cases then rest on `seen` alone.
    const auto* shared = std::get_if<OrvoGoogleRecord>(&stored);
    auto make = [&](Why w, std::optional<std::int64_t> rev) -> std::optional<OrvoGoogleRecord> {
        if (!rev) return std::nullopt;
        return OrvoGoogleRecord{Ended{std::string(sub), w, *rev, now}};
    };
    if (shared != nullptr && std::holds_alternative<Ended>(shared->state)) {
        // A record that has already ended is written again only for a disconnect that has seen a
        // later revision: stored 4 and seen 6 give 7.
        if (why == Why::disconnected && shared->rev() < seen) return make(Why::disconnected, next(seen));
        return std::nullopt;
    }
    if (why == Why::disconnected) return make(Why::disconnected, next(std::max(storedRev(stored).value_or(0), seen)));
    const auto* live = shared != nullptr ? std::get_if<Connected>(&shared->state) : nullptr;
    // A revocation counts only if the refused token is still the stored one. If another token has
    // replaced it, ending the record would cut off a connection that was not refused.
    if (live == nullptr || !refused || *refused != live->refresh) return std::nullopt;
    return make(Why::revoked, next(std::max(live->rev, seen)));
}

// Compares the local revision L with the stored revision R, and the stored time T with the time
// the local token was made. The tests run from strongest claim to weakest, and later ones rely on
// what earlier ones have ruled out, so their order matters.
Step reconcile(std::string_view sub, const std::optional<Copy>& local, const Stored& stored, const Device& device,
    std::int64_t now) {
    // Nothing is known of an unreadable record, so it is neither overwritten nor acted on.
    if (std::holds_alternative<Unreadable>(stored)) return Keep{};
    const std::int64_t L = local ? local->rev.value_or(0) : 0;
    const bool holdsToken = local && local->refresh && !local->refresh->empty();
    const bool clientAvailable = local && (local->client || device.shares);
    // A fresh token is one not yet in the stored record: marked unshared, or with a time made but
    // no revision. A legacy token has neither mark, revision nor time, so the two cannot both
    // hold.
    const bool fresh = holdsToken && clientAvailable && (local->unshared || (L <= 0 && local->made));
    const bool legacy = holdsToken && clientAvailable && !local->unshared && L <= 0 && !local->made;
    // An unknown time counts as 0 here, so that T < made fails for it; parse() accepts only times
    // of at least 1. madeOrNow falls back to `now` instead, because it is written into a record.
    const std::int64_t made = local ? local->made.value_or(0) : 0;
    const std::int64_t madeOrNow = local && local->made ? *local->made : now;
    const std::int64_t localAt = local && local->at ? *local->at : now;

    // A missing revision or an incomplete copy turns into Keep, so callers can pass the result of
    // next() straight in.
    auto write = [&](std::optional<std::int64_t> rev, std::int64_t at) -> Step {
        if (!rev || !local) return Keep{};
        auto built = record(sub, *local, device, *rev, at);
        if (!built) return Keep{};
        return Write{OrvoGoogleRecord{std::move(*built)}};
    };
    auto writeEnded = [&](Why why, std::optional<std::int64_t> rev, std::int64_t at) -> Step {
        if (!rev || *rev < 1 || *rev > OrvoGoogleRecord::maxRev - 1) return Keep{};
        return Write{OrvoGoogleRecord{Ended{std::string(sub), why, *rev, at}}};
    };
    // Writes the local state at its own revision L, not the next one, for a stored record that is
    // missing or behind. A copy without a token becomes an ended record, revoked only if it has a
    // dead token and no time of leaving.
    auto publish = [&]() -> Step {
        // L is at least 1 only when there is a local copy, so this test also covers the
        // dereferences below.
        if (L < 1 || L > OrvoGoogleRecord::maxRev - 1) return Keep{};
        if (holdsToken) return write(L, localAt);
        const Why why = !local->left && local->dead ? Why::revoked : Why::disconnected;
        return writeEnded(why, L, local->left ? *local->left : localAt);
    };

    const auto* shared = std::get_if<OrvoGoogleRecord>(&stored);
    if (shared == nullptr) {  // missing
        if (!local) return Keep{};
        // A token with no revision gets 1, and a fresh one at 4 gets 5; a copy already numbered is
        // published again at L.
        if (holdsToken && (L < 1 || fresh)) return write(next(L), madeOrNow);
        if (L < 1) return Keep{};
        return publish();
    }
    const std::int64_t R = shared->rev();
    if (const auto* e = std::get_if<Ended>(&shared->state)) {
        const std::int64_t T = e->at;
        // A fresh token overrides the end if the copy is not behind, the end was a revocation, or
        // the token was made later. With R = 5, T = 100 and L = 0, a token made at 200 is written
        // at 6; after a disconnect, one made at 50 runs on to Forget.
        if (fresh && (L >= R || e->why == Why::revoked || T < made)) return write(next(std::max(L, R)), madeOrNow);
        if (!fresh && R < L) return publish();
        // Without a token there is nothing to forget, so a copy that is behind yields only a mark.
        if (!holdsToken) return L < R ? Step{Mark{R}} : Step{Keep{}};
        // Without a client no connected record can be built. The token is forgotten only after a
        // disconnect no earlier than its making; otherwise the copy is just marked with R.
        if (!clientAvailable) {
            if (L >= R) return Keep{};
            if (e->why == Why::revoked) return Mark{R};
            return T < made ? Step{Mark{R}} : Step{Forget{R}};
        }
        // This must come before the disconnect test, which would forget the token. With R = 5 the
        // legacy token is written at 6.
        if (legacy) return write(next(R), madeOrNow);
        if (e->why == Why::disconnected) return Forget{R};
        if (R != L) return Forget{R};
        // Here the record says revoked at the very revision the copy holds, yet the copy still has
        // a token, so it is written one higher: L = R = 5 gives 6.
        return write(next(L), localAt);
    }
    const auto& c = std::get<Connected>(shared->state);
    const std::int64_t T = c.at;
    // As with an ended record, a later token wins. With R = 5, T = 300 and L = 0, one made at 200
    // is passed over and the stored record adopted below, provided the revision is still behind.
    if (fresh && (L >= R || T < made)) return write(next(std::max(L, R)), madeOrNow);
    if (!fresh && R < L) return publish();
    if (!holdsToken) {
        if (!local) return Adopt{c};
        // The stored token is the one this copy found dead, so the end is recorded at R + 1. A
        // different stored token is not affected.
        if (local->dead && *local->dead == c.refresh) return writeEnded(Why::revoked, next(R), now);
        if (local->left) {
            std::int64_t since = 0;
            // An overflowing difference counts as not recent, while a time of leaving ahead of
            // `now` gives a negative difference and counts as recent.
            const bool recent = !__builtin_sub_overflow(now, *local->left, &since) && since <= leftMs;
            // The leaving wins only over an older connection: with R = 5 and left = 200, T = 100
            // is ended at 6 with the time 200, while T = 300 is adopted.
            if (recent && T < *local->left) return writeEnded(Why::disconnected, next(R), *local->left);
            return Adopt{c};
        }
        if (L < R) return Adopt{c};
        // L equals R here, since a copy that is ahead was published above. A dead token that
        // differs from the stored one leads to adopting the stored one.
        return local->dead ? Step{Adopt{c}} : Step{Keep{}};
    }
    if (!clientAvailable) return L < R ? Step{Mark{R}} : Step{Keep{}};
    if (L < R) return Adopt{c};
    // At equal revisions the stored token prevails, so two devices that reached 6 with different
    // tokens settle on the same one.
    return *local->refresh == c.refresh ? Step{Keep{}} : Step{Adopt{c}};
}

}  // namespace OrvoGoogleRoaming

namespace {
void printList(std::ostream& os, const std::vector<std::string>& list) {
    os << '[';
    for (std::size_t i = 0; i < list.size(); ++i) os << (i ? "," : "") << list[i];
    os << ']';
}
// Prints only the length, so the token itself does not end up in printed output.
void printSecret(std::ostream& os, const std::optional<std::string>& secret) {
    if (secret)
        os << "<" << secret->size() << " bytes>";
    else
        os << "none";
}
void printInt(std::ostream& os, const std::optional<std::int64_t>& v) {
    if (v)
        os << *v;
    else
        os << "none";
}
}  // namespace

// The refresh token appears as its length only, as in printSecret().
void PrintTo(const Connected& r, std::ostream* os) {
    *os << "connected{sub=" << r.sub << " email=" << r.email << " client=" << r.client << " refresh=<"
        << r.refresh.size() << " bytes> scopes=";
    printList(*os, r.scopes);
    *os << " tabs=";
    printList(*os, r.tabs);
    *os << " rev=" << r.rev << " at=" << r.at << "}";
}

void PrintTo(const Ended& r, std::ostream* os) {
    *os << "ended{sub=" << r.sub << " why=" << toString(r.why) << " rev=" << r.rev << " at=" << r.at << "}";
}

void PrintTo(const OrvoGoogleRecord& r, std::ostream* os) {
    std::visit([&](const auto& s) { PrintTo(s, os); }, r.state);
}

namespace OrvoGoogleRoaming {

// Both tokens, `refresh` and `dead`, go through printSecret(). An absent value prints as "none",
// which keeps it apart from an empty one.
void PrintTo(const Copy& c, std::ostream* os) {
    *os << "copy{refresh=";
    printSecret(*os, c.refresh);
    *os << " client=" << c.client.value_or("none") << " email=" << c.email.value_or("none") << " scopes=";
    printList(*os, c.scopes);
    *os << " tabs=";
    printList(*os, c.tabs);
    *os << " rev=";
    printInt(*os, c.rev);
    *os << " unshared=" << c.unshared << " made=";
    printInt(*os, c.made);
    *os << " at=";
    printInt(*os, c.at);
    *os << " left=";
    printInt(*os, c.left);
    *os << " dead=";
    printSecret(*os, c.dead);
    *os << "}";
}

void PrintTo(const Step& step, std::ostream* os) {
    std::visit(Overloaded{
                   [&](const Adopt& a) {
                       *os << "adopt ";
                       // Naming core picks the record printer directly, past the PrintTo overloads
                       // of this inner namespace.
                       core::PrintTo(a.record, os);
                   },
                   [&](const Forget& f) { *os << "forget rev=" << f.rev; },
                   [&](const Mark& m) { *os << "mark rev=" << m.rev; },
                   [&](const Write& w) {
                       *os << "write ";
                       core::PrintTo(w.record, os);
                   },
                   [&](const Keep&) { *os << "keep"; },
               },
        step);
}

void PrintTo(const Stored& stored, std::ostream* os) {
    std::visit(Overloaded{
                   [&](const OrvoGoogleRecord& r) { core::PrintTo(r, os); },
                   [&](const Missing&) { *os << "missing"; },
                   [&](const Unreadable&) { *os << "unreadable"; },
               },
        stored);
}

}  // namespace OrvoGoogleRoaming

}  // namespace quillmere::core
