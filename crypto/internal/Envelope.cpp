#include "crypto/internal/Envelope.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoFormat.h"
#include "crypto/internal/Labels.h"
#include "crypto/internal/OpenSSL.h"
#include "crypto/Utf8.h"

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

Bytes sealEnvelope(ByteView plaintext, std::string_view path, const SymmetricKey& key) {
    const Bytes aad = pathAAD(path);
    if (plaintext.size() > static_cast<std::size_t>(CryptoFormat::maxPlaintext))
        throw CryptoError(CryptoError::Code::tooLarge);
    Bytes out(plaintext.size() + CryptoFormat::fieldOverhead);
    out[0] = CryptoFormat::version;
    const std::span<std::uint8_t> nonce(out.data() + 1, CryptoFormat::nonceBytes);
    randomBytes(nonce);
    aesGcmSeal(key.view(), nonce, aad, plaintext, std::span<std::uint8_t>(out).subspan(1 + CryptoFormat::nonceBytes));
    return out;
}

Bytes openEnvelope(ByteView envelope, std::string_view path, const SymmetricKey& key) {
    const Bytes aad = pathAAD(path);
    if (envelope.size() < static_cast<std::size_t>(CryptoFormat::fieldOverhead))
        throw CryptoError(CryptoError::Code::badLength);
    if (envelope[0] != CryptoFormat::version) throw CryptoError(CryptoError::Code::badVersion);
    const ByteView nonce = envelope.subspan(1, CryptoFormat::nonceBytes);
    const ByteView tag = envelope.last(CryptoFormat::tagBytes);
    const ByteView ciphertext = envelope.subspan(1 + CryptoFormat::nonceBytes,
                                                 envelope.size() - CryptoFormat::fieldOverhead);
    Bytes plaintext(ciphertext.size());
    if (!aesGcmOpen(key.view(), nonce, aad, ciphertext, tag, plaintext))
        throw CryptoError(CryptoError::Code::authFailed);
    return plaintext;
}

std::string sealTextField(std::string_view text, std::string_view path, const SymmetricKey& key) {
    return Base64URL::encode(sealEnvelope(bytesOf(text), path, key));
}

std::string openTextField(std::string_view text, std::string_view path, const SymmetricKey& key) {
    auto envelope = Base64URL::decode(text);
    if (!envelope) throw CryptoError(CryptoError::Code::badLength);
    const SecretBytes plaintext(openEnvelope(*envelope, path, key));
    std::string out(plaintext.textView());
    if (!isValidUtf8(out)) {
        wipe(out.data(), out.size());
        throw CryptoError(CryptoError::Code::authFailed);
    }
    return out;
}

}  // namespace quillmere::crypto::internal
