/*
 * Uploads a staged file to the storage service and returns its download address, and obtains the
 * tokens such requests need. uploadFile leads the work: it first asks storedToken whether the
 * object already exists, then has writeMultipart build a temporary body file, and posts that file.
 * The caller's token is passed by reference and replaced when the upload is answered with 401.
 * Failures leave uploadFile as ShareDeliveryError, with system errors from building the body
 * translated on the way. ShareAuth::idToken stands apart and trades a refresh token for an id
 * token.
 */
#include "core/share-delivery/ShareDelivery.h"

#include "core/sync/DurableFile.h"
#include "core/text/AsciiText.h"
#include "crypto/CryptoFormat.h"
#include "core/text/PercentCoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace quillmere::core {

namespace {

using Bytes = ShareDeliveryEnv::Bytes;

constexpr std::chrono::milliseconds kUploadTimeout{60000};
constexpr std::chrono::milliseconds kMetadataTimeout{15000};
constexpr std::chrono::milliseconds kTokenTimeout{15000};
constexpr std::size_t kCopyReadSize = 1048576;

using text::percentEncoded;

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite it.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A file descriptor closed on every path.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) { }
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would leave two handles closing the same descriptor, so ownership can only be moved.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // The source is left with -1, which its destructor skips.
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }
    int get() const { return fd_; }
    // Closes now and reports a failure (a write that only fails at close).
    void close() {
        int fd = fd_;
        // Cleared before the close is checked, so that when the error is thrown the destructor
        // does not close the same number a second time.
        fd_ = -1;
        if (::close(fd) != 0) throwErrno("close");
    }

private:
    int fd_;
};

// A write may take fewer bytes than asked: if 4 of 10 are accepted, the pointer moves on by 4 and
// the loop continues with 6. A write interrupted by a signal is simply repeated.
void writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("write");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, std::string_view text) { writeAll(fd, text.data(), text.size()); }

// Opens the source for reading; only a regular file is read, so a pipe or device cannot block it,
// and a link planted at the staged name is not followed to what it points at.
FileHandle openRegular(const std::filesystem::path& source) {
    FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (in.get() < 0) throwErrno("open source");
    struct stat info { };
    // Checks the open descriptor rather than the path, so the answer concerns the very file that
    // will be read, even if the name is replaced meanwhile.
    if (::fstat(in.get(), &info) != 0) throwErrno("stat source");
    if (!S_ISREG(info.st_mode)) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "source");
    return in;
}

// The whole staged file by the rules every stored file of the share box is read by: no link
// followed, nothing but a regular file, never blocking, and nothing read at all when it holds more
// than `limit` bytes.
Bytes readWhole(const std::filesystem::path& source, std::size_t limit) {
    ReadProblem problem = ReadProblem::unreadable;
    auto bytes = readRegularFile(source, limit, &problem);
    // The reader reports its reason through problem, which becomes the code of the thrown error.
    if (!bytes) throw std::system_error(std::make_error_code(errorCode(problem)), "read source");
    return Bytes(bytes->begin(), bytes->end());
}

std::string statusText(const char* step, int status) { return std::string(step) + " " + std::to_string(status); }

using text::lowerASCII;

