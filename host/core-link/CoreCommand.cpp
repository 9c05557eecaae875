/*
 * Builds one JSON object per command and turns it into the escaped line the runtime reads. payload
 * picks the object by the kind of command, and line and name both build on it, so a new kind needs
 * its own branch there before this compiles. Content that cannot be written is replaced inside
 * payload for the cli and computer commands, and makes line answer nothing for the rest.
 */
#include "host/core-link/CoreCommand.h"

#include "core/documents/CoreError.h"
#include "core/documents/Overloaded.h"

namespace quillmere::host {
namespace {

// Tries the write and throws the text away, so a cli or computer value is serialized here and
// again in line().
bool writable(const core::JSONValue& value) {
    try {
        (void)core::writeWireJSON(value);
        return true;
    } catch (const core::CoreError&) {
        return false;
    }
}

core::JSONObject named(const char* cmd) { return core::JSONObject{{"cmd", cmd}}; }

}  // namespace

std::string toString(CoreCommand::DrainMode mode) { return mode == CoreCommand::DrainMode::now ? "now" : "finish"; }

core::JSONObject CoreCommand::payload() const {
    return std::visit(
        core::Overloaded{
            [](const Drain& d) {
                return core::JSONObject{{"cmd", "drain"}, {"mode", toString(d.mode)}, {"reason", d.reason}};
            },
            [](const Network& n) {
                return core::JSONObject{{"cmd", "network"}, {"reason", n.reason}};
            },
            [](const Cli& c) {
                core::JSONObject agents;
                for (const auto& [name, agent] : c.agents) agents[name] = agent.json();
                core::JSONValue value(std::move(agents));
                // One agent that cannot be written empties the whole map, not just its own entry.
                if (!writable(value)) value = core::JSONObject{};
                return core::JSONObject{{"cmd", "cli"}, {"cli", std::move(value)}};
            },
            [](const Computer& c) {
                // Null means either that there is no state or that the state could not be written;
                // the runtime gets the same object for both.
                core::JSONValue value = core::JSONValue::null();
                if (c.state) {
                    value = c.state->json();
                    if (!writable(value)) value = core::JSONValue::null();
                }
                return core::JSONObject{{"cmd", "computer"}, {"computer", std::move(value)}};
            },
            [](const FakeRun& f) {
                return core::JSONObject{{"cmd", "fake-run"}, {"seconds", f.seconds}};
            },
            [](const Raw& r) { return r.object; },
            [](const ToolSecrets& t) {
                core::JSONObject secrets;
                for (const auto& [name, value] : t.secrets) secrets[name] = value;
                return core::JSONObject{{"cmd", "tool-secrets"}, {"secrets", std::move(secrets)}};
            },
            [](const Resume&) { return named("resume"); },
            [](const UnpairWipe&) { return named("unpair-wipe"); },
            [](const BoardMoveToSealed&) {
                return core::JSONObject{{"cmd", "board-move"}, {"to", "sealed"}};
            },
            [](const Rekey&) { return named("rekey"); },
            [](const RekeyCheck&) { return named("rekey-check"); },
        },
        value);
}

std::optional<std::string> CoreCommand::line() const {
    std::string compact;
    try {
        compact = core::writeWireJSON(core::JSONValue(payload()));
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
    // "/" only ever appears inside strings of the compact form, so escaping every one is exact.
    std::string out;
    // Room for the line feed and seven escaped slashes; with more slashes the string simply grows.
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    out += '\n';
    return out;
}

std::string CoreCommand::name() const {
    // A raw object may lack "cmd" or hold another type there, so it is looked up with care. A
    // number is named by its JSON text, and other types give an empty name.
    if (const auto* raw = std::get_if<Raw>(&value)) {
        auto it = raw->object.find("cmd");
        if (it == raw->object.end()) return "";
        if (const auto* text = it->second.stringValue()) return *text;
        if (auto number = it->second.doubleValue()) return core::writeWireJSON(core::JSONValue(*number));
        return "";
    }
    // The other kinds all put a text "cmd" into their payload, so neither at() nor the dereference
    // can fail here.
    const auto object = payload();
    return *object.at("cmd").stringValue();
}

std::optional<std::string> CoreCommand::logText() const {
    if (std::holds_alternative<Cli>(value)) return std::nullopt;
    return "-> core " + name();
}

}  // namespace quillmere::host
