#include "crypto/internal/Envelope.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoFormat.h"
#include "crypto/internal/Labels.h"
#include "crypto/internal/OpenSSL.h"
#include "crypto/Utf8.h"

#include <algorithm>
#include <array>
#include <span>

namespace quillmere::crypto::internal {

Bytes derive(ByteView inputKeyMaterial, ByteView salt, std::string_view label, std::size_t outputBytes) {
    return hkdfSha256(inputKeyMaterial, salt, bytesOf(label), outputBytes);
}

SymmetricKey deriveKey(ByteView inputKeyMaterial, ByteView salt, std::string_view label) {
    const SecretBytes raw(derive(inputKeyMaterial, salt, label, 32));
    SymmetricKey key;
    std::copy(raw.view().begin(), raw.view().end(), key.bytes.begin());
    return key;
}

void checkPath(std::string_view path) {
    const bool bad = path.empty() || path.size() > static_cast<std::size_t>(CryptoFormat::maxPathBytes) ||
        path.front() == '/' || path.back() == '/' || path.find('\0') != std::string_view::npos ||
        path.find("//") != std::string_view::npos;
    if (bad) throw CryptoError(CryptoError::Code::badPath);
}

Bytes pathAAD(std::string_view path) {
    checkPath(path);
    Bytes aad;
    aad.reserve(path.size() + 1);
    aad.push_back(CryptoFormat::version);
    aad.insert(aad.end(), path.begin(), path.end());
    return aad;
}

namespace {

// The additional data of a field in a buffer of its own size, without a heap allocation: byte 1
// followed by the path. Throws badPath.
class PathAAD {
public:
    explicit PathAAD(std::string_view path) {
        checkPath(path);
        bytes_[0] = CryptoFormat::version;
        std::copy(path.begin(), path.end(), bytes_.begin() + 1);
        size_ = path.size() + 1;
    }
    ByteView view() const { return ByteView(bytes_.data(), size_); }

private:
    std::array<std::uint8_t, CryptoFormat::maxPathBytes + 1> bytes_;
    std::size_t size_ = 0;
};

// Opens into `out`, which is as long as the envelope's ciphertext.
void openInto(ByteView envelope, const PathAAD& aad, const SymmetricKey& key, std::span<std::uint8_t> out) {
    const ByteView nonce = envelope.subspan(1, CryptoFormat::nonceBytes);
    const ByteView tag = envelope.last(CryptoFormat::tagBytes);
    const ByteView ciphertext =
        envelope.subspan(1 + CryptoFormat::nonceBytes, envelope.size() - CryptoFormat::fieldOverhead);
    if (!aesGcmOpen(key.view(), nonce, aad.view(), ciphertext, tag, out))
        throw CryptoError(CryptoError::Code::authFailed);
}

void checkEnvelope(ByteView envelope) {
    if (envelope.size() < static_cast<std::size_t>(CryptoFormat::fieldOverhead))
        throw CryptoError(CryptoError::Code::badLength);
    if (envelope[0] != CryptoFormat::version) throw CryptoError(CryptoError::Code::badVersion);
}

}  // namespace

Bytes sealEnvelope(ByteView plaintext, std::string_view path, const SymmetricKey& key) {
    const PathAAD aad(path);
    if (plaintext.size() > static_cast<std::size_t>(CryptoFormat::maxPlaintext))
        throw CryptoError(CryptoError::Code::tooLarge);
    // Sealed straight into the envelope's own storage, which is not zeroed first: every byte of it
    // is written here. It never holds the plaintext.
    Bytes out = unsetBytes(plaintext.size() + CryptoFormat::fieldOverhead);
    const std::span<std::uint8_t> envelope(out);
    envelope[0] = CryptoFormat::version;
    const std::span<std::uint8_t> nonce = envelope.subspan(1, CryptoFormat::nonceBytes);
    randomBytes(nonce);
    aesGcmSeal(key.view(), nonce, aad.view(), plaintext, envelope.subspan(1 + CryptoFormat::nonceBytes));
    return out;
}

Bytes openEnvelope(ByteView envelope, std::string_view path, const SymmetricKey& key) {
    const PathAAD aad(path);
    checkEnvelope(envelope);
    // Not zeroed first: the open writes every byte, and wipes them all when the tag is refused.
    Bytes plaintext = unsetBytes(envelope.size() - CryptoFormat::fieldOverhead);
    openInto(envelope, aad, key, plaintext);
    return plaintext;
}

std::string sealTextField(std::string_view text, std::string_view path, const SymmetricKey& key) {
    const PathAAD aad(path);
    const ByteView plaintext = bytesOf(text);
    if (plaintext.size() > static_cast<std::size_t>(CryptoFormat::maxPlaintext))
        throw CryptoError(CryptoError::Code::tooLarge);
    // The envelope is encoded as the seal hands it over, with no byte form of it in between; the
    // bytes that do not yet fill a three-byte group wait for the next piece.
    std::string out;
    out.reserve(((plaintext.size() + CryptoFormat::fieldOverhead) * 4 + 2) / 3);
    std::array<std::uint8_t, 3> group;
    std::size_t grouped = 0;
    const auto add = [&](ByteView piece) {
        while (grouped > 0 && grouped < 3 && !piece.empty()) {
            group[grouped++] = piece.front();
            piece = piece.subspan(1);
        }
        if (grouped == 3) {
            Base64URL::encodeAppend(group, out);
            grouped = 0;
        }
        if (grouped > 0) return;
        const std::size_t whole = piece.size() / 3 * 3;
        Base64URL::encodeAppend(piece.first(whole), out);
        for (const std::uint8_t b : piece.subspan(whole)) group[grouped++] = b;
    };
    std::array<std::uint8_t, 1 + CryptoFormat::nonceBytes> head;
    head[0] = CryptoFormat::version;
    randomBytes(std::span<std::uint8_t>(head).subspan(1));
    add(head);
    aesGcmSealPieces(key.view(), ByteView(head).subspan(1), aad.view(), plaintext, add);
    Base64URL::encodeAppend(ByteView(group.data(), grouped), out);
    return out;
}

std::string openTextField(std::string_view text, std::string_view path, const SymmetricKey& key) {
    const PathAAD aad(path);
    auto envelope = Base64URL::decode(text);
    if (!envelope) throw CryptoError(CryptoError::Code::badLength);
    checkEnvelope(*envelope);
    // Opened straight into the text that is returned: no second copy of the plaintext.
    std::string out(envelope->size() - CryptoFormat::fieldOverhead, '\0');
    openInto(*envelope, aad, key, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    if (!isValidUtf8(out)) {
        wipe(out.data(), out.size());
        throw CryptoError(CryptoError::Code::authFailed);
    }
    return out;
}

}  // namespace quillmere::crypto::internal
