/*
 * Reads a loosely typed device document into a record, then turns that record into a display name
 * and a one-line status. Missing or mistyped text fields become empty optionals, so the wording
 * functions choose a fallback instead of failing.
 */
#include "core/documents/DeviceRecord.h"

#include "core/documents/JSONNumber.h"

namespace quillmere::core {

namespace {

std::optional<std::string> stringField(const JSONObject& data, const std::string& key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    // A value of another JSON type counts as absent, not as an error.
    if (const std::string* s = it->second.stringValue()) return *s;
    return std::nullopt;
}

}  // namespace

DeviceRecord::DeviceRecord(std::string id_, const JSONObject& data)
    : id(std::move(id_)), platform(stringField(data, "platform")), appVersion(stringField(data, "app_version")),
      appBuild(stringField(data, "app_build")), os(stringField(data, "os")), model(stringField(data, "model")) {
    if (auto it = data.find("updated_at"); it != data.end()) {
        // A fractional time is cut toward zero, so 1999.9 becomes 1999.
        if (auto x = it->second.doubleValue()) updatedAt = toInt64(*x, IntRounding::towardZero);
    }
}

std::string DeviceWords::name(const DeviceRecord& device) {
    // The model is tested before the platform, because an iPad whose platform is "ios" would
    // otherwise be called an iPhone.
    if (device.model && device.model->starts_with("iPad")) return "iPad";
    if (device.model && device.model->starts_with("iPhone")) return "iPhone";
    if (device.platform == std::optional<std::string>("ios")) return "iPhone";
    if (device.platform == std::optional<std::string>("android")) return "Android phone";
    return "Browser";
}

std::string DeviceWords::line(const DeviceRecord& device, std::int64_t now) {
    std::string text = device.appBuild && !device.appBuild->empty() ? "Build " + *device.appBuild
                                                                    : std::string("Build not reported yet");
    const std::string separator = " \u00B7 ";
    if (device.os && !device.os->empty()) text += separator + *device.os;
    std::int64_t d = 0;
    // A moment so far from now that the difference leaves the 64-bit range says nothing about activity.
    if (device.updatedAt && !__builtin_sub_overflow(now, *device.updatedAt, &d)) {
        constexpr std::int64_t hour = 3600000, day = 86400000;
        text += separator;
        // A time ahead of now gives a negative difference and also lands here.
        if (d < hour) {
            text += "Active now";
        } else if (d < day) {
            text += "Active " + std::to_string(d / hour) + " h ago";
        } else {
            // Whole days are rounded down: 172799999 ms gives 1 day, 172800000 ms gives 2 days.
            const std::int64_t days = d / day;
            text += "Active " + std::to_string(days) + (days == 1 ? " day" : " days") + " ago";
        }
    }
    return text;
}

}  // namespace quillmere::core
