/*
 * Turns an accepted web link into a pending record, and combines a freshly encoded library
 * document with the stored one. pending runs check before it builds the key, so a refused link
 * yields no record. merged starts from a copy of the encoded document and adds stored keys only
 * where that copy has none, apart from brief.
 */
#include "core/orvo/DiscoverLink.h"

#include "core/documents/CoreError.h"
#include "core/orvo/OrvoModel.h"

#include <algorithm>

namespace quillmere::core {
namespace {

[[noreturn]] void refuse() { throw CoreError(CoreError::Code::invalidURL, "", "not a link Discover takes"); }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

template <std::size_t N> bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

}  // namespace

void DiscoverLink::check(const WebAddress& link) {
    if (!link.scheme) refuse();
    const std::string scheme = lowered(*link.scheme);
    if (scheme != "https" && scheme != "http") refuse();
    if (!link.host || link.host->empty()) refuse();
    if (link.userinfo) refuse();
}

DiscoverLink::Pending DiscoverLink::pending(
    std::string_view uid, const WebAddress& link, std::optional<std::string> note, std::int64_t savedAt) {
    check(link);
    if (uid.empty()) refuse();
    std::string key;
    // keyPart can throw a CoreError of its own; the caller gets invalidURL instead, the same code
    // as for a refused link.
    try {
        key = "story:" + OrvoModel::keyPart(uid) + ":link:" + OrvoModel::keyPart(link.text);
    } catch (const CoreError&) {
        refuse();
    }
    return Pending{std::move(key), link.text, std::move(note), savedAt, true};
}

JSONObject DiscoverLibraryMerge::merged(const std::optional<JSONObject>& stored, const JSONObject& encoded) {
    if (!stored) return encoded;
    JSONObject out = encoded;
    // An owned key missing from the encoded document stays missing, so the owner can delete it by
    // not writing it.
    for (const auto& [key, value] : *stored)
        if (!contains(ownedTop, key) && !out.contains(key)) out.emplace(key, value);
    // A prefs value that is no object counts as empty. With a stored document the result gets a
    // prefs object even when neither side had one.
    JSONObject prefs;
    if (auto it = encoded.find("prefs"); it != encoded.end() && it->second.objectValue())
        prefs = *it->second.objectValue();
    if (auto it = stored->find("prefs"); it != stored->end() && it->second.objectValue())
        for (const auto& [key, value] : *it->second.objectValue())
            if (!contains(ownedPrefs, key) && !prefs.contains(key)) prefs.emplace(key, value);
    out.insert_or_assign("prefs", std::move(prefs));
    if (auto it = stored->find("brief"); it != stored->end()) out.insert_or_assign("brief", it->second);
    return out;
}

}  // namespace quillmere::core
