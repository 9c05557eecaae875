#pragma once
// One of the account's devices (phone, tablet, browser) as its cloud document describes it, and the
// words a device list shows for it. The library only reads these documents.
#include <cstdint>
#include <optional>
#include <string>

#include "core/documents/JSONValue.h"

namespace quillmere::core {

struct DeviceRecord {
    std::string id;
    std::optional<std::string> platform;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBuild;
    std::optional<std::string> os;
    std::optional<std::string> model;
    std::optional<std::int64_t> updatedAt;  // Int64 ms

    DeviceRecord() = default;
    // Takes each field from the document's decoded fields when it has the right type; never fails.
    DeviceRecord(std::string id, const JSONObject& data);
    bool operator==(const DeviceRecord&) const = default;
};

namespace DeviceWords {
std::string name(const DeviceRecord& device);
// "Build …", the operating system and the last activity, joined by " · ".
std::string line(const DeviceRecord& device, std::int64_t now);
}  // namespace DeviceWords

}  // namespace quillmere::core
