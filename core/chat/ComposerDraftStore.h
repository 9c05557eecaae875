// The unsent text of every composer with its selection, kept per signed-in user and composer scope in
// the defaults store behind an in-memory cache, so a half-written message survives leaving the screen
// and restarting the client. Main thread only; views read `revision` and are told through the change
// callback after every notifying change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "core/documents/Ulid.h"

namespace quillmere::core {

class ComposerDraftStore {
public:
    static constexpr std::string_view keyPrefix = "qm-draft-v1:";

    // A draft's text and selection, both in UTF-16 code units, always inside the text.
    struct Draft {
        std::string text;
        std::int64_t start = 0;
        std::int64_t length = 0;

        // The text with start and length clamped: 0 <= start <= n and 0 <= length <= n - start, where n
        // is the text's UTF-16 length.
        static Draft make(std::string text, std::int64_t start, std::int64_t length);
        bool operator==(const Draft&) const = default;
    };

    explicit ComposerDraftStore(DefaultsStore& defaults);

    // The instance over the store the program registered (an in-memory store until it does).
    static ComposerDraftStore& shared();
    // Called once at start-up, before the first use of `shared`; the store must outlive the program.
    static void registerSharedDefaults(DefaultsStore& defaults);

    // "qm-draft-v1:" and the standard Base64 of the compact JSON array [uid, scope].
    static std::string key(std::string_view uid, std::string_view scope);

    // The cached draft, else the stored one, else the empty draft; whatever was found is cached.
    Draft read(const std::string& key);
    // Caches the clamped draft and stores it (an empty text removes the entry); a draft whose text
    // cannot be written as JSON leaves the stored entry as it was.
    void save(const Draft& draft, const std::string& key, bool notify);
    // A new text puts a caret at its end; the same text keeps the selection. Always notifies.
    void setText(std::string text, const std::string& key);
    // Removes every draft of the user and raises the revision, whether or not any was found.
    void clearAll(std::string_view uid);
    // `clearAll` on the shared instance.
    static void clearAllShared(std::string_view uid);

    std::int64_t revision() const { return revision_; }
    // Called with the new revision after each notifying change.
    void setOnChange(std::function<void(std::int64_t)> onChange) { onChange_ = std::move(onChange); }

private:
    void raiseRevision();

    DefaultsStore* defaults_;
    std::map<std::string, Draft, std::less<>> cache_;
    std::int64_t revision_ = 0;
    std::function<void(std::int64_t)> onChange_;
    [[maybe_unused]] std::thread::id owner_;
};

}  // namespace quillmere::core
