/*
 * Wraps OpenSSL's digest, HMAC, HKDF, AES-256-GCM and X25519 calls in functions over byte views,
 * together with memory wiping and a random source that can be made to fail. Two kinds of failure
 * are kept apart: require throws when the platform lets a call down, while opening and key
 * agreement report input they refuse through false or an empty optional. Sealing and opening draw
 * on one per-thread cache of keyed contexts, so each message must set its nonce first, then feed
 * the additional data, then the text, and handle the tag around the final call. Handles from
 * OpenSSL sit in unique_ptr, so a throw from require releases them.
 */
#include "crypto/internal/OpenSSL.h"

#include "crypto/SecureRandom.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillmere::crypto {

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away. A
// null pointer or a zero size does nothing.
void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

namespace internal {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

// A failure of the platform where the inputs are already known to be well formed (allocation,
// a missing algorithm). It is not an outcome a caller can act on.
[[noreturn]] void platformFailure() { throw std::runtime_error("cryptography platform failure"); }

// Unlike assert, this evaluates its argument in every build, which matters because the OpenSSL
// calls themselves are written inside it.
void require(bool ok) {
    if (!ok) platformFailure();
}

// EVP update calls take an int length. Without the check, a size above INT_MAX would arrive there
// as a negative or shortened length.
int checkedInt(std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) platformFailure();
    return static_cast<int>(n);
}

// OpenSSL wants a non-null pointer even for zero-length input.
const unsigned char* ptr(ByteView v) {
    static const unsigned char empty = 0;
    return v.empty() ? &empty : v.data();
}

// The key type fixes the length at 32 bytes, so a null result cannot come from a wrong size and
// counts as a platform failure.
PKey rawX25519Private(const X25519Key& key) {
    PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
    require(pkey != nullptr);
    return pkey;
}

}  // namespace

// Aborting rather than throwing means no handler can catch the failure and carry on with a buffer
// that holds no random bytes.
void randomBytes(std::span<std::uint8_t> out) {
    if (!fillSecureRandom(out)) std::abort();
}

}  // namespace internal

namespace {
// A count rather than a flag, so FailingSecureRandom objects may overlap: the source works again
// only when the last one is gone. It is shared by the whole process, so one object makes draws
// fail on every thread.
std::atomic<int> failingSources{0};
}  // namespace

// An empty span succeeds without a draw, unless a FailingSecureRandom is alive. On false the whole
// buffer has been wiped.
bool fillSecureRandom(std::span<std::uint8_t> out) noexcept {
    // OpenSSL's per-thread DRBG, seeded and reseeded from the kernel: no system call per draw.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    bool ok = failingSources.load(std::memory_order_relaxed) == 0;
    // RAND_bytes takes an int count, so large requests are split into chunks of 2^30 bytes, which
    // fit. A request of 2^30 + 5 bytes makes two draws, the second of 5. The first failed draw
    // ends the loop.
    for (std::size_t done = 0; ok && done < out.size(); done += kChunk) {
        const std::size_t n = std::min(kChunk, out.size() - done);
        ok = RAND_bytes(out.data() + done, static_cast<int>(n)) == 1;
    }
    // Wipes the chunks that did succeed as well, so a caller never finds a half-random buffer.
    if (!ok) wipe(out.data(), out.size());
    return ok;
}

FailingSecureRandom::FailingSecureRandom() noexcept { failingSources.fetch_add(1); }
FailingSecureRandom::~FailingSecureRandom() { failingSources.fetch_sub(1); }

namespace internal {

Digest sha256(ByteView data) {
    Digest out{};
    unsigned int len = 0;
    require(EVP_Digest(ptr(data), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1 && len == out.size());
    return out;
}

// The key goes through ptr because EVP_MAC_init reads a null key pointer as no key given, whereas
// an empty key here means a key of length zero.
Digest hmacSha256(ByteView key, ByteView message) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    require(mac != nullptr);
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    require(ctx != nullptr);
    // The parameter stores a pointer to this array, not a copy, so it must outlive the init call.
    // The length 0 passed below tells OpenSSL to measure the string itself.
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    require(EVP_MAC_init(ctx.get(), ptr(key), key.size(), params) == 1);
    require(EVP_MAC_update(ctx.get(), ptr(message), message.size()) == 1);
    Digest out{};
    std::size_t len = 0;
    require(EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size());
    return out;
}

// HKDF-SHA-256 can give at most 255 blocks of 32 bytes, so asking for more than 8,160 bytes makes
// the derivation fail and this throws.
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputBytes) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr);
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    require(ctx != nullptr);
    char digestName[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. With a salt all five are used, so
    // another parameter needs a larger array. Without one, n closes the gap and the end marker
    // lands at index 3.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ptr(inputKeyMaterial)), inputKeyMaterial.size());
    // Leaving the salt out gives the RFC's default (hash-length zeros), which an empty salt means.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(ptr(info)), info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(outputBytes);
    require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1);
    return out;
}

