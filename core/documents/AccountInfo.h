/*
 * Describes the account overview as plain records, each with a wireFields table that ties JSON
 * keys to members and says whether a key is required, optional or lenient. The key "tools" has two
 * shapes, so the table fills the list form and wireFinish reads the same source object again for
 * the grouped form. Absence carries meaning here: whether hosts is present decides which sections
 * topics() returns, and calling must be present before it is shown.
 */
#pragma once
// The account overview the service prepares for the account screen: activity, memory lines, skills
// and tools, the Macs that run tasks, the devices that hold the keys, phone calling and the recovery
// reminder. Decoded only. "activity" is the one member whose failure fails the overview; every other
// member that fails to read takes its default, a list whole or not at all. The nested records are
// strict when decoded on their own.
#include <optional>
#include <string>
#include <vector>

#include "core/documents/AgentProfile.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

// A new topic also needs an entry in the EnumTable below, in allAccountTopics and, if it is to
// appear on the screen, in topics().
enum class AccountTopic { usage, agent, tools, macs, devices };

}  // namespace quillmere::core

template <> struct quillmere::core::wire::EnumTable<quillmere::core::AccountTopic> {
    using E = quillmere::core::AccountTopic;
    static constexpr std::array entries{std::pair{E::usage, std::string_view("usage")},
        std::pair{E::agent, std::string_view("agent")}, std::pair{E::tools, std::string_view("tools")},
        std::pair{E::macs, std::string_view("macs")}, std::pair{E::devices, std::string_view("devices")}};
    // No topic stands in for a word that is not in the table.
    static constexpr std::optional<E> fallback = std::nullopt;
};

namespace quillmere::core {

// Kept by hand beside the enum; topics() builds its own list and does not read this one.
inline constexpr AccountTopic allAccountTopics[] = {
    AccountTopic::usage, AccountTopic::agent, AccountTopic::tools, AccountTopic::macs, AccountTopic::devices};

struct AccountInfo {
    // Both keys are required, so the zeros below belong to a default-built record and do not fill
    // in for a missing key.
    struct Activity {
        double agentMs = 0;  // the agent's working time
        std::int64_t sessions = 0;
        bool operator==(const Activity&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("agent_ms", &Activity::agentMs), required("sessions", &Activity::sessions));
        }
    };

    struct Memory {
        std::string id, title, body;
        // Points at the member that identifies a record. Being static, it takes no space in the
        // record and no part in the comparison.
        static constexpr auto identity = &Memory::id;
        bool operator==(const Memory&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(
                required("id", &Memory::id), required("title", &Memory::title), required("body", &Memory::body));
        }
    };

