/*
 * Turns a pairing record into wire JSON and back, with the date carried as seconds from one shared
 * origin. Both directions pass through whole microseconds, so a date survives the trip at that
 * precision. Reading yields nothing on a malformed record, so a caller gets a whole record or
 * none.
 */
#include "host/core-link/PairingIdentity.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"

#include <cmath>

namespace quillmere::host {
namespace {

using namespace std::chrono;

// Seconds since 2001 that a WallTime can hold, with room to spare (about 1680 to 2250).
constexpr double kMaxSeconds = 7.8e9;

}  // namespace

platform::WallTime PairingIdentity::referenceDate() {
    return platform::WallTime(duration_cast<platform::WallTime::duration>(seconds(978307200)));
}

std::string PairingIdentity::toJSON() const {
    core::JSONObject object;
    object["uid"] = uid;
    object["hostId"] = hostId;
    if (email) object["email"] = *email;
    // The cast cuts toward zero, so digits finer than a microsecond are lost; 1.5 s after the
    // origin gives 1500000 and is written as 1.5.
    const auto micros = duration_cast<microseconds>(pairedAt - referenceDate()).count();
    object["pairedAt"] = static_cast<double>(micros) / 1e6;
    return core::writeWireJSON(core::JSONValue(std::move(object)));
}

std::optional<PairingIdentity> PairingIdentity::fromJSON(std::string_view bytes) {
    core::JSONValue value;
    try {
        value = core::readWireJSON(bytes);
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
    const auto* object = value.objectValue();
    if (!object) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        const auto* v = value.find(key);
        return v ? v->stringValue() : nullptr;
    };
    const std::string* uid = text("uid");
    const std::string* hostId = text("hostId");
    const auto* paired = value.find("pairedAt");
    if (!uid || !hostId || !paired) return std::nullopt;
    auto seconds = paired->doubleValue();
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > kMaxSeconds) return std::nullopt;

    PairingIdentity identity;
    identity.uid = *uid;
    identity.hostId = *hostId;
    // A null email counts as absent, but one of another type refuses the whole record.
    if (const auto* email = value.find("email"); email && !email->isNull()) {
        if (!email->stringValue()) return std::nullopt;
        identity.email = *email->stringValue();
    }
    // Rounding keeps a product just below a whole microsecond from losing one. The range check
    // above holds it to about 7.8e15, well inside 64 bits.
    const auto micros = static_cast<std::int64_t>(std::llround(*seconds * 1e6));
    identity.pairedAt = referenceDate() + duration_cast<platform::WallTime::duration>(microseconds(micros));
    return identity;
}

}  // namespace quillmere::host