// The early return on length reveals only the sizes, not where the contents differ. Empty views
// return before the comparison because their data pointers may be null.
bool constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// The AES-256-GCM contexts of the keys this thread used last, each with its key schedule already
// set, so a message only sets its nonce. Per thread, so no context is ever shared between threads.
class GcmContexts {
public:
    // The pointer stays owned by the cache and holds only until a later lookup on this thread
    // replaces the slot, so fetch it per message and do not store it. The key must already be
    // known to have 32 bytes, since the lookup compares and copies that many.
    EVP_CIPHER_CTX* sealing(ByteView key) { return slot(key).seal.get(); }
    EVP_CIPHER_CTX* opening(ByteView key) { return slot(key).open.get(); }

private:
    // An empty seal marks a slot that is not set up. The used value is the clock reading of the
    // last lookup, and 0 makes a fresh slot the first to be taken.
    struct Slot {
        SymmetricKey key;
        CipherCtx seal;
        CipherCtx open;
        std::uint64_t used = 0;
    };

    // Finds the key's slot or rebuilds the least recently used one. With used values 5, 2, 7 and
    // 4, a fifth key raises the clock to 8, takes the second slot and stamps it 8.
    Slot& slot(ByteView key) {
        ++clock_;
        Slot* oldest = &slots_[0];
        for (Slot& s : slots_) {
            // A slot whose set-up threw may hold the key bytes without contexts. The test on seal
            // keeps such a slot from matching and handing out a null context.
            if (s.seal && CRYPTO_memcmp(s.key.bytes.data(), key.data(), 32) == 0) {
                s.used = clock_;
                return s;
            }
            if (s.used < oldest->used) oldest = &s;
        }
        Slot& s = *oldest;
        // The old contexts go before the new key is copied in, and the new ones are moved in only
        // when both are ready. A throw in between leaves an empty slot, never a key paired with
        // another key's contexts.
        s.seal.reset();
        s.open.reset();
        std::copy(key.begin(), key.end(), s.key.bytes.begin());
        CipherCtx seal(EVP_CIPHER_CTX_new());
        CipherCtx open(EVP_CIPHER_CTX_new());
        require(seal && open);
        // The cipher must be chosen before the nonce length can be set, and the key follows with
        // no nonce, which each message supplies later.
        require(EVP_EncryptInit_ex(seal.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(seal.get(), nullptr, nullptr, key.data(), nullptr) == 1);
        require(EVP_DecryptInit_ex(open.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(open.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(open.get(), nullptr, nullptr, key.data(), nullptr) == 1);
        s.seal = std::move(seal);
        s.open = std::move(open);
        s.used = clock_;
        return s;
    }

    std::array<Slot, 4> slots_;
    std::uint64_t clock_ = 0;
};

GcmContexts& gcmContexts() {
    thread_local GcmContexts contexts;
    return contexts;
}

}  // namespace

// The nonce must never repeat under the same key, or GCM loses both secrecy and authenticity. For
// 5 bytes of plaintext, out must have 21: ciphertext at 0 to 4, tag at 5 to 20.
void aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, std::span<std::uint8_t> out) {
    require(key.size() == 32 && nonce.size() == 12 && out.size() == plaintext.size() + 16);
    EVP_CIPHER_CTX* ctx = gcmContexts().sealing(key);
    // Only the nonce is set: the key schedule stays from the context's set-up.
    require(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1);
    int len = 0;
    // A null output pointer marks the input as additional data, which GCM takes before any
    // plaintext. The call also sets len, so written is counted separately and stays 0 when the
    // plaintext is empty.
    if (!aad.empty()) require(EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), checkedInt(aad.size())) == 1);
    int written = 0;
    if (!plaintext.empty()) {
        require(EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), checkedInt(plaintext.size())) == 1);
        written = len;
    }
    // GCM writes no bytes here, but the call completes the tag, so the tag can be read only
    // afterwards.
    require(EVP_EncryptFinal_ex(ctx, out.data() + written, &len) == 1);
    written += len;
    require(static_cast<std::size_t>(written) == plaintext.size());
    require(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) == 1);
}

