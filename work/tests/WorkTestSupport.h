// Small helpers shared by the work library's tests.
#pragma once

#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"
#include "work/BoardCipher.h"
#include "work/WorkError.h"
#include "core/documents/WireCoding.h"
#include "core/documents/RunDoc.h"

#include "testing/support/ThrowsCode.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmere::work::test {

inline crypto::Bytes secretBytes(std::uint8_t fill) { return crypto::Bytes(16, fill); }

using quillmere::test::ThrowsCode;

// The bytes of a secret read back, for comparing in tests.
inline std::optional<crypto::Bytes> plainOf(const std::optional<crypto::SecretBytes>& secret) {
    if (!secret) return std::nullopt;
    return crypto::Bytes(secret->view().begin(), secret->view().end());
}

inline std::shared_ptr<const crypto::AccountCipher> accountCipher(std::uint8_t fill = 7) {
    return std::make_shared<crypto::AccountCipher>(secretBytes(fill));
}

inline BoardCipher workBoard(std::uint8_t fill = 7) { return BoardCipher::work("u", accountCipher(fill)); }
inline BoardCipher readableBoard(std::uint8_t fill = 7) { return BoardCipher::readable("u", accountCipher(fill)); }

// A run as the wire reads it; fields are set afterwards.
inline core::RunDoc runDoc(const std::string& id, const std::string& taskId, const core::JSONObject& extra = {}) {
    core::JSONObject o{{"created_at", 5}, {"engine", "claude"}, {"id", id}, {"initial_message", ""}, {"model", "opus"},
        {"seq_counter", 0}, {"state", "queued"}, {"stop_requested", false}, {"task_id", taskId}, {"trigger", "user"},
        {"turn", 0}};
    for (const auto& [k, v] : extra) o.insert_or_assign(k, v);
    return core::JSONDecoder::wire().decode<core::RunDoc>(core::writeWireJSON(o));
}

}  // namespace quillmere::work::test
