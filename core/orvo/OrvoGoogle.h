#pragma once
// The user's Google connection as it roams between their devices: one shared record per Google
// account (connected, with the refresh token and what is needed to use it, or ended), its one text
// form and strict reader, and the rules by which a device compares its local copy with the shared
// record and decides one step. Every tie is settled by a rev that only grows and by times in
// milliseconds since 1970. Pure value logic: the caller reads, calls and carries out the step.
//
// The refresh token is a secret: the printers below show its length only, and no error names it.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::core {

struct OrvoGoogleSettings {
    // The identity provider's user-content domain; an installed-app client id is
    // "<1 to 100 of a-z 0-9 ->.apps.<domain>".
    std::string clientDomain = "googleusercontent.com";
};

struct OrvoGoogleRecord {
    struct Connected {
        std::string sub;
        std::string email;
        std::string client;
        std::string refresh;  // secret
        std::vector<std::string> scopes;
        std::vector<std::string> tabs;
        std::int64_t rev = 0;
        std::int64_t at = 0;
        bool operator==(const Connected&) const = default;
    };
    struct Ended {
        enum class Why { disconnected, revoked };
        std::string sub;
        Why why = Why::disconnected;
        std::int64_t rev = 0;
        std::int64_t at = 0;
        bool operator==(const Ended&) const = default;
    };

    // Every rev the roaming rules write is below maxRev; parse takes only revs below readRev.
    static constexpr std::int64_t maxRev = std::int64_t{1} << 40;
    static constexpr std::int64_t readRev = std::int64_t{1} << 39;

    std::variant<Connected, Ended> state;

    bool operator==(const OrvoGoogleRecord&) const = default;

    const std::string& sub() const;
    std::int64_t rev() const;

    // None for anything but one record of exactly its keys and bounds; with `sub`, also for another subject.
    static std::optional<OrvoGoogleRecord> parse(
        std::string_view text, const std::optional<std::string_view>& sub, const OrvoGoogleSettings& settings = {});
    // Compact, keys sorted, "/" written "\/". Throws CoreError(encodingFailed) for text that is not UTF-8.
    std::string json() const;
};

std::string_view toString(OrvoGoogleRecord::Ended::Why why);

namespace OrvoGoogleRoaming {

// A device's local copy of the connection.
struct Copy {
    std::optional<std::string> refresh;  // secret; absent or empty when this device holds none
    std::optional<std::string> client;
    std::optional<std::string> email;
    std::vector<std::string> scopes;
    std::vector<std::string> tabs;
    std::optional<std::int64_t> rev;   // the shared rev this copy last matched
    bool unshared = false;             // made here, not yet carried by the shared record
    std::optional<std::int64_t> made;  // when the connection was made on this device
    std::optional<std::int64_t> at;    // time of the record this copy reflects
    std::optional<std::int64_t> left;  // when this device ended the connection
    std::optional<std::string> dead;   // secret; a token the provider refused on this device
    bool operator==(const Copy&) const = default;
};

struct Device {
    std::string client;   // the client id this device signs in with
    bool shares = false;  // this device may use its own client for a copy that names none
    bool operator==(const Device&) const = default;
};

struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Unreadable {
    bool operator==(const Unreadable&) const = default;
};
using Stored = std::variant<OrvoGoogleRecord, Missing, Unreadable>;

struct Adopt {
    OrvoGoogleRecord::Connected record;
    bool operator==(const Adopt&) const = default;
};
struct Forget {
    std::int64_t rev = 0;
    bool operator==(const Forget&) const = default;
};
struct Mark {
    std::int64_t rev = 0;
    bool operator==(const Mark&) const = default;
};
struct Write {
    OrvoGoogleRecord record;
    bool operator==(const Write&) const = default;
};
struct Keep {
    bool operator==(const Keep&) const = default;
};
using Step = std::variant<Adopt, Forget, Mark, Write, Keep>;

inline constexpr std::int64_t leftMs = 604'800'000;

Step reconcile(std::string_view sub, const std::optional<Copy>& local, const Stored& stored, const Device& device,
    std::int64_t now);
std::optional<OrvoGoogleRecord> connected(
    std::string_view sub, const Copy& copy, const Device& device, const Stored& stored, std::int64_t now);
std::optional<OrvoGoogleRecord> ended(std::string_view sub, OrvoGoogleRecord::Ended::Why why, const Stored& stored,
    const std::optional<std::string>& refused, std::int64_t seen, std::int64_t now);
std::optional<OrvoGoogleRecord::Connected> record(
    std::string_view sub, const Copy& copy, const Device& device, std::int64_t rev, std::int64_t at);

}  // namespace OrvoGoogleRoaming

// Printers for test output: every field but the tokens, which show as their length.
void PrintTo(const OrvoGoogleRecord::Connected& record, std::ostream* os);
void PrintTo(const OrvoGoogleRecord::Ended& record, std::ostream* os);
void PrintTo(const OrvoGoogleRecord& record, std::ostream* os);
namespace OrvoGoogleRoaming {
void PrintTo(const Copy& copy, std::ostream* os);
void PrintTo(const Step& step, std::ostream* os);
void PrintTo(const Stored& stored, std::ostream* os);
}  // namespace OrvoGoogleRoaming

}  // namespace quillmere::core