// The view given to sink is valid only during that call, as the buffer is reused. The sink must
// not seal on this thread, because a nested call could restart or replace the context in use. A
// plaintext of 60,000 bytes arrives as 24,576, 24,576 and 10,848 bytes, then the 16-byte tag; an
// empty one gives the tag alone.
void aesGcmSealPieces(
    ByteView key, ByteView nonce, ByteView aad, ByteView plaintext, const std::function<void(ByteView)>& sink) {
    require(key.size() == 32 && nonce.size() == 12);
    EVP_CIPHER_CTX* ctx = gcmContexts().sealing(key);
    require(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1);
    int len = 0;
    if (!aad.empty()) require(EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), checkedInt(aad.size())) == 1);
    // A piece small enough to stay in the first-level cache, and a whole number of the six-block
    // strides the stitched AES-GCM code works in.
    std::array<std::uint8_t, 96 * 256> piece;
    std::size_t written = 0;
    for (std::size_t at = 0; at < plaintext.size(); at += piece.size()) {
        const std::size_t n = std::min(piece.size(), plaintext.size() - at);
        require(EVP_EncryptUpdate(ctx, piece.data(), &len, plaintext.data() + at, static_cast<int>(n)) == 1);
        written += static_cast<std::size_t>(len);
        sink(ByteView(piece.data(), static_cast<std::size_t>(len)));
    }
    require(EVP_EncryptFinal_ex(ctx, piece.data(), &len) == 1);
    written += static_cast<std::size_t>(len);
    require(written == plaintext.size());
    require(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, piece.data() + len) == 1);
    sink(ByteView(piece.data(), static_cast<std::size_t>(len) + 16));
}

// Wrong sizes return false before out is touched. Later failures wipe it, though setting up a
// context for a new key can still throw.
bool aesGcmOpen(
    ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext, ByteView tag, std::span<std::uint8_t> out) {
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16 || out.size() != ciphertext.size()) return false;
    if (ciphertext.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    EVP_CIPHER_CTX* ctx = gcmContexts().opening(key);
    bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
    int len = 0;
    if (ok && !aad.empty()) ok = EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
    int written = 0;
    if (ok && !ciphertext.empty()) {
        ok = EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1;
        written = len;
    }
    // The expected tag must be in place before the final call, which does the comparison.
    if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) == 1;
    if (ok) ok = EVP_DecryptFinal_ex(ctx, out.data() + written, &len) == 1;
    // Decryption wrote to out before the tag was checked, so on failure it may hold
    // unauthenticated plaintext that must not reach the caller.
    if (!ok) wipe(out.data(), out.size());
    return ok;
}

// The bytes are kept as drawn, since X25519 clamps the scalar when it is used.
X25519Key x25519GeneratePrivate() {
    X25519Key key{};
    randomBytes(key);
    return key;
}

X25519Key x25519PublicKey(const X25519Key& privateKey) {
    PKey pkey = rawX25519Private(privateKey);
    X25519Key out{};
    std::size_t len = out.size();
    require(EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len) == 1 && len == out.size());
    return out;
}

// A peer key of the wrong length or one the agreement refuses gives an empty result, while failing
// to load our own key throws.
std::optional<X25519Key> x25519Agree(const X25519Key& privateKey, ByteView peerPublicKey) {
    if (peerPublicKey.size() != 32) return std::nullopt;
    PKey own = rawX25519Private(privateKey);
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (peer == nullptr) return std::nullopt;
    PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    require(ctx != nullptr);
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::nullopt;
    X25519Key shared{};
    std::size_t len = shared.size();
    // A peer point of small order fails here, because OpenSSL refuses an all-zero shared secret.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) return std::nullopt;
    return shared;
}

}  // namespace internal
}  // namespace quillmere::crypto
