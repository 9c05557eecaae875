#pragma once
// Delivering a share to the board: the plan that fixes every id once, the uploads of its files to
// cloud storage, the mutations that file it and their batch post. A delivery that failed half-way is
// resumed by delivering the same item and plan again: stored files are found and not sent twice, and
// the service accepts repeated mutations.
//
// Every network exchange goes through the ShareSession's transport, one request at a time; pauses go
// through its sleeper and new ids through its id source, so a test fixes all of them.
#include "core/documents/Mutation.h"
#include "core/documents/Schema.h"
#include "core/share-delivery/HTTPTransport.h"
#include "core/share-delivery/ShareDeliveryError.h"
#include "core/share-delivery/ShareRecords.h"
#include "crypto/Bytes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

// Where new ids come from.
class ShareIdSource {
public:
    virtual ~ShareIdSource() = default;
    // A 26-character time-ordered id for the moment.
    virtual std::string ulid(std::chrono::system_clock::time_point now) = 0;
    // A random UUID in its canonical 36-character text (upper case).
    virtual std::string uuid() = 0;
    // Ulid.generate and the secure random source.
    static ShareIdSource& system();
};

// What the caller of a delivery supplies. The functions may be called from any thread.
struct ShareDeliveryEnv {
    using Bytes = crypto::Bytes;

    std::string apiBase;   // the service's web API; the batch post goes to "api/batch" below it
    std::string bucket;    // the cloud storage bucket of every upload
    std::string deviceId;  // stamped on every mutation
    // The signed-in account's ID token; with true a fresh one, not a cached one. May throw
    // ShareDeliveryError, which the delivery passes on unchanged.
    std::function<std::string(bool force)> idToken;
    // Prepares one mutation for the board (seals its protected fields on a sealed board).
    std::function<Mutation(const Mutation&)> seal;
    // Seals one file's bytes for the storage path; empty when files are stored as they are.
    std::function<Bytes(const std::string& path, const Bytes& bytes)> sealBytes;
};

// The library's settings for the two outside REST services.
inline constexpr std::string_view kDefaultStorageBase = "https://firebasestorage.googleapis.com";
inline constexpr std::string_view kDefaultSecureTokenOrigin = "https://securetoken.googleapis.com";

// What a delivery sends with: the transport, the pause and id sources, a cancellation and the
// addresses of the storage and secure-token services.
struct ShareSession {
    explicit ShareSession(HTTPTransport& transport) : transport(&transport) { }

    HTTPTransport* transport;
    Sleeper* sleeper = &Sleeper::system();
    ShareIdSource* ids = &ShareIdSource::system();
    std::shared_ptr<const CancelFlag> cancel;
    std::string storageBase{kDefaultStorageBase};
    std::string secureTokenOrigin{kDefaultSecureTokenOrigin};
};

// The upload-progress delegate of one request: hands on the total body bytes sent so far.
class SentBytes {
public:
    explicit SentBytes(std::function<void(std::int64_t)> report) : report_(std::move(report)) { }
    void operator()(std::int64_t totalSent) const { report_(totalSent); }

private:
    std::function<void(std::int64_t)> report_;
};

