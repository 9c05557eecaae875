/*
 * Drafts are kept as small JSON objects, one per key, and are clamped whenever they are decoded or
 * saved. A read fills the cache on a miss. A save updates the cache first and the defaults store
 * second, so later reads see the new draft even when it could not be written. setText builds on
 * read and save, while clearAll finds a user's entries by decoding the uid back out of each stored
 * key. Notifying saves and clears end in raiseRevision.
 */
#include "core/chat/ComposerDraftStore.h"

#include <algorithm>
#include <cassert>

#include "core/chat/StoredNumber.h"
#include "core/documents/CanonicalEquality.h"
#include "core/documents/CoreError.h"
#include "core/documents/DefaultsKey.h"
#include "core/documents/JSONValue.h"
#include "core/documents/MemoryDefaults.h"
#include "core/text/TextRules.h"
#include "crypto/Base64URL.h"

namespace quillmere::core {

namespace {

std::int64_t utf16Length(std::string_view text) {
    return static_cast<std::int64_t>(std::min<std::size_t>(text::utf16Units(text), INT64_MAX));
}

// The bytes of strict padded standard Base64; none for anything else.
std::optional<std::string> standardBase64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string url(text);
    std::size_t fill = 0;
    // At most two fill marks are stripped, so "QQ==" reaches the decoder as "QQ" and "QUI=" as
    // "QUI". A third '=' stays in the text and is refused by the loop below.
    while (fill < 2 && !url.empty() && url.back() == '=') {
        url.pop_back();
        ++fill;
    }
    for (char& c : url) {
        // The URL alphabet's own marks must be refused before the translation, or "-" and "+"
        // would both be accepted for the same value.
        if (c == '-' || c == '_' || c == '=') return std::nullopt;
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    const auto bytes = crypto::Base64URL::decode(url);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The parts of a per-user key's suffix: a JSON array of strings; none when it is anything else.
std::optional<std::vector<std::string>> keyParts(std::string_view suffix) {
    const auto json = standardBase64Decoded(suffix);
    if (!json) return std::nullopt;
    try {
        const JSONValue value = readWireJSON(*json);
        const JSONArray* array = value.arrayValue();
        if (!array) return std::nullopt;
        std::vector<std::string> parts;
        for (const JSONValue& element : *array) {
            const std::string* part = element.stringValue();
            // One element that is not a string refuses the whole key; skipping it would shift the
            // later parts and could put another value in the uid's place.
            if (!part) return std::nullopt;
            parts.push_back(*part);
        }
        return parts;
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// A stored draft: an object with a string "text" and numbers "start" and "length"; none otherwise.
std::optional<ComposerDraftStore::Draft> decodedDraft(std::string_view bytes) {
    try {
        const JSONValue value = readWireJSON(bytes);
        const JSONValue* text = value.find("text");
        const JSONValue* start = value.find("start");
        const JSONValue* length = value.find("length");
        if (!text || !start || !length || !text->stringValue()) return std::nullopt;
        const auto s = StoredNumber::saturatingInt64(*start);
        const auto l = StoredNumber::saturatingInt64(*length);
        if (!s || !l) return std::nullopt;
        return ComposerDraftStore::Draft::make(*text->stringValue(), *s, *l);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// Returned by reference so that registration assigns the same pointer that shared() reads.
DefaultsStore*& registeredDefaults() {
    static DefaultsStore* store = nullptr;
    return store;
}

}  // namespace

ComposerDraftStore::Draft ComposerDraftStore::Draft::make(std::string text, std::int64_t start, std::int64_t length) {
    // The start is clamped first because the room left for the length depends on it. For "hello"
    // (n = 5), start 3 and length 9 give 3 and 2, start 9 gives 5 and 0, and negative values
    // become 0. The length is measured before the text is moved away.
    const std::int64_t n = utf16Length(text);
    const std::int64_t s = std::max<std::int64_t>(0, std::min(n, start));
    const std::int64_t l = std::max<std::int64_t>(0, std::min(n - s, length));
    return Draft{std::move(text), s, l};
}

ComposerDraftStore::ComposerDraftStore(DefaultsStore& defaults)
    : defaults_(&defaults), owner_(std::this_thread::get_id()) { }

ComposerDraftStore& ComposerDraftStore::shared() {
    // The store is chosen once, at the first call, and that call's thread becomes the owner. The
    // fallback finishes construction before the instance does, so it is also destroyed after it.
    static ComposerDraftStore instance = [] {
        if (DefaultsStore* store = registeredDefaults()) return ComposerDraftStore(*store);
        static MemoryDefaults fallback;
        return ComposerDraftStore(fallback);
    }();
    return instance;
}

void ComposerDraftStore::registerSharedDefaults(DefaultsStore& defaults) { registeredDefaults() = &defaults; }

std::string ComposerDraftStore::key(std::string_view uid, std::string_view scope) {
    return DefaultsKey::perUser(keyPrefix, {uid, scope});
}

ComposerDraftStore::Draft ComposerDraftStore::read(const std::string& key) {
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    assert(std::this_thread::get_id() == owner_ && "drafts are read on the thread that made the store");
    Draft draft;
    if (const auto bytes = defaults_->dataForKey(key)) {
        if (auto decoded = decodedDraft(*bytes)) draft = std::move(*decoded);
    }
    // The empty draft is cached too, for a missing entry as for undecodable bytes, so the next
    // read of this key does not go back to the defaults store.
    cache_.insert_or_assign(key, draft);
    return draft;
}

void ComposerDraftStore::save(const Draft& draft, const std::string& key, bool notify) {
    // Draft is a plain aggregate that a caller can fill by hand, so the selection is clamped again
    // here.
    const Draft clamped = Draft::make(draft.text, draft.start, draft.length);
    cache_.insert_or_assign(key, clamped);
    if (clamped.text.empty()) {
        defaults_->removeValue(key);
    } else {
        try {
            const JSONObject object{{"text", JSONValue(clamped.text)}, {"start", JSONValue(clamped.start)},
                {"length", JSONValue(clamped.length)}};
            defaults_->setData(key, writeWireJSON(JSONValue(object)));
        } catch (const CoreError&) {
            // A text the writer refuses (ill-formed UTF-8) is kept in the cache only.
        }
    }
    if (notify) raiseRevision();
}

void ComposerDraftStore::setText(std::string text, const std::string& key) {
    const Draft current = read(key);
    // Texts that differ only in Unicode composition count as the same. The new spelling is still
    // saved, and clamping fits the kept selection to it: a caret at 2 after "e" plus a combining
    // accent moves to 1 when the accented letter arrives as one unit.
    if (text::canonicallyEqual(text, current.text)) {
        save(Draft::make(std::move(text), current.start, current.length), key, true);
        return;
    }
    const std::int64_t end = utf16Length(text);
    save(Draft::make(std::move(text), end, 0), key, true);
}

void ComposerDraftStore::clearAll(std::string_view uid) {
    for (const std::string& stored : defaults_->allKeys()) {
        if (!stored.starts_with(keyPrefix)) continue;
        const auto parts = keyParts(std::string_view(stored).substr(keyPrefix.size()));
        // The decoded uid is compared, not the encoded text, because Base64 packs bytes in threes
        // and a uid need not end on a character boundary. Keys that do not decode are left alone.
        if (!parts || parts->empty() || (*parts)[0] != uid) continue;
        defaults_->removeValue(stored);
        if (const auto it = cache_.find(stored); it != cache_.end()) cache_.erase(it);
    }
    raiseRevision();
}

void ComposerDraftStore::clearAllShared(std::string_view uid) { shared().clearAll(uid); }

void ComposerDraftStore::raiseRevision() {
    // Raised before the call, so a callback that reads revision() sees the value it was passed.
    ++revision_;
    if (onChange_) onChange_(revision_);
}

}  // namespace quillmere::core
