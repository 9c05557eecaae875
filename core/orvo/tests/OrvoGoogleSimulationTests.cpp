// Devices sharing one Google connection record under random interleavings of connect, disconnect,
// provider revoke, token use and reconcile. Each read-decide-write is one atomic step; the executor
// carries out each step as the roaming rules define it. The shared rev never decreases or passes
// the last rev, and once activity stops every device settles on keep and agrees with the record.
#include "core/orvo/OrvoGoogle.h"

#include "core/documents/Overloaded.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>

using namespace quillmere::core;
using namespace quillmere::core::OrvoGoogleRoaming;
using Connected = OrvoGoogleRecord::Connected;
using Ended = OrvoGoogleRecord::Ended;
using Why = Ended::Why;

namespace {

const std::string kSub = "104227";

struct Phone {
    Device device;
    std::optional<Copy> local;
};

class World {
public:
    World(std::uint64_t seed, int devices) : random_(seed) {
        for (int i = 0; i < devices; ++i)
            phones_.push_back(
                Phone{Device{"client-" + std::to_string(i) + ".apps.googleusercontent.com", i % 2 == 0}, std::nullopt});
    }

    // The record is kept as text and parsed on each read, so the three answers that reconcile must
    // tell apart come from the real format: no text yet, a record for kSub, or text that parse
    // refuses.
    Stored stored() const {
        if (!text_) return Missing{};
        if (auto record = OrvoGoogleRecord::parse(*text_, kSub)) return *record;
        return Unreadable{};
    }

    // Needs phone.local to be set, as it is dereferenced without a check. The text goes in before
    // checkRev, which parses text_; then the copy takes the record's rev and time, so the phone's
    // next reconcile compares from there. Publishing a connection also clears unshared, or the
    // phone would go on treating its token as unpublished.
    void write(const OrvoGoogleRecord& record, Phone& phone) {
        text_ = record.json();
        checkRev();
        Copy& copy = *phone.local;
        copy.rev = record.rev();
        copy.at = std::visit([](const auto& s) { return s.at; }, record.state);
        if (std::holds_alternative<Connected>(record.state)) copy.unshared = false;
    }

    // Carries out one step of the roaming rules on the phone's copy or the shared record.
    void carryOut(const Step& step, Phone& phone) {
        std::visit(Overloaded{
                       [&](const Adopt& a) {
                           // The copy is built from scratch, so dead, left, made and unshared fall
                           // back to their defaults instead of surviving from the phone's previous
                           // connection.
                           const Connected& c = a.record;
                           Copy copy;
                           copy.refresh = c.refresh;
                           copy.client = c.client;
                           copy.email = c.email;
                           copy.scopes = c.scopes;
                           copy.tabs = c.tabs;
                           copy.rev = c.rev;
                           copy.at = c.at;
                           phone.local = copy;
                       },
                       [&](const Forget& f) {
                           // Only the rev survives: the token goes, but the phone still knows
                           // which record it has followed.
                           Copy copy;
                           copy.rev = f.rev;
                           phone.local = copy;
                       },
                       [&](const Mark& m) {
                           // A token, if there is one, stays and only the rev moves. A phone
                           // without a copy that meets an ended record at rev 5 gets an empty copy
                           // at rev 5, and its next reconcile is Keep.
                           if (!phone.local) phone.local = Copy{};
                           phone.local->rev = m.rev;
                       },
                       [&](const Write& w) {
                           if (!phone.local) phone.local = Copy{};
                           write(w.record, phone);
                       },
                       [&](const Keep&) {},
                   },
            step);
    }

    Step reconcileOne(Phone& phone) {
        const Step step = reconcile(kSub, phone.local, stored(), phone.device, now_);
        ++kinds_[step.index()];
        carryOut(step, phone);
        return step;
    }

    void connect(Phone& phone) {
        Copy copy;
        // Each connect gets a token of its own, so revoking one leaves later connections working
        // and the final comparison can tell connections apart.
        copy.refresh = "tok-" + std::to_string(++tokens_);
        copy.client = phone.device.client;
        copy.email = "u@example.com";
        copy.scopes = {"https://scope/mail"};
        copy.tabs = pick(0, 1) ? std::vector<std::string>{"email"} : std::vector<std::string>{"email", "calendar"};
        // The earlier rev carries over so the new connection counts on from it: a copy at 3 with
        // no shared record publishes at 4.
        copy.rev = phone.local ? phone.local->rev : std::nullopt;
        copy.unshared = true;
        copy.made = now_;
        copy.at = now_;
        phone.local = copy;
        if (pick(0, 1) == 0) return;  // published by a later reconcile
        if (auto record = connected(kSub, copy, phone.device, stored(), now_)) write(*record, phone);
    }

    void disconnect(Phone& phone) {
        if (!phone.local || !phone.local->refresh) return;
        // Recorded before the reset below destroys the token. Other phones still holding it will
        // be refused in use().
        revoked_.insert(*phone.local->refresh);
        phone.local->refresh.reset();
        phone.local->unshared = false;
        phone.local->left = now_;
        const std::int64_t seen = phone.local->rev.value_or(0);
        if (auto record = ended(kSub, Why::disconnected, stored(), std::nullopt, seen, now_)) write(*record, phone);
    }

    void providerRevoke() {
        // Neither the record nor any phone changes here; a phone finds out when use() tries the
        // token. Without a connected record this does nothing.
        if (const auto* record = std::get_if<OrvoGoogleRecord>(&std::as_const(*this).storedRef()))
            if (const auto* c = std::get_if<Connected>(&record->state)) revoked_.insert(c->refresh);
    }

