/*
 * Sends one creation file request and turns its outcome into bytes or an error. put() does the
 * work: it checks the path against uid and task, builds the JSON body, picks the endpoint, asks
 * for a token, sends, and sorts the reply by status. read() is put() with neither contents nor
 * previous, followed by decoding the Base64 "bytes" of the reply, so with importOnly set it is
 * refused before anything is sent.
 */
#include "host/shares/CreationFiles.h"

#include "core/documents/WireCoding.h"
#include "crypto/Sha256.h"
#include "crypto/StandardBase64.h"
#include "host/HostError.h"
#include "host/shares/Creation.h"

#include <chrono>

namespace quillmere::host {

namespace {

using Code = HostError::Code;

// The reply of a read is whole or refused; a creation file is far smaller than this.
constexpr std::size_t kMaxReplyBytes = 16 << 20;

// Bytes held as strict padded standard Base64 text.
struct Base64Bytes {
    static crypto::Bytes read(const core::JSONValue& value, core::wire::KeyPath& path) {
        const std::string* text = value.stringValue();
        if (!text) core::wire::failType(path, "string", value);
        auto bytes = crypto::StandardBase64::decode(*text);
        if (!bytes) path.fail(core::CoreError::Code::dataCorrupted, "text is not standard Base64");
        return std::move(*bytes);
    }
    static core::JSONValue write(const crypto::Bytes& bytes) { return crypto::StandardBase64::encode(bytes); }
};

struct Payload {
    crypto::Bytes bytes;
    static auto wireFields() {
        using namespace core::wire;
        return fields(required<Base64Bytes>("bytes", &Payload::bytes));
    }
};

// Leaves one slash between the parts: "base//" and "api/creation" give "base/api/creation".
std::string joined(std::string_view base, std::string_view endpoint) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/" + std::string(endpoint);
}

}  // namespace

crypto::Bytes CreationFiles::put(std::string_view path, const std::optional<crypto::Bytes>& previous,
    const std::optional<crypto::Bytes>& bytes) const {
    const std::string prefix = "users/" + uid + "/attachments/" + task + "/creation-";
    constexpr std::string_view suffix = ".bin";
    // The length test keeps the subtraction below from wrapping around. An empty block gets past
    // it and is refused by isValidId().
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size())
        throw HostError(Code::creationFilesInvalid);
    // With uid "u1" and task "t1", "users/u1/attachments/t1/creation-b7.bin" gives "b7".
    const std::string_view block = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!Creation::isValidId(uid) || !Creation::isValidId(task) || !Creation::isValidId(block))
        throw HostError(Code::creationFilesInvalid);
    if (importOnly && (previous || !bytes)) throw HostError(Code::creationFilesInvalid);

    core::JSONObject body{{"uid", uid}, {"task", task}, {"block", std::string(block)}};
    // Without contents both keys are left out, even if a previous was given. With contents
    // "previous" is sent in either case, as a hash or as a default JSONValue for a new file.
    if (bytes) {
        body.emplace("bytes", crypto::StandardBase64::encode(*bytes));
        body.emplace("previous", previous ? core::JSONValue(crypto::sha256Hex(*previous)) : core::JSONValue());
    }
    core::HTTPRequest request;
    request.method = "POST";
    request.url = joined(apiURL, importOnly ? "api/creation/import" : "api/creation");
    request.timeout = std::chrono::seconds(30);
    request.maxBodyBytes = kMaxReplyBytes;
    request.body = core::writeWireJSON(body);
    request.headers = {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}};

    const core::HTTPResult result = transport->send(request);
    if (!result) throw HostError(Code::transportFailed, "The request failed: " + result.error().description);
    // Tested before the general refusal, so that callers can tell a conflict from other failures.
    if (result->status == 409) throw HostError(Code::creationFilesConflict);
    // A cut body is refused even with a 200, or part of a reply would pass for the whole.
    if (result->status != 200 || result->bodyCut) {
        // Built only to obtain the code's own message, which is then thrown with the status added.
        const HostError refused(Code::creationFilesUnavailable);
        throw HostError(refused.code(), refused.message(), result->status);
    }
    return crypto::Bytes(result->body.begin(), result->body.end());
}

crypto::Bytes CreationFiles::read(std::string_view path) const {
    const crypto::Bytes reply = put(path, std::nullopt, std::nullopt);
    return core::wire::decode<Payload>(crypto::textOf(reply)).bytes;
}

}  // namespace quillmere::host
