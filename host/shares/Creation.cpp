/*
 * Decides whether a creation record may be stored and derives its canvas node. validated() checks
 * the record's own fields, hands each version to the studio or story check according to the
 * record's type, and ends with the edits; a broken rule ends in invalid(), which throws without
 * saying which one. node() goes through currentVersion() and checks only that this version exists,
 * so it leans on validated() having run before.
 */
#include "host/shares/Creation.h"

#include "core/text/IcuText.h"
#include "core/text/TextRules.h"

#include <algorithm>
#include <set>

namespace quillmere::host {

namespace {

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxModelCharacters = 40;

[[noreturn]] void invalid() { throw HostError(HostError::Code::creationInvalid); }

// Compares ASCII ranges on an unsigned byte, so the locale plays no part and the bytes of a
// non-ASCII UTF-8 character all fail.
bool isIdByte(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool blank(std::string_view text) { return core::text::trimmedWhitespace(text).empty(); }

bool oneOf(std::string_view text, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), text) != options.end();
}

bool validOptionalId(const std::optional<std::string>& id) { return !id || Creation::isValidId(*id); }

void checkStudioVersion(const Creation::Version& version) {
    if (!oneOf(version.kind, {"picture", "loop", "video"})) invalid();
    if (!version.asset || !Creation::isValidId(*version.asset)) invalid();
    // The test is on the optional, not its size, so an empty page list is refused too.
    if (version.pages) invalid();
}

void checkStoryVersion(const Creation::Version& version) {
    if (!oneOf(version.kind, {"story", "cards", "audio"})) invalid();
    // Unlike a studio version, a story version must be kept even when it is not the current one.
    if (version.asset || !version.kept) invalid();
    if (!version.pages || version.pages->empty()) invalid();
    std::set<std::string_view> pageIds;
    for (const Creation::Page& page : *version.pages) {
        if (!pageIds.insert(page.id).second) invalid();
        if (!Creation::isValidId(page.id) || !validOptionalId(page.image) || !validOptionalId(page.audio)) invalid();
    }
}

void checkEdits(const Creation& creation) {
    if (!creation.edits) return;
    // An absent list passes for either type, but a story is refused even with an empty one.
    if (creation.type != "studio" || creation.edits->size() > 3) invalid();
    std::set<std::string_view> kinds;
    for (const Creation::Edit& edit : *creation.edits) {
        if (!kinds.insert(edit.kind).second) invalid();
        if (!Creation::isValidId(edit.id)) invalid();
        if (edit.kind == "crop") {
            if (edit.value != 1.0 && edit.value != 0.8 && edit.value != 1.5) invalid();
        } else if (edit.kind == "light" || edit.kind == "color") {
            // Both ends are allowed: 50 and 150 pass, 151 fails. The negated form also refuses
            // NaN, for which both comparisons are false.
            if (!(edit.value >= 50 && edit.value <= 150)) invalid();
        } else {
            invalid();
        }
    }
}

}  // namespace

bool hasInvalidIdCharacter(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isIdByte(static_cast<unsigned char>(c)); });
}

bool Creation::isValidId(std::string_view id) noexcept {
    return !id.empty() && id.size() <= kMaxIdBytes && !hasInvalidIdCharacter(id);
}

Creation Creation::validated() const {
    if (!isValidId(id) || blank(name)) invalid();
    // Emptiness is tested first because front() on an empty vector is undefined. A non-empty list
    // also means the loop below runs and refuses an unknown type.
    if (versions.empty() || !versions.front().kept) invalid();
    // Ids may still repeat at this point; the loop refuses duplicates, so in a record that passes,
    // currentVersion() finds this same kept version.
    if (std::none_of(versions.begin(), versions.end(), [&](const Version& v) { return v.kept && v.id == current; }))
        invalid();
    std::set<std::string_view> seen;
    for (const Version& version : versions) {
        if (!isValidId(version.id) || blank(version.name)) invalid();
        // A version grows only from one listed before it, which also rules out naming itself.
        if (version.parent && !seen.contains(*version.parent)) invalid();
        if (!seen.insert(version.id).second) invalid();
        if (type == "studio")
            checkStudioVersion(version);
        else if (type == "story")
            checkStoryVersion(version);
        else
            invalid();
    }
    // Length is counted in graphemes, not bytes: 40 emoji of four UTF-8 bytes each pass at 160
    // bytes.
    for (const Version& version : versions)
        if (version.model &&
            core::icutext::graphemeCount(core::icutext::fromUTF8(*version.model)) > kMaxModelCharacters)
            invalid();
    checkEdits(*this);
    return *this;
}

const Creation::Version* Creation::currentVersion() const {
    const auto it = std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.id == current; });
    return it == versions.end() ? nullptr : &*it;
}

Creation::Node Creation::node() const {
    const Version* version = currentVersion();
    if (!version) invalid();
    // Stays empty when a story's first page has no image; later pages are not searched.
    std::string cover;
    if (version->asset)
        cover = *version->asset;
    else if (version->pages && !version->pages->empty() && version->pages->front().image)
        cover = *version->pages->front().image;
    return Node{type, {id, name, std::move(cover), version->kind}};
}

}  // namespace quillmere::host
