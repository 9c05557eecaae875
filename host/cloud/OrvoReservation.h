#pragma once

// The service's reservation of one board key admission, as the web API exchanges it: a JSON object
// whose keys are the field names; "epoch" is optional.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmere::host {

struct OrvoReservation {
    std::string id;
    std::string uid;
    std::string pairing;
    std::string instance;
    std::string previous;
    std::string proof;
    std::optional<std::string> epoch;

    bool operator==(const OrvoReservation&) const = default;
    static auto wireFields();  // the keys, for the record engine

    // Throws HostError(badRecord) naming the key when a required key is missing or a value has the
    // wrong type; unknown keys are ignored.
    static OrvoReservation fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;
};

}  // namespace quillmere::host
