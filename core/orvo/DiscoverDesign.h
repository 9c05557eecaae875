#pragma once
// Designed Discover pages: a short rich-text document with an optional picture, date and named
// pictures, and two kinds of designed blocks (a timeline and a chart). Pages are hostile input: the
// record holds only what a whitelist sanitizer kept, within fixed limits, and drops everything
// else silently. Pure; any thread.
#include "core/documents/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core {

namespace DiscoverDesign {

// The sanitized document. Nodes nested deeper than the wire reader's depth limit are dropped, so
// the walk's depth is bounded whatever the caller built.
JSONArray safe(const JSONArray& doc);
// The picture when it is a PNG, JPEG or WebP data address of at most 16000 UTF-16 units.
std::optional<std::string> safeIcon(const std::optional<std::string>& icon);
// Named pictures with a refused value or a name over 253 characters dropped; none when empty.
std::optional<std::map<std::string, std::string>> safeIcons(
    const std::optional<std::map<std::string, std::string>>& icons);

class Page {
public:
    // Every field sanitized; never fails.
    Page(const JSONArray& doc, const std::optional<std::string>& icon, std::optional<std::int64_t> date,
        const std::optional<std::map<std::string, std::string>>& icons);
    // None when nothing worth showing remains: an empty document, no icon and no date.
    static std::optional<Page> make(const JSONArray& doc, const std::optional<std::string>& icon,
        std::optional<std::int64_t> date, const std::optional<std::map<std::string, std::string>>& icons);

    // Each field read tolerantly (missing or of another type counts as absent), then sanitized.
    // Throws CoreError(typeMismatch) when the value is no object.
    static Page decode(const JSONValue& value);
    // Reads the bytes with the wire reader first (CoreError(invalidJSON) past its depth limit).
    static Page read(std::string_view bytes);
    JSONValue encoded() const;
    std::string json() const;

    const JSONArray& doc() const { return doc_; }
    const std::optional<std::string>& icon() const { return icon_; }
    std::optional<std::int64_t> date() const { return date_; }
    const std::optional<std::map<std::string, std::string>>& icons() const { return icons_; }

    bool operator==(const Page&) const = default;

private:
    JSONArray doc_;
    std::optional<std::string> icon_;
    std::optional<std::int64_t> date_;
    std::optional<std::map<std::string, std::string>> icons_;
};

}  // namespace DiscoverDesign

}  // namespace quillmere::core
