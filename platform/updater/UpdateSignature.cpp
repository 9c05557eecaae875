/*
 * Decodes base64 keys and signatures and checks Ed25519 signatures through OpenSSL; both entry
 * points decode through one strict helper and test the exact byte count before OpenSSL sees the
 * bytes.
 */
#include "platform/updater/UpdateSignature.h"

#include "crypto/StandardBase64.h"

#include <openssl/evp.h>

#include <memory>

namespace quillmere::platform {

namespace {

std::optional<QByteArray> strictBase64(std::string_view text) {
    auto result = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

}  // namespace

std::optional<UpdateSignature::PublicKey> UpdateSignature::publicKeyFromBase64(std::string_view text) {
    const auto raw = strictBase64(text);
    // The copy below has no bound of its own, so this check is what keeps it inside the 32-byte
    // array.
    if (!raw || raw->size() != 32) return std::nullopt;
    PublicKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
}

bool UpdateSignature::verify(const PublicKey& key, const QByteArray& data, std::string_view signatureBase64) {
    const auto signature = strictBase64(signatureBase64);
    if (!signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, which is also why the
    // data goes in whole, in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Errors can come back as negative numbers, which would convert to true; only 1 means a match.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
               static_cast<std::size_t>(signature->size()), reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<std::size_t>(data.size())) == 1;
}

}  // namespace quillmere::platform
