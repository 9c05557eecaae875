// Small helpers shared by the work library's tests.
#pragma once

#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"
#include "work/BoardCipher.h"
#include "work/WorkError.h"
#include "core/documents/WireCoding.h"
#include "core/documents/RunDoc.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmere::work::test {

inline crypto::Bytes secretBytes(std::uint8_t fill) { return crypto::Bytes(16, fill); }

inline std::shared_ptr<const crypto::AccountCipher> accountCipher(std::uint8_t fill = 7) {
    return std::make_shared<crypto::AccountCipher>(secretBytes(fill));
}

inline BoardCipher workBoard(std::uint8_t fill = 7) { return BoardCipher::work("u", accountCipher(fill)); }
inline BoardCipher readableBoard(std::uint8_t fill = 7) { return BoardCipher::readable("u", accountCipher(fill)); }

// The WorkError code a callable threw, if any.
inline std::optional<WorkError::Code> workErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const WorkError& e) {
        return e.code();
    }
    return std::nullopt;
}

inline std::optional<crypto::CryptoError::Code> cryptoErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const crypto::CryptoError& e) {
        return e.code();
    }
    return std::nullopt;
}

// A run as the wire reads it; fields are set afterwards.
inline core::RunDoc runDoc(const std::string& id, const std::string& taskId, const core::JSONObject& extra = {}) {
    core::JSONObject o{{"created_at", 5}, {"engine", "claude"}, {"id", id}, {"initial_message", ""},
                       {"model", "opus"}, {"seq_counter", 0}, {"state", "queued"}, {"stop_requested", false},
                       {"task_id", taskId}, {"trigger", "user"}, {"turn", 0}};
    for (const auto& [k, v] : extra) o.insert_or_assign(k, v);
    return core::JSONDecoder::wire().decode<core::RunDoc>(core::writeWireJSON(o));
}

}  // namespace quillmere::work::test
