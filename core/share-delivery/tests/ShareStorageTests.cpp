/*
 * Checks the storage and sign-in requests of a delivery against a loopback server. The fixture's
 * upload() stages the bytes and runs ShareDelivery::uploadFile, which first asks whether the
 * object exists, then sends a multipart body if needed and returns a download address. Replies
 * must be scripted before the call that uses them, and the recorded requests are read afterwards.
 * Several tests also require that no temporary body file is left behind, on success or failure.
 */
#include "core/share-delivery/tests/ShareTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using quillmere::testing::LoopbackCloud;

class ShareStorageTest : public testing::LoopbackShareTest {
protected:
    // The token is passed by reference because uploadFile may replace it after a refresh, and the
    // caller then sees the new one. Progress values are collected in reported.
    std::string upload(const ShareStagedFile& staged, const std::string& bytes, std::string& token,
        const std::string& to = "users/u1/attachments/T/A") {
        auto path = stage(staged.file, bytes);
        return ShareDelivery::uploadFile(
            path, staged, to, env, token, session, [this](std::int64_t n) { reported.push_back(n); });
    }

    const std::string objectPath = "users/u1/attachments/T/A";
    const ShareStagedFile text{"F1", "a.txt", "text/plain", false};
    // Nothing clears this between uploads, so within one test it holds the progress of all calls
    // so far.
    std::vector<std::int64_t> reported;
};

TEST(ShareStorageRulesTest, DownloadToken) {
    struct Case {
        const char* reply;
        std::optional<std::string> token;
    };
    // The first non-empty entry of the comma-separated list is wanted, so ",,x," gives "x". A
    // wrong type, a top-level array or broken JSON gives no token instead of an error.
    const Case cases[] = {
        {R"({"downloadTokens":"abc,def"})", "abc"},
        {R"({"downloadTokens":",,x,"})", "x"},
        {R"({"downloadTokens":",,"})", std::nullopt},
        {R"({"downloadTokens":""})", std::nullopt},
        {R"({"downloadTokens":5})", std::nullopt},
        {R"({"other":"a"})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ShareDelivery::downloadToken(c.reply), c.token) << c.reply;
}

TEST(ShareStorageRulesTest, AttachmentDispositionAndAddresses) {
    // Parameters, letter case, surrounding blanks and an empty leading piece are ignored, so
    // ";image/svg+xml" still counts as SVG.
    for (const char* risky : {"text/html", "Text/HTML; charset=utf-8", ";image/svg+xml", " application/xml\t;x",
             "APPLICATION/XHTML+XML", "text/xml"})
        EXPECT_TRUE(ShareDelivery::needsAttachmentDisposition(risky)) << risky;
    // The remaining type must match exactly: a longer name such as "text/htmlx" or a blank inside
    // the type does not count.
    for (const char* plain : {"text/plain", "", "text/htmlx", "image/png", "text/ html"})
        EXPECT_FALSE(ShareDelivery::needsAttachmentDisposition(plain)) << plain;
    // Slashes are encoded too, which keeps the whole object name within a single segment of the
    // address.
    EXPECT_EQ(ShareDelivery::encodedStoragePath("users/u1/attachments/T/A"), "users%2Fu1%2Fattachments%2FT%2FA");
    // Encoding works on UTF-8 bytes, so "é" becomes two escapes, while "~-._" pass unchanged.
    EXPECT_EQ(ShareDelivery::encodedStoragePath("a b~-._\xC3\xA9"), "a%20b~-._%C3%A9");
    // The token is inserted as given; its comma is not escaped.
    EXPECT_EQ(
        ShareDelivery::downloadURL("bk", "u/a", "t,k", "https://s"), "https://s/v0/b/bk/o/u%2Fa?alt=media&token=t,k");
}

TEST_F(ShareStorageTest, StoredObjectIsNotSentAgain) {
    // The object already has tokens, so its address is built from the first one, "abc", with no
    // upload and no progress report.
    cloud.script("storage.get", LoopbackCloud::reply(200, {{"downloadTokens", "abc,def"}}));
    std::string token = tokens.idToken;
    auto url = upload(text, "hello", token);
    EXPECT_TRUE(url.ends_with("?alt=media&token=abc"));
    EXPECT_TRUE(cloud.requests("storage.upload").empty());
    EXPECT_TRUE(reported.empty());
    auto heads = cloud.requests("storage.get");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].path, "/v0/b/b/o/users%2Fu1%2Fattachments%2FT%2FA");
    EXPECT_EQ(heads[0].header("Authorization"), "Firebase " + tokens.idToken);
}

