// The cloud's answers as the host's clients read them: any bytes are parsed as a reply and decoded
// as each record the service sends, where only the record error is thrown and its sentence names a
// key of that record (never the reply's own text); the token lifetime stays in its bounds; the
// version floors agree with the updater's order; and redaction leaves no whole secret of the text
// and changes nothing else of it.
#include "host/HostError.h"
#include "host/cloud/CloudHTTP.h"
#include "host/cloud/FirebaseSession.h"
#include "host/cloud/HostAPI.h"
#include "platform/updater/Appcast.h"
#include "platform/updater/Version.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere;
using host::HostAPI;
using json = nlohmann::json;

namespace {

void decodes(const std::function<void()>& decode, const char* record, const std::set<std::string>& keys) {
    try {
        decode();
    } catch (const host::HostError& e) {
        if (e.code() != host::HostError::Code::badRecord) std::abort();
        const std::string message = e.what();
        const std::string start = std::string("The ") + record + " reply could not be read: ";
        if (!message.starts_with(start)) std::abort();
        const std::string rest = message.substr(start.size());
        if (rest == "the reply is not a JSON object.") return;
        const auto open = rest.find('"'), close = rest.rfind('"');
        if (!rest.starts_with("the key \"") || close <= open || !keys.contains(rest.substr(open + 1, close - open - 1)))
            std::abort();
        const auto tail = rest.substr(close + 1);
        if (tail != " is missing." && tail != " has the wrong type.") std::abort();
    }
}

// The text as redaction must leave it: each occurrence of the secret in the text as given,
// left to right, becomes the marker; one that overlaps an occurrence already replaced has lost its
// start with it, so no whole occurrence of the text's own bytes is left.
std::string redactedAsExpected(const std::string& text, const std::string& secret) {
    if (secret.size() < 4) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, secret.size(), secret) == 0) {
            out += "[redacted]";
            i += secret.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

void checkFloor(const std::string& version, const std::string& floor) {
    const bool meets = HostAPI::meets(version, floor);
    const auto order = platform::Appcast::compareVersions(version, floor);
    const bool floorRead = !floor.empty() && platform::Version::parse(floor);
    if (!floorRead && !meets) std::abort();  // a floor this copy cannot read holds nobody back
    if (floorRead && meets != (order && *order >= 0)) std::abort();
    const auto components = HostAPI::versionComponents(floor);
    const auto parsed = platform::Version::parse(floor);
    if (components.has_value() != parsed.has_value() || (components && *components != parsed->release())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const json reply = host::cloudhttp::parseReply(QByteArray(text.data(), static_cast<qsizetype>(text.size())));

    decodes(
        [&] { (void)HostAPI::decodeBegin(reply); }, "pairing", {"code", "secret", "url", "expires_at", "fingerprint"});
    decodes(
        [&] {
            const auto floors = HostAPI::decodeFloors(reply);
            if (floors.min_host_version) checkFloor("1.4.2", *floors.min_host_version);
            for (const auto& [cli, floor] : floors.cli_floors) checkFloor("2.0.0-beta.1", floor);
        },
        "version floors", {"protocol", "min_protocol", "min_host_version", "cli_floors"});
    decodes([&] { (void)HostAPI::decodeInvitation(reply); }, "invitation",
        {"generation", "wrapped", "instance", "taskId", "title", "epoch", "expires"});
    decodes([&] { (void)HostAPI::decodeReservation(reply); }, "reservation",
        {"id", "uid", "pairing", "instance", "previous", "proof", "epoch"});

    const json* expiresIn = reply.is_object() && reply.contains("expiresIn") ? &reply.at("expiresIn") : nullptr;
    const double lifetime = host::FirebaseSession::lifetimeOf(expiresIn);
    if (!std::isfinite(lifetime) || lifetime <= 0 || lifetime > host::FirebaseSession::maximumLifetime) std::abort();
    (void)host::FirebaseSession::errorMessage(reply);

    // The secret: a piece of the input named by its first two bytes, redacted from the rest.
    if (size >= 2) {
        const std::string rest = text.substr(2);
        const std::size_t from = rest.empty() ? 0 : data[0] % rest.size();
        const std::string secret = rest.substr(from, data[1] % 24);
        if (host::cloudhttp::redact(rest, secret) != redactedAsExpected(rest, secret)) std::abort();
    }

    // And line by line as a version against floors.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size() && lines.size() < 4;) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& version : lines)
        for (const auto& floor : lines) {
            const bool meets = HostAPI::meets(version, floor);
            if (!platform::Version::parse(version) && !floor.empty() && platform::Version::parse(floor) && meets)
                std::abort();  // a version this copy cannot read meets no floor
            checkFloor(version, floor);
        }
    return 0;
}