namespace ShareDelivery {

// The largest file a share uploads: 200 MiB ("200 MB" in messages).
inline constexpr std::int64_t maxBytes = 209715200;
inline constexpr std::size_t kMutationsPerBatch = 25;
// The stored files' cache control, and media types stored as downloads rather than shown inline.
inline constexpr std::string_view kCacheControl = "public, max-age=31536000, immutable";
inline constexpr std::string_view renderingRiskTypes[] = {
    "text/html", "image/svg+xml", "application/xhtml+xml", "text/xml", "application/xml"};

// Whether a media type may be written into a request header: printable ASCII only, so a CR LF (or any
// other control character) cannot end the header and start one of its own.
bool isHeaderSafeMime(std::string_view mime);

// ---- plan ---------------------------------------------------------------------------------------

// Every id the item's delivery will use. Does not read the item's `delivery`. Throws `refused` for a
// uid or task id that is not a valid document id.
ShareDeliveryPlan plan(const ShareQueueItem& item, std::string_view uid, bool sealed,
    std::chrono::system_clock::time_point now, ShareIdSource& ids = ShareIdSource::system());

// The name by user-perceived characters: ASCII letters, digits, ".", "-" and "_" kept, every other
// character "_", at most 120 characters.
std::string safeName(std::string_view name);

// ---- storage and tokens -------------------------------------------------------------------------

// The environment's ID token; a failure other than ShareDeliveryError becomes failed("token: ...").
std::string token(const ShareDeliveryEnv& env, bool force);

// The object path percent-encoded with only letters, digits and "-._~" left as they are.
std::string encodedStoragePath(std::string_view path);

// The download token of an object already stored at the path, or none (403 and 404 included).
std::optional<std::string> storedToken(
    const std::string& path, const ShareDeliveryEnv& env, const std::string& token, const ShareSession& session);

// Stores one staged file at the object path unless it is already stored, and returns its download
// address. At most `copyLimit` bytes of the file are sent when the environment has no byte sealer.
// `token` is read for every request and replaced after a forced refresh.
std::string uploadFile(const std::filesystem::path& location, const ShareStagedFile& staged, const std::string& path,
    const ShareDeliveryEnv& env, std::string& token, const ShareSession& session,
    const std::function<void(std::int64_t)>& report, std::int64_t copyLimit = maxBytes);

// Writes the multipart body to a new file at `target` (created exclusively, mode 0600). With a seal
// function the whole source is read and sealed (a failure of either throws locked); without one, at
// most `copyLimit` bytes of the source are copied. A source that is not a regular file, and other
// file-system failures, throw std::system_error.
void writeMultipart(const std::filesystem::path& target, const std::string& boundary, const JSONObject& metadata,
    const std::string& contentType, const std::filesystem::path& source,
    const std::function<ShareDeliveryEnv::Bytes(const ShareDeliveryEnv::Bytes&)>& seal,
    std::int64_t copyLimit = maxBytes);

// The first non-empty piece of a reply's "downloadTokens" text, split at ",".
std::optional<std::string> downloadToken(std::string_view reply);

std::string downloadURL(std::string_view bucket, std::string_view path, std::string_view token,
    std::string_view storageBase = kDefaultStorageBase);

// Whether the media type (parameters ignored, any letter case) is one of renderingRiskTypes.
bool needsAttachmentDisposition(std::string_view mime);

// ---- mutations and batch post -------------------------------------------------------------------

// The title a new task gets: the trimmed title, else the link title, the first file's name, the URL.
std::string newTaskTitle(const ShareQueueItem& item);

// Note, head and URL trimmed, empty and repeated ones dropped, joined with "\n".
std::string messageText(
    const std::optional<std::string>& note, std::string_view head, const std::optional<std::string>& url);

// The ordered mutations that file the share; the same inputs always give the same list.
std::vector<Mutation> mutations(const ShareQueueItem& item, const ShareDeliveryPlan& plan,
    const std::vector<Attachment>& uploaded, std::string_view deviceId);

// Posts one chunk (at most 25) to the batch endpoint and checks the verdict on every mutation.
// `token` is read for every request and replaced after a forced refresh.
void postBatch(
    std::span<const Mutation> chunk, const ShareDeliveryEnv& env, std::string& token, const ShareSession& session);

// ---- delivery -----------------------------------------------------------------------------------

using StagedLocator = std::function<std::optional<std::filesystem::path>(const ShareStagedFile&)>;

// Uploads the plan's files, builds and seals the mutations and posts them in chunks of 25. Returns
// when the service accepted every mutation; throws ShareDeliveryError otherwise. `progress` may be
// called from any thread.
void deliver(const ShareQueueItem& item, const ShareDeliveryPlan& plan, const ShareDeliveryEnv& env,
    const StagedLocator& stagedURL, const ShareSession& session,
    const std::map<std::string, std::int64_t>& originalSizes, const std::function<void(double)>& progress);

}  // namespace ShareDelivery

namespace ShareAuth {

// Exchanges a refresh token for an ID token of the expected user at the session's secure-token
// service. 400 is noCredential; anything else unusable is failed("token ...").
std::string idToken(const std::string& refreshToken, const std::string& apiKey, const std::string& uid,
    const std::string& bundleId, const ShareSession& session);

}  // namespace ShareAuth

}  // namespace quillmere::core