    void use(Phone& phone) {
        if (!phone.local || !phone.local->refresh || !revoked_.contains(*phone.local->refresh)) return;
        // Copied first because the reset below clears it, while ended() needs it: a revoked record
        // is written only if the shared connection still holds this same token. dead keeps it too,
        // so a later reconcile can recognise it in the shared record.
        const std::string refused = *phone.local->refresh;
        phone.local->dead = refused;
        phone.local->refresh.reset();
        phone.local->unshared = false;
        const std::int64_t seen = phone.local->rev.value_or(0);
        if (auto record = ended(kSub, Why::revoked, stored(), refused, seen, now_)) write(*record, phone);
    }

    // About one tick in a hundred jumps eight days, past the seven-day window in which a left mark
    // still ends a connection; the others move between 1 ms and one minute. Time rises on every
    // tick.
    void tick() { now_ += pick(1, 100) == 1 ? 8 * 86'400'000 : pick(1, 60'000); }
    std::int64_t pick(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random_);
    }
    std::vector<Phone>& phones() { return phones_; }
    const std::optional<std::string>& text() const { return text_; }

private:
    // stored() returns by value, so the result is parked in a member to let pointers into it
    // outlive the call. The next call overwrites it.
    const Stored& storedRef() const {
        cache_ = stored();
        return cache_;
    }
    void checkRev() {
        const auto record = OrvoGoogleRecord::parse(*text_, kSub);
        ASSERT_TRUE(record) << "a written record does not read back";
        EXPECT_GE(record->rev(), lastRev_);
        EXPECT_LE(record->rev(), OrvoGoogleRecord::maxRev - 1);
        lastRev_ = record->rev();
    }

    std::mt19937_64 random_;
    std::vector<Phone> phones_;
    std::optional<std::string> text_;
    std::set<std::string> revoked_;
    std::int64_t now_ = 1'700'000'000'000;
    std::int64_t tokens_ = 0;
    std::int64_t lastRev_ = 0;
    mutable Stored cache_ = Missing{};

public:
    // How often each kind of step was decided, across every world.
    static inline std::array<int, std::variant_size_v<Step>> kinds_{};
};

// Runs rounds of reconcile on every phone until a whole round is keep; the number of rounds, or -1.
int settle(World& world, int maxRounds) {
    for (int round = 1; round <= maxRounds; ++round) {
        bool quiet = true;
        for (auto& phone : world.phones()) {
            world.tick();
            // The round carries on after a change, since a write by the last phone can give
            // earlier phones new work; only a full round without one proves rest.
            if (!std::holds_alternative<Keep>(world.reconcileOne(phone))) quiet = false;
        }
        if (quiet) return round;
    }
    return -1;
}

void expectAgreement(World& world, std::uint64_t seed) {
    const Stored stored = world.stored();
    const auto* record = std::get_if<OrvoGoogleRecord>(&stored);
    ASSERT_TRUE(record != nullptr || std::holds_alternative<Missing>(stored)) << "seed " << seed;
    for (const auto& phone : world.phones()) {
        const bool holds = phone.local && phone.local->refresh && !phone.local->refresh->empty();
        if (record == nullptr) {
            EXPECT_FALSE(holds) << "seed " << seed;
            continue;
        }
        ASSERT_TRUE(phone.local) << "seed " << seed;
        EXPECT_EQ(phone.local->rev.value_or(0), record->rev()) << "seed " << seed;
        if (const auto* c = std::get_if<Connected>(&record->state)) {
            EXPECT_TRUE(holds) << "seed " << seed;
            if (holds) {
                // Compared inside EXPECT_TRUE, so a mismatch prints the expression and false, not
                // the two tokens.
                EXPECT_TRUE(*phone.local->refresh == c->refresh) << "seed " << seed;
            }
        } else {
            EXPECT_FALSE(holds) << "seed " << seed;
        }
    }
}

TEST(OrvoGoogleSimulation, RandomInterleavingsSettleAndAgree) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        World world(seed, 3 + static_cast<int>(seed % 3));
        const int events = static_cast<int>(world.pick(5, 60));
        for (int e = 0; e < events; ++e) {
            world.tick();
            Phone& phone = world.phones()[static_cast<std::size_t>(
                world.pick(0, static_cast<std::int64_t>(world.phones().size()) - 1))];
            // Of ten equally likely draws, two connect, one each disconnects, revokes and uses a
            // token, and five reconcile.
            switch (world.pick(0, 9)) {
            case 0:
            case 1: world.connect(phone); break;
            case 2: world.disconnect(phone); break;
            case 3: world.providerRevoke(); break;
            case 4: world.use(phone); break;
            default: world.reconcileOne(phone); break;
            }
        }
        // Tokens stop being used: the devices only reconcile now.
        const int rounds = settle(world, 8);
        ASSERT_NE(rounds, -1) << "seed " << seed << " does not settle";
        expectAgreement(world, seed);
        // A failed ASSERT inside a helper returns from that helper alone, so the loop has to stop
        // here itself.
        if (HasFailure()) return;
    }
    // The schedules reach every kind of step.
    for (std::size_t kind = 0; kind < World::kinds_.size(); ++kind) EXPECT_GT(World::kinds_[kind], 0) << kind;
}

}  // namespace