// The temporary body file of one upload, removed when the upload ends however it ends.
class BodyFile {
public:
    explicit BodyFile(std::filesystem::path path) : path_(std::move(path)) { }
    ~BodyFile() {
        std::error_code ignored;
        // The overload taking an error code is needed here, because an exception escaping a
        // destructor would end the program; a file that was never created is no problem either.
        std::filesystem::remove(path_, ignored);
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

namespace ShareDelivery {

// Gives callers one error type: a ShareDeliveryError passes unchanged, and any other standard
// exception becomes a failure starting with "token: ".
std::string token(const ShareDeliveryEnv& env, bool force) {
    try {
        // Thrown inside the try block on purpose of the handler below, which turns it into "token:
        // no token source".
        if (!env.idToken) throw std::runtime_error("no token source");
        return env.idToken(force);
    } catch (const ShareDeliveryError&) {
        throw;
    } catch (const std::exception& e) {
        throw ShareDeliveryError::failed(std::string("token: ") + e.what());
    }
}

std::string encodedStoragePath(std::string_view path) { return percentEncoded(path); }

// Returns the first non-empty entry of the comma-separated downloadTokens. Unreadable JSON, a
// missing field, a value that is not a string and a list of empty entries all give no value.
std::optional<std::string> downloadToken(std::string_view reply) {
    try {
        const JSONValue value = readWireJSON(reply);
        const JSONValue* tokens = value.find("downloadTokens");
        if (!tokens || !tokens->stringValue()) return std::nullopt;
        const std::string& text = *tokens->stringValue();
        std::size_t start = 0;
        // For ",a,b" the first comma sits at 0 and yields nothing, so the search restarts at 1 and
        // returns "a". The last entry ends at the text's size, and stepping past that ends the
        // loop.
        while (start <= text.size()) {
            std::size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            if (comma > start) return text.substr(start, comma - start);
            start = comma + 1;
        }
        return std::nullopt;
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

std::string downloadURL(
    std::string_view bucket, std::string_view path, std::string_view token, std::string_view storageBase) {
    return std::string(storageBase) + "/v0/b/" + std::string(bucket) + "/o/" + percentEncoded(path) +
        "?alt=media&token=" + std::string(token);
}

// Accepts printable ASCII only, 0x20 to 0x7E. The type is written into a header line of the upload
// body, where a carriage return or line feed would begin a new line. An empty type passes.
bool isHeaderSafeMime(std::string_view mime) {
    return std::ranges::all_of(mime, [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Compares only the bare type, lowercased and without parameters: "Text/HTML; charset=utf-8" is
// looked up as "text/html".
bool needsAttachmentDisposition(std::string_view mime) {
    const std::string lower = lowerASCII(mime);
    std::string_view rest = lower;
    std::string_view first;
    while (!rest.empty()) {
        auto semicolon = rest.find(';');
        first = rest.substr(0, semicolon);
        // Empty pieces before the type are skipped, so ";;image/png" is still judged as
        // "image/png".
        if (!first.empty()) break;
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    first = text::trimmedSpacesTabs(first);
    for (std::string_view risky : renderingRiskTypes)
        if (first == risky) return true;
    return false;
}

// Asks for the object's metadata to learn whether an earlier delivery already stored it. No value
// means that uploadFile should go on and upload, which also covers a 200 answer that holds no
// token.
std::optional<std::string> storedToken(
    const std::string& path, const ShareDeliveryEnv& env, const std::string& token, const ShareSession& session) {
    HTTPRequest request;
    request.method = "GET";
    request.url = session.storageBase + "/v0/b/" + env.bucket + "/o/" + percentEncoded(path);
    request.headers = {{"Authorization", "Firebase " + token}};
    request.timeout = kMetadataTimeout;
    request.cancel = session.cancel;
    auto answer = session.transport->send(request);
    if (!answer) throw ShareDeliveryError::failed("storage head: " + answer.error().description);
    const int status = answer->status;
    if (status == 200) return downloadToken(answer->body);
    // A denied read is treated like an absent object, leaving it to the upload itself to succeed
    // or fail.
    if (status == 403 || status == 404) return std::nullopt;
    throw ShareDeliveryError::failed(statusText("storage head", status));
}

// Writes a body of two parts, first the JSON metadata and then the file's bytes, sealed or plain.
// The boundary must be the one named in the request's Content-Type header.
void writeMultipart(const std::filesystem::path& target, const std::string& boundary, const JSONObject& metadata,
    const std::string& contentType, const std::filesystem::path& source, const std::function<Bytes(const Bytes&)>& seal,
    std::int64_t copyLimit) {
    // Created exclusively and private: nobody else can place or read the body on its way out.
    FileHandle out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) throwErrno("create body");
    const std::string json = writeWireJSON(JSONValue(metadata));
    writeText(out.get(), "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n");
    writeText(out.get(), json);
    // The line break before the boundary belongs to the delimiter, not to the part it closes, so
    // neither the JSON nor the file's bytes gain anything.
    writeText(out.get(), "\r\n--" + boundary + "\r\nContent-Type: " + contentType + "\r\n\r\n");
    if (seal) {
        // A sealed staged file is its plain bytes and one envelope's overhead.
        const std::int64_t plain = std::clamp<std::int64_t>(copyLimit, 0, crypto::CryptoFormat::maxPlaintext);
        Bytes sealed;
        try {
            sealed = seal(readWhole(source, static_cast<std::size_t>(plain) + crypto::CryptoFormat::fieldOverhead));
        } catch (...) {
            // Every failure to read or seal the source ends up as locked, and uploadFile passes
            // that on instead of reporting a missing file.
            throw ShareDeliveryError::locked();
        }
        writeAll(out.get(), sealed.data(), sealed.size());
    } else {
        FileHandle in = openRegular(source);
        std::vector<char> buffer(kCopyReadSize);
        // Here the limit cuts the copy short, whereas the sealed branch fails on a larger file.
        // With a limit of 2500000 and full reads, the loop takes 1048576, 1048576 and then 402848
        // bytes.
        std::int64_t left = std::max<std::int64_t>(copyLimit, 0);
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyReadSize));
            ssize_t n = ::read(in.get(), buffer.data(), want);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("read source");
            }
            // The source may end before the limit is reached; whatever was read up to then is the
            // whole part.
            if (n == 0) break;
            writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n));
            left -= n;
        }
    }
    writeText(out.get(), "\r\n--" + boundary + "--\r\n");
    // Closed explicitly so that a late write error is thrown; the destructor would ignore it.
    out.close();
}

std::string uploadFile(const std::filesystem::path& location, const ShareStagedFile& staged, const std::string& path,
    const ShareDeliveryEnv& env, std::string& token, const ShareSession& session,
    const std::function<void(std::int64_t)>& report, std::int64_t copyLimit) {
    // Comes before any request, so a type that cannot stand in a header costs no network traffic.
    if (!isHeaderSafeMime(staged.mime)) throw ShareDeliveryError::refused();
    // A repeated delivery with the same path ends here, without sending the file's bytes again.
    if (auto stored = storedToken(path, env, token, session))
        return downloadURL(env.bucket, path, *stored, session.storageBase);

    const bool sealing = static_cast<bool>(env.sealBytes);
    // Sealed bytes are no longer of the staged type, so the object is labelled as plain binary
    // data. The disposition below is likewise set only for unsealed files.
    const std::string contentType = sealing ? "application/octet-stream" : staged.mime;
    JSONObject metadata{
        {"name", JSONValue(path)}, {"contentType", JSONValue(contentType)}, {"cacheControl", JSONValue(kCacheControl)}};
    if (!sealing && needsAttachmentDisposition(staged.mime)) metadata.emplace("contentDisposition", "attachment");
    const std::string boundary = "qm-" + session.ids->uuid();

    std::error_code tempError;
    std::filesystem::path temp = std::filesystem::temp_directory_path(tempError);
    if (tempError) throw ShareDeliveryError::missingFile(staged.name);
    // Declared before the body is written, so the temporary file is removed even when writing
    // stops halfway or the upload throws.
    BodyFile body(temp / ("share-upload-" + session.ids->uuid()));
    std::function<Bytes(const Bytes&)> seal;
    // Ties the sealing to this object's path. It captures by reference, which holds because it is
    // used only within this call.
    if (sealing) seal = [&](const Bytes& bytes) { return env.sealBytes(path, bytes); };
    try {
        writeMultipart(body.path(), boundary, metadata, contentType, location, seal, copyLimit);
    } catch (const ShareDeliveryError&) {
        throw;
    } catch (...) {
        // Errors raised while building the body, such as a staged file that cannot be opened, are
        // reported under the staged name.
        throw ShareDeliveryError::missingFile(staged.name);
    }

    // Created once outside the loop, so a second send after a 401 reports through the same object.
    const SentBytes sent(report);
    bool refreshed = false;
    while (true) {
        HTTPRequest request;
        request.method = "POST";
        request.url = session.storageBase + "/v0/b/" + env.bucket + "/o?name=" + percentEncoded(path);
        request.headers = {{"Authorization", "Firebase " + token}, {"X-Goog-Upload-Protocol", "multipart"},
            {"Content-Type", "multipart/related; boundary=" + boundary}};
        // The body is named by its file path, so the same file can be sent again after the token
        // changes.
        request.body = body.path();
        request.timeout = kUploadTimeout;
        request.cancel = session.cancel;
        request.uploadProgress = [&sent](std::int64_t n) { sent(n); };
        auto answer = session.transport->send(request);
        if (!answer) throw ShareDeliveryError::failed("storage upload: " + answer.error().description);
        const int status = answer->status;
        // Only the first 401 leads to a new token; a second one falls through to the failure at
        // the end of the loop.
        if (status == 401 && !refreshed) {
            refreshed = true;
            token = ShareDelivery::token(env, true);
            continue;
        }
        if (status == 200) {
            // A 200 answer counts as success only with a download token, since no address can be
            // formed without one. Otherwise the upload fails as "storage upload 200".
            if (auto download = downloadToken(answer->body))
                return downloadURL(env.bucket, path, *download, session.storageBase);
        }
        throw ShareDeliveryError::failed(statusText("storage upload", status));
    }
}

}  // namespace ShareDelivery

namespace ShareAuth {

// Exchanges the refresh token for an id token and returns it only if the reply names the expected
// user.
std::string idToken(const std::string& refreshToken, const std::string& apiKey, const std::string& uid,
    const std::string& bundleId, const ShareSession& session) {
    HTTPRequest request;
    request.method = "POST";
    request.url = session.secureTokenOrigin + "/v1/token?key=" + apiKey;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Ios-Bundle-Identifier", bundleId}};
    // Encoded because a raw "&" or "+" in the value would change how the form is read.
    request.body = "grant_type=refresh_token&refresh_token=" + percentEncoded(refreshToken);
    request.timeout = kTokenTimeout;
    request.cancel = session.cancel;
    auto answer = session.transport->send(request);
    if (!answer) throw ShareDeliveryError::failed("token: " + answer.error().description);
    const int status = answer->status;
    if (status == 200) {
        try {
            const JSONValue reply = readWireJSON(answer->body);
            const JSONValue* id = reply.find("id_token");
            const JSONValue* user = reply.find("user_id");
            // A reply for another user, one lacking either field and unreadable JSON all lead to
            // the same "token 200" failure.
            if (id && id->stringValue() && user && user->stringValue() && *user->stringValue() == uid)
                return *id->stringValue();
        } catch (const CoreError&) { }
        throw ShareDeliveryError::failed("token 200");
    }
    // Kept apart from other failures so that callers can tell a rejected credential from a service
    // that did not answer properly.
    if (status == 400) throw ShareDeliveryError::noCredential();
    throw ShareDeliveryError::failed(statusText("token", status));
}

}  // namespace ShareAuth

}  // namespace quillmere::core