TEST_F(ShareStorageTest, MissingObjectIsUploadedAndAnotherHeadStatusFails) {
    // Both statuses are taken to mean that the object is missing, so each round must lead to an
    // upload.
    for (int status : {403, 404}) {
        cloud.script("storage.get", LoopbackCloud::reply(status, nlohmann::json::object()));
        std::string token = tokens.idToken;
        auto url = upload(text, "hello", token);
        auto object = cloud.storedObject("b", objectPath);
        ASSERT_TRUE(object);
        // The address must carry the token that the server stored with the new object.
        EXPECT_EQ(url, ShareDelivery::downloadURL("b", objectPath, object->downloadToken, cloud.origin()));
        EXPECT_EQ(object->bytes, "hello");
    }
    auto uploads = cloud.requests("storage.upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].query, "name=users%2Fu1%2Fattachments%2FT%2FA");
    EXPECT_EQ(uploads[0].header("X-Goog-Upload-Protocol"), "multipart");
    // The boundary is predictable here, and the golden body comparisons rely on the same property.
    EXPECT_EQ(uploads[0].header("Content-Type"), "multipart/related; boundary=qm-0000000A-0000-4000-8000-000000000001");
    ASSERT_FALSE(reported.empty());
    // The last progress value is the size of the whole multipart body, not the five bytes of
    // "hello".
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(uploads[1].bodySize));

    cloud.script("storage.get", LoopbackCloud::reply(401, nlohmann::json::object()));
    std::string token = tokens.idToken;
    // A head status outside those handled above ends the delivery, and the status is kept in the
    // diagnostic.
    EXPECT_EQ(testing::deliveryError([&] { upload(text, "x", token); }), testing::failed("storage head 401"));
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareStorageTest, OneUnauthorizedUploadRefreshesTheTokenOnce) {
    // One 401 is scripted, so the second attempt reaches the server's normal answer.
    cloud.script("storage.upload", LoopbackCloud::reply(401, nlohmann::json::object()));
    std::string token = tokens.idToken;
    upload(text, "hello", token);
    EXPECT_EQ(forcedRefreshes, 1);
    EXPECT_NE(token, tokens.idToken);
    EXPECT_EQ(token, currentIdToken);
    auto uploads = cloud.requests("storage.upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].header("Authorization"), "Firebase " + token);
    // The retry sends exactly the same body; only the authorization changes.
    EXPECT_EQ(uploads[0].body, uploads[1].body);
    EXPECT_EQ(leftoverBodies(), 0);

    // Two replies of 401 make the retry fail as well. The upload goes to another path because an
    // object found in storage is not sent again.
    cloud.script("storage.upload", LoopbackCloud::reply(401, nlohmann::json::object(), 2));
    EXPECT_EQ(
        testing::deliveryError([&] { upload(text, "hello", token, "other"); }), testing::failed("storage upload 401"));
    // The counter runs across both calls, so 2 means one refresh for each call and none after the
    // second 401.
    EXPECT_EQ(forcedRefreshes, 2);
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareStorageTest, UploadFailures) {
    std::string token = tokens.idToken;
    // A 200 reply without download tokens is still a failure, since no address could be built from
    // it.
    cloud.script("storage.upload", LoopbackCloud::reply(200, {{"name", "x"}}));
    EXPECT_EQ(testing::deliveryError([&] { upload(text, "a", token); }), testing::failed("storage upload 200"));
    cloud.script("storage.upload", LoopbackCloud::fault(LoopbackCloud::Script::Kind::html5xx));
    EXPECT_EQ(testing::deliveryError([&] { upload(text, "a", token); }), testing::failed("storage upload 503"));
    cloud.script("storage.upload", LoopbackCloud::fault(LoopbackCloud::Script::Kind::reset));
    auto reset = testing::deliveryError([&] { upload(text, "a", token); });
    ASSERT_TRUE(reset);
    ASSERT_TRUE(std::holds_alternative<ShareDeliveryError::Failed>(reset->value()));
    // A broken connection has no status, so the diagnostic carries a description instead; only its
    // prefix is compared because the rest is not fixed here.
    EXPECT_TRUE(std::get<ShareDeliveryError::Failed>(reset->value()).diagnostic.starts_with("storage upload: "));
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareStorageTest, MultipartBodiesEqualGoldenBytes) {
    std::string token = tokens.idToken;
    upload({"F1", "page.html", "Text/HTML; charset=utf-8", false}, "<b>hi</b>", token);
    EXPECT_EQ(
        cloud.requests("storage.upload").back().body, testing::readFile(testing::goldenPath("multipart-html.txt")));
    auto object = cloud.storedObject("b", objectPath);
    // HTML is stored with an attachment disposition, while its content type keeps the original
    // spelling and parameters.
    EXPECT_EQ(object->metadata["contentDisposition"], "attachment");
    EXPECT_EQ(object->contentType, "Text/HTML; charset=utf-8");

    upload({"F2", "a.txt", "text/plain", false}, "plain", token, "p2");
    EXPECT_FALSE(cloud.storedObject("b", "p2")->metadata.contains("contentDisposition"));

    // This sealer puts the path and a bar before the bytes, which makes it visible that the
    // destination path was handed to it.
    env.sealBytes = [](const std::string& path, const ShareDeliveryEnv::Bytes& bytes) {
        ShareDeliveryEnv::Bytes out(path.begin(), path.end());
        out.push_back('|');
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    upload({"F3", "page.html", "text/html", false}, "<b>hi</b>", token, "p3");
    EXPECT_EQ(
        cloud.requests("storage.upload").back().body, testing::readFile(testing::goldenPath("multipart-sealed.txt")));
    object = cloud.storedObject("b", "p3");
    // Once sealed, the object no longer reveals its type: it is stored as a generic byte stream,
    // and the disposition is omitted although the file is HTML.
    EXPECT_EQ(object->contentType, "application/octet-stream");
    EXPECT_FALSE(object->metadata.contains("contentDisposition"));
    EXPECT_EQ(object->bytes, "p3|<b>hi</b>");
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareStorageTest, SealerAndSourceFailures) {
    std::string token = tokens.idToken;
    const auto missing = dir / "files" / "absent";
    // Without a sealer, an unreadable source is reported as missing under its display name
    // "a.txt", not its staged id "F1".
    EXPECT_EQ(testing::deliveryError([&] {
        ShareDelivery::uploadFile(missing, text, objectPath, env, token, session, [](std::int64_t) {});
    }),
        ShareDeliveryError::missingFile("a.txt"));
    // With a sealer set, the same absent file is reported as locked instead, even though this
    // sealer itself would succeed.
    env.sealBytes = [](const std::string&, const ShareDeliveryEnv::Bytes& bytes) { return bytes; };
    EXPECT_EQ(testing::deliveryError([&] {
        ShareDelivery::uploadFile(missing, text, objectPath, env, token, session, [](std::int64_t) {});
    }),
        ShareDeliveryError::locked());
    // An exception from the sealer must not escape as it is; it is turned into locked, and no
    // upload request is made.
    env.sealBytes = [](const std::string&, const ShareDeliveryEnv::Bytes&) -> ShareDeliveryEnv::Bytes {
        throw std::runtime_error("sealer down");
    };
    EXPECT_EQ(testing::deliveryError([&] { upload(text, "x", token); }), ShareDeliveryError::locked());
    EXPECT_TRUE(cloud.requests("storage.upload").empty());
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareStorageTest, WriteMultipartCopiesAtMostTheLimitAndNeverReplacesAFile) {
    auto source = stage("F1", "0123456789");
    auto target = dir / "body";
    // The limit of 4 copies "0123" out of ten bytes, and the closing boundary is still written
    // after the shortened part.
    ShareDelivery::writeMultipart(target, "B", {{"name", "n"}}, "a/b", source, {}, 4);
    EXPECT_EQ(testing::readFile(target),
        "--B\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{\"name\":\"n\"}\r\n--B\r\n"
        "Content-Type: a/b\r\n\r\n0123\r\n--B--\r\n");
    // The body holds the shared content, so its permissions allow reading and writing by the owner
    // alone.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The target already exists from the first call, and writing must throw instead of overwriting
    // it.
    EXPECT_THROW(ShareDelivery::writeMultipart(target, "B", {}, "a/b", source, {}), std::system_error);
}

TEST_F(ShareStorageTest, SecureTokenExchange) {
    auto id = ShareAuth::idToken(tokens.refreshToken, "loopback-api-key", "u1", "app.bundle", session);
    EXPECT_TRUE(cloud.isIssuedIdToken(id));
    auto sent = cloud.requests("refresh").back();
    EXPECT_EQ(sent.query, "key=loopback-api-key");
    EXPECT_EQ(sent.header("X-Ios-Bundle-Identifier"), "app.bundle");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=" + tokens.refreshToken);

    // A refresh token the server does not know means there is no usable credential, which is kept
    // apart from a failed request.
    EXPECT_EQ(testing::deliveryError([&] { ShareAuth::idToken("rt-unknown", "loopback-api-key", "u1", "b", session); }),
        ShareDeliveryError::noCredential());
    // The exchange itself succeeds, but the reply belongs to "u1" and not the expected "u2", so it
    // is refused with status 200 in the diagnostic.
    EXPECT_EQ(testing::deliveryError(
                  [&] { ShareAuth::idToken(tokens.refreshToken, "loopback-api-key", "u2", "b", session); }),
        testing::failed("token 200"));
    cloud.script("refresh", LoopbackCloud::reply(500, nlohmann::json::object()));
    EXPECT_EQ(testing::deliveryError(
                  [&] { ShareAuth::idToken(tokens.refreshToken, "loopback-api-key", "u1", "b", session); }),
        testing::failed("token 500"));
    // The user matches here, but id_token is a number and not a string, so the reply is rejected
    // in the same way.
    cloud.script("refresh", LoopbackCloud::reply(200, {{"id_token", 5}, {"user_id", "u1"}}));
    EXPECT_EQ(testing::deliveryError(
                  [&] { ShareAuth::idToken(tokens.refreshToken, "loopback-api-key", "u1", "b", session); }),
        testing::failed("token 200"));
    // A refresh token with reserved characters travels percent-encoded.
    try {
        // Whether this call succeeds does not matter; the request has been recorded by then. Left
        // unescaped, the "+" would be read as a space in a form body.
        ShareAuth::idToken("a+b/c=", "loopback-api-key", "u1", "b", session);
    } catch (const ShareDeliveryError&) { }
    EXPECT_EQ(cloud.requests("refresh").back().body, "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D");
}

}  // namespace
}  // namespace quillmere::core
