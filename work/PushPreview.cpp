/*
 * Opens sealed task texts with a cipher built from the secret that the caller's closure supplies.
 * PushPreview::open takes the ids and envelopes from one payload, while SealedTitle::opener builds
 * the cipher once and returns a closure for many titles of the same uid. Both go through cipherOf
 * and openAt, which turn a CryptoError into none.
 */
#include "work/PushPreview.h"

#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/FieldPath.h"

#include <memory>

namespace quillmere::work {
namespace {

// The pointer refers into the payload and is valid only as long as the payload is.
const std::string* text(const core::JSONObject& payload, std::string_view key) {
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : it->second.stringValue();
}

std::optional<crypto::AccountCipher> cipherOf(std::string_view uid, const SecretSource& secret) {
    // Calling an empty std::function throws bad_function_call, so an unset source is caught first.
    if (!secret) return std::nullopt;
    auto bytes = secret(uid);
    if (!bytes) return std::nullopt;
    try {
        return crypto::AccountCipher(bytes->view());
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

std::optional<std::string> openAt(const crypto::AccountCipher& cipher, std::string_view uid, std::string_view taskId,
    bool notification, std::string_view sealed) {
    try {
        // Built inside the try, so a CryptoError raised while forming the path also gives none.
        const std::string path =
            notification ? crypto::FieldPath::notification(uid, taskId) : crypto::FieldPath::task(uid, taskId, "title");
        return cipher.decryptField(path, sealed);
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<PushPreview::Opened> PushPreview::open(const core::JSONObject& payload, const SecretSource& secret) {
    const std::string* enc = text(payload, "enc");
    // The flag must be the string "1"; a JSON number 1 has no string value and gives none.
    if (!enc || *enc != "1") return std::nullopt;
    const std::string* uid = text(payload, "uid");
    if (!uid || uid->empty()) return std::nullopt;
    const std::string* taskId = text(payload, "task_id");
    if (!taskId || taskId->empty()) return std::nullopt;
    const std::string* title = text(payload, "title_enc");
    if (!title) return std::nullopt;
    // The secret is requested only after the required fields are present.
    auto cipher = cipherOf(*uid, secret);
    if (!cipher) return std::nullopt;
    auto plainTitle = openAt(*cipher, *uid, *taskId, false, *title);
    if (!plainTitle) return std::nullopt;
    // Stays none both when "body_enc" is absent and when it does not open, so callers cannot tell
    // the two apart.
    std::optional<std::string> body;
    if (const std::string* sealedBody = text(payload, "body_enc"))
        body = openAt(*cipher, *uid, *taskId, true, *sealedBody);
    return Opened{std::move(*plainTitle), std::move(body)};
}

std::optional<SealedTitle::Opener> SealedTitle::opener(std::string_view uid, const SecretSource& secret) {
    if (uid.empty()) return std::nullopt;
    auto cipher = cipherOf(uid, secret);
    if (!cipher) return std::nullopt;
    // Copies of the returned Opener share this one cipher, which lives until the last copy is
    // gone.
    auto shared = std::make_shared<const crypto::AccountCipher>(std::move(*cipher));
    // The uid is copied because the closure can outlive the text behind the view.
    return Opener([shared, uid = std::string(uid)](std::string_view taskId, std::string_view sealed) {
        return openAt(*shared, uid, taskId, false, sealed);
    });
}

}  // namespace quillmere::work