    // One skill or tool.
    struct Capability {
        // The same record serves both skills and tools, and key is its identity within either
        // list.
        std::string key, title, body;
        bool included = false;
        static constexpr auto identity = &Capability::key;
        bool operator==(const Capability&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("key", &Capability::key), required("title", &Capability::title),
                required("body", &Capability::body), required("included", &Capability::included));
        }
    };

    // One Mac that runs tasks for the account.
    struct HostCard {
        std::string id;  // the host id
        std::string name;
        std::optional<std::string> defaultName;
        std::string model;
        std::string status;      // the service's status word
        std::string statusText;  // its display text
        // An absent list and an empty one are different values here, and the defaulted comparison
        // tells them apart.
        std::optional<std::vector<std::string>> connectedProviders;
        std::optional<std::string> statusHint;
        std::optional<std::string> runningTaskId;
        std::optional<std::string> lastRunText;
        std::optional<std::string> lastRunShort;
        static constexpr auto identity = &HostCard::id;
        bool operator==(const HostCard&) const = default;
        static auto wireFields() {
            using namespace wire;
            using H = HostCard;
            // The std::optional members are the ones whose keys may be missing. A card without a
            // required key fails to read and takes the whole hosts list with it, so runsOnMac()
            // turns false and the sections for Macs and devices disappear.
            return fields(required("id", &H::id), required("name", &H::name), optional("default_name", &H::defaultName),
                required("model", &H::model), required("status", &H::status), required("status_text", &H::statusText),
                optional("connected_providers", &H::connectedProviders), optional("status_hint", &H::statusHint),
                optional("running_task_id", &H::runningTaskId), optional("last_run_text", &H::lastRunText),
                optional("last_run_short", &H::lastRunShort));
        }
    };

    // One device that holds the account's keys.
    struct SecurityDevice {
        std::string deviceId, kind, name;
        // Optional, so a device without these words still reads, while a missing name or
        // paired_text fails it.
        std::optional<std::vector<std::string>> fingerprint;  // the device key's fingerprint words
        std::string pairedText;
        static constexpr auto identity = &SecurityDevice::deviceId;
        bool operator==(const SecurityDevice&) const = default;
        static auto wireFields() {
            using namespace wire;
            using S = SecurityDevice;
            return fields(required("device_id", &S::deviceId), required("kind", &S::kind), required("name", &S::name),
                optional("fingerprint", &S::fingerprint), required("paired_text", &S::pairedText));
        }
    };

    // The tools screen in groups: the object form of "tools".
    struct WorkTools {
        // The keys of a MacTool are all required, so a single incomplete tool fails the whole
        // grouped form; wireFinish catches that error and leaves workTools empty.
        struct MacTool {
            std::string key, title;
            bool on = false;
            std::string chip;
            static constexpr auto identity = &MacTool::key;
            bool operator==(const MacTool&) const = default;
            static auto wireFields() {
                using namespace wire;
                return fields(required("key", &MacTool::key), required("title", &MacTool::title),
                    required("on", &MacTool::on), required("chip", &MacTool::chip));
            }
        };
        struct MacGroup {
            // always is text, not a flag, and must be present even if it has nothing to say.
            std::string title, always;
            std::vector<MacTool> items;
            bool operator==(const MacGroup&) const = default;
            static auto wireFields() {
                using namespace wire;
                return fields(required("title", &MacGroup::title), required("always", &MacGroup::always),
                    required("items", &MacGroup::items));
            }
        };
        struct HostedTool {
            std::string key, title, body, sends;
            bool on = false;
            // Three states: absent, false and true. Code that reads it has to decide what absent
            // means, as no default is filled in here.
            std::optional<bool> available;
            std::optional<std::string> note;
            static constexpr auto identity = &HostedTool::key;
            bool operator==(const HostedTool&) const = default;
            static auto wireFields() {
                using namespace wire;
                using T = HostedTool;
                return fields(required("key", &T::key), required("title", &T::title), required("body", &T::body),
                    required("sends", &T::sends), required("on", &T::on), optional("available", &T::available),
                    optional("note", &T::note));
            }
        };
        struct HostedGroup {
            std::string title;
            std::vector<HostedTool> items;
            bool operator==(const HostedGroup&) const = default;
            static auto wireFields() {
                using namespace wire;
                return fields(required("title", &HostedGroup::title), required("items", &HostedGroup::items));
            }
        };

        // Both groups are required: an object with only one of them gives no workTools at all.
        MacGroup onYourMac;
        HostedGroup fromQuillmere;
        bool operator==(const WorkTools&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(
                required("on_your_mac", &WorkTools::onYourMac), required("from_quillmere", &WorkTools::fromQuillmere));
        }
    };

    // The account's phone calling.
    struct CallingView {
        // Kept as the service's word and not as an enum, so an unfamiliar state still reads. The
        // three tests below compare it exactly, and for such a word all of them are false.
        std::string state;
        std::optional<std::string> number;
        std::optional<std::string> numberText;  // formatted for display
        std::optional<std::string> code;        // a confirmation code to show
        std::string callerName;
        std::string statusText;
        std::string help;

        // Has to be declared, because the constructor after it would otherwise take the default
        // one away.
        CallingView() = default;
        // The arguments follow the order of the members. The last three share a type, so swapping
        // them compiles without complaint.
        CallingView(std::string state_, std::optional<std::string> number_, std::optional<std::string> numberText_,
            std::optional<std::string> code_, std::string callerName_, std::string statusText_, std::string help_)
            : state(std::move(state_)), number(std::move(number_)), numberText(std::move(numberText_)),
              code(std::move(code_)), callerName(std::move(callerName_)), statusText(std::move(statusText_)),
              help(std::move(help_)) { }

        bool isCalling() const { return state == "calling"; }
        bool isVerified() const { return state == "verified"; }
        // Two different state words count as failure; callers that need to tell them apart must
        // look at state.
        bool failed() const { return state == "not_answered" || state == "not_confirmed"; }
        bool operator==(const CallingView&) const = default;
        static auto wireFields() {
            using namespace wire;
            using C = CallingView;
            // Only state is required. A missing caller_name, status_text or help becomes an empty
            // string, while the other three stay absent. Without state the view can't be read, so
            // calling stays empty and showsCalling() is false.
            return fields(required("state", &C::state), optional("number", &C::number),
                optional("number_text", &C::numberText), optional("code", &C::code),
                optional("caller_name", &C::callerName, ""), optional("status_text", &C::statusText, ""),
                optional("help", &C::help, ""));
        }
    };

    Activity activity;
    std::vector<Memory> memory;
    std::vector<Capability> skills;
    // Filled from the list form of "tools". When the key holds an object, this list keeps its
    // empty default and workTools carries the content instead, so one document never fills both.
    std::vector<Capability> tools;
    // Presence matters, not length: an empty list still makes runsOnMac() true, and topics() then
    // adds the sections for Macs and devices.
    std::optional<std::vector<HostCard>> hosts;
    std::optional<std::string> hostDownload;
    std::optional<std::string> hostsHelp;  // help text of the Macs section
    // Has no say in whether the devices section appears; topics() goes by hosts alone, so devices
    // sent without hosts get no section.
    std::optional<std::vector<SecurityDevice>> security;
    // Set by wireFinish, which clears it first, so nothing left from an earlier value survives
    // when "tools" is a list, missing or malformed.
    std::optional<WorkTools> workTools;
    bool recoveryNudge = false;  // a reminder about the recovery phrase is due
    std::optional<AgentProfile> agent;
    std::optional<CallingView> calling;
    bool callingAvailable = false;

    // The account screen's sections in order; the Macs and devices only when tasks run on a Mac.
    std::vector<AccountTopic> topics() const;
    bool runsOnMac() const { return hosts.has_value(); }
    // Both are needed: the service must say that calling is available, and the view itself must
    // have been read.
    bool showsCalling() const { return callingAvailable && calling.has_value(); }
    bool operator==(const AccountInfo&) const = default;

    static auto wireFields() {
        using namespace wire;
        using A = AccountInfo;
        // The plain members name their fallback, while the std::optional ones fall back to empty.
        // workTools has no entry because it shares the key "tools" with the list; a member added
        // here without an entry or a line in wireFinish would keep its default.
        return fields(required("activity", &A::activity), lenient("memory", &A::memory, std::vector<Memory>{}),
            lenient("skills", &A::skills, std::vector<Capability>{}),
            lenient("tools", &A::tools, std::vector<Capability>{}), lenient("hosts", &A::hosts),
            lenient("host_download", &A::hostDownload), lenient("hosts_help", &A::hostsHelp),
            lenient("security", &A::security), lenient("recovery_nudge", &A::recoveryNudge, false),
            lenient("agent", &A::agent), lenient("calling", &A::calling),
            lenient("calling_available", &A::callingAvailable, false));
    }
    // "tools" has two shapes: a list of capabilities, or an object of grouped tools.
    static void wireFinish(AccountInfo& info, const JSONObject& source);
};

}  // namespace quillmere::core
