// The account cipher bound to one user's board: decides, for every text or byte field that crosses
// between this computer and the board's documents, whether it is sealed on the way out and opened on
// the way in, and what a reader sees when a field does not open. Every operation takes the field
// path first and the value second; the path is bound into the seal, so a value opens only where it
// was sealed.
//
// A small value: copies share the (immutable) cipher; only `readable` can change. Any thread.
#pragma once

#include "core/documents/AgentProfile.h"
#include "core/documents/CommandDoc.h"
#include "core/documents/ItemDoc.h"
#include "core/documents/Mutation.h"
#include "core/documents/RunDoc.h"
#include "core/documents/TaskDoc.h"
#include "crypto/Bytes.h"
#include "crypto/Cipher.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work {

class WorkKeychain;

class BoardCipher {
public:
    // Opens nothing, seals nothing.
    static BoardCipher passthrough(std::string uid);
    // Encrypted, without a key: every text reads "Encrypted"; sealing and opening bytes throw locked.
    static BoardCipher locked(std::string uid);
    // Encrypted: everything is sealed on the way out and every text field is opened.
    static BoardCipher work(std::string uid, std::shared_ptr<const crypto::Cipher> cipher);
    // Writes plain; opens only what looks sealed, and shows what does not open as stored.
    static BoardCipher readable(std::string uid, std::shared_ptr<const crypto::Cipher> cipher);
    // An encrypting board over the keychain's account secret; none when the item is missing,
    // unreadable or not a 16-byte secret.
    static std::optional<BoardCipher> fromKeychain(std::string uid, const WorkKeychain& keychain);

    const std::string& uid() const { return uid_; }
    const std::shared_ptr<const crypto::Cipher>& cipher() const { return cipher_; }
    bool encrypts() const { return encrypts_; }
    bool isReadable() const { return readable_; }
    void setReadable(bool readable) { readable_ = readable; }
    bool opens() const { return encrypts_ || readable_; }
    bool canWrite() const { return cipher_ != nullptr; }

    // "Encrypted".
    static const std::string& placeholder();
    // Whether a text has the form of a sealed text field; nothing is decrypted.
    static bool looksSealed(std::string_view text) noexcept;
    // Whether the whole text decodes to an envelope.
    static bool isBlob(std::string_view text) noexcept;

    // Never fails: what does not open is "Encrypted" on an encrypting board and unchanged otherwise.
    std::string openField(std::string_view path, std::string_view text) const noexcept;
    std::optional<std::string> open(std::string_view path, const std::optional<std::string>& text) const noexcept;
    // Unchanged on a board that does not encrypt; throws WorkError locked without a cipher, and the
    // cipher's CryptoError as it comes.
    std::string seal(std::string_view path, std::string_view text) const;
    crypto::Bytes sealBytes(std::string_view path, crypto::ByteView bytes) const;
    // Unchanged on a board that opens nothing; WorkError locked without a cipher; a readable board
    // gives back bytes that do not open, an encrypting one throws the cipher's error.
    crypto::Bytes openBytes(std::string_view path, crypto::ByteView bytes) const;

    // The shared documents with their sealed fields opened; never fail.
    core::TaskDoc open(const core::TaskDoc& task) const;
    core::RunDoc open(const core::RunDoc& run) const;
    core::ItemDoc open(const core::ItemDoc& item, std::string_view taskId, std::string_view runId) const;
    core::CommandDoc open(const core::CommandDoc& command, std::string_view taskId) const;
    core::AgentProfile open(const core::AgentProfile& profile) const;
    std::string openMemory(std::string_view text) const;
    // Throws CryptoError badPath for an id the path builder refuses.
    std::string commandFieldPath(std::string_view taskId, std::string_view commandId, std::string_view field) const;
    // A canvas update's standard base64 text; none when an encrypting board cannot open it.
    std::optional<std::string> openCanvasUpdate(
        std::string_view value, std::string_view taskId, std::string_view updateId) const;
    // Throws WorkError locked or malformed, or the cipher's error.
    std::string sealCanvasUpdate(std::string_view value, std::string_view taskId, std::string_view updateId) const;

    // The mutation with the arguments that end in sealed fields sealed at their document paths and
    // its seal hints turned into setting seals; on a board that does not encrypt, only the hints go.
    // Throws WorkError locked, or the sealing's CryptoError; nothing half-sealed is ever returned.
    core::Mutation seal(const core::Mutation& mutation) const;
    static core::Mutation withoutSealHints(const core::Mutation& mutation);
    // Where the setting of a hint key is sealed. Throws CryptoError badPath for a refused id.
    std::string sealPath(std::string_view key, std::string_view taskId) const;

private:
    BoardCipher(std::string uid, std::shared_ptr<const crypto::Cipher> cipher, bool encrypts, bool readable)
        : uid_(std::move(uid)), cipher_(std::move(cipher)), encrypts_(encrypts), readable_(readable) { }

    std::string uid_;
    std::shared_ptr<const crypto::Cipher> cipher_;
    bool encrypts_;
    bool readable_;
};

}  // namespace quillmere::work
