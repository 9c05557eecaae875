// The creation file client against the loopback cloud, and the creation store's file paths.

#include "host/shares/CreationFiles.h"
#include "host/shares/CreationStore.h"

#include "core/documents/CoreError.h"
#include "crypto/AccountCipher.h"
#include "host/HostError.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackTransport.h"
#include "testing/support/ThrowsCode.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quillmere::host {
namespace {

using test::ThrowsCode;
using Code = HostError::Code;
using Cloud = testing::LoopbackCloud;
using json = nlohmann::json;

crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

// Joins a client for account u1 and task t_2 to a local cloud that records each request. A test
// scripts a reply or lets the cloud answer by itself, then looks at what was sent.
class CreationFilesTest : public ::testing::Test {
protected:
    // The token function reads idToken when it is called, so a test may change the token at any
    // time before the request. It holds a pointer to the fixture, so a client must not outlive its
    // test. An import-only client uses the import endpoint.
    CreationFiles files(bool importOnly = false) {
        return CreationFiles{"u1", "t_2", cloud.origin(),
            [this] {
                ++tokensAsked;
                return idToken;
            },
            transport, importOnly};
    }

    // Declared ahead of idToken, whose initial value is issued by this cloud; members are
    // initialised in the order of declaration.
    Cloud cloud;
    std::shared_ptr<testing::LoopbackTransport> transport = std::make_shared<testing::LoopbackTransport>();
    std::string idToken = cloud.issueTokens("u1").idToken;
    // Counts the calls of the token function, and is atomic so that the count holds whichever
    // thread asks.
    std::atomic<int> tokensAsked{0};
    // Matches the account and task given by files(); the part between "creation-" and ".bin" is
    // the block, here b-3.
    const std::string path = "users/u1/attachments/t_2/creation-b-3.bin";
};

TEST_F(CreationFilesTest, EachCallSendsItsBodyToItsEndpointWithTheToken) {
    struct Case {
        const char* name;
        bool importOnly;
        std::optional<crypto::Bytes> previous;
        std::optional<crypto::Bytes> bytes;
        const char* route;
        json body;
    };
    // Present in every request body. The block is taken from the path, while the account and task
    // must agree with the client's own.
    const json head{{"uid", "u1"}, {"task", "t_2"}, {"block", "b-3"}};
    // Works on a copy of head, so the additions of one case do not leak into the next.
    auto with = [&](json extra) {
        json body = head;
        body.update(extra);
        return body;
    };
    // The new contents travel as Base64 ("new" is bmV3) and the contents to be replaced only as a
    // digest, or as null when no file is expected. Without new contents the body is the bare head,
    // the same one a read sends, so the previous contents are left out.
    const Case cases[] = {
        {"new file", false, std::nullopt, bytesOf("new"), "api/creation",
            with({{"bytes", "bmV3"}, {"previous", nullptr}})},
        // The previous digest is SHA-256 of "abc" (FIPS 180-4's example).
        {"replacing abc", false, bytesOf("abc"), bytesOf("next"), "api/creation",
            with({{"bytes", "bmV4dA=="},
                {"previous", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}})},
        {"import", true, std::nullopt, bytesOf("x"), "api/creation/import",
            with({{"bytes", "eA=="}, {"previous", nullptr}})},
        {"previous without new contents is not sent", false, bytesOf("abc"), std::nullopt, "api/creation", head},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of the cases before, which the counts below would otherwise
        // include.
        cloud.clearRequests();
        cloud.script(c.route, Cloud::replyRaw(200, "stored", "text/plain"));
        // The reply's body is returned byte for byte; a put does not parse it, which is why a
        // plain text will do here.
        EXPECT_EQ(files(c.importOnly).put(path, c.previous, c.bytes), bytesOf("stored"));
        const auto sent = cloud.requests(c.route);
        ASSERT_EQ(sent.size(), 1u);
        // Counts over all routes, so a second request to some other endpoint would be noticed too.
        EXPECT_EQ(cloud.requests().size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].path, std::string("/") + c.route);
        EXPECT_EQ(sent[0].header("authorization"), "Bearer " + idToken);
        EXPECT_EQ(sent[0].header("content-type"), "application/json");
        EXPECT_EQ(sent[0].json(), c.body);
    }
}

TEST_F(CreationFilesTest, StatusesOtherThan200AreRefusals) {
    struct Case {
        const char* name;
        Cloud::Script reply;
        std::optional<Code> code;
    };
    // Only 200 is success: 201 and 204 are refused like 404 and 500. 409 has its own code, so a
    // caller can tell a file that has changed from a service that is down. A connection that
    // breaks before any reply is a transport error.
    const Case cases[] = {
        {"409", Cloud::reply(409, json{{"error", "changed"}}), Code::creationFilesConflict},
        {"201", Cloud::reply(201, json::object()), Code::creationFilesUnavailable},
        {"204", Cloud::replyRaw(204, "", "application/json"), Code::creationFilesUnavailable},
        {"500", Cloud::reply(500, json{{"error", "down"}}), Code::creationFilesUnavailable},
        {"404", Cloud::reply(404, json::object()), Code::creationFilesUnavailable},
        {"no reply", Cloud::fault(Cloud::Script::Kind::reset), Code::transportFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/creation", c.reply);
        EXPECT_THAT([&] { files().put(path, std::nullopt, bytesOf("x")); }, ThrowsCode(*c.code));
    }
    // An empty body with status 200 is still a success and gives empty bytes.
    cloud.script("api/creation", Cloud::replyRaw(200, "", "application/json"));
    EXPECT_EQ(files().put(path, std::nullopt, bytesOf("x")), crypto::Bytes{});
}

TEST_F(CreationFilesTest, RefusedCallsSendNothingAndAskForNoToken) {
    struct Case {
        const char* name;
        CreationFiles files;
        std::string path;
        std::optional<crypto::Bytes> previous;
        std::optional<crypto::Bytes> bytes;
    };
    // This client and the next break the id rules themselves, and the paths in their cases carry
    // the same bad ids. The refusal thus comes from the id and not from a path that disagrees with
    // the client.
    CreationFiles badUid = files();
    badUid.uid = "u.1";
    CreationFiles longTask = files();
    // One byte over the longest id, which is 128 bytes.
    longTask.task = std::string(129, 't');
    const std::string prefix = "users/u1/attachments/t_2/creation-";
    // Each row breaks one rule: the exact form of the path, its agreement with the client's
    // account and task, the characters and length of the ids, or the terms of an import, which
    // needs new contents and accepts no previous ones.
    const Case cases[] = {
        {"empty block", files(), prefix + ".bin", std::nullopt, bytesOf("x")},
        {"upper-case suffix", files(), prefix + "b-3.BIN", std::nullopt, bytesOf("x")},
        {"no suffix", files(), prefix + "b-3", std::nullopt, bytesOf("x")},
        {"another uid", files(), "users/u2/attachments/t_2/creation-b-3.bin", std::nullopt, bytesOf("x")},
        {"another task", files(), "users/u1/attachments/t_3/creation-b-3.bin", std::nullopt, bytesOf("x")},
        {"not a creation file", files(), "users/u1/attachments/t_2/b-3.bin", std::nullopt, bytesOf("x")},
        {"block with a slash", files(), prefix + "b/3.bin", std::nullopt, bytesOf("x")},
        {"block of 129 bytes", files(), prefix + std::string(129, 'b') + ".bin", std::nullopt, bytesOf("x")},
        {"uid with a full stop", badUid, "users/u.1/attachments/t_2/creation-b-3.bin", std::nullopt, bytesOf("x")},
        {"task of 129 bytes", longTask, "users/u1/attachments/" + std::string(129, 't') + "/creation-b-3.bin",
            std::nullopt, bytesOf("x")},
        {"import with previous contents", files(true), path, bytesOf("abc"), bytesOf("x")},
        {"import without new contents", files(true), path, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_THAT([&] { c.files.put(c.path, c.previous, c.bytes); }, ThrowsCode(Code::creationFilesInvalid))
            << c.name;
    // An import-only client cannot read either, even at a valid path.
    EXPECT_THAT([&] { files(true).read(path); }, ThrowsCode(Code::creationFilesInvalid));
    // Checked after all the refusals together: the arguments are tested before the token is asked
    // for, so a bad call costs no token and no traffic.
    EXPECT_EQ(tokensAsked.load(), 0);
    EXPECT_TRUE(cloud.requests().empty());
    // The transport keeps its own list, which would also show a request that was sent but did not
    // reach the cloud.
    EXPECT_TRUE(transport->sent().empty());
}

TEST_F(CreationFilesTest, ReadsBackWhatWasStoredAndRefusesAReplyWithoutBase64Bytes) {
    // No reply is scripted here, so the loopback cloud really stores the file, and the following
    // steps build on that state.
    files(true).put(path, std::nullopt, bytesOf("sealed record"));
    EXPECT_EQ(cloud.creationFile(path), "sealed record");
    EXPECT_EQ(files().read(path), bytesOf("sealed record"));
    // A read posts only the three ids; the absence of "bytes" is what sets it apart from a write.
    EXPECT_EQ(cloud.requests("api/creation").back().json(), (json{{"uid", "u1"}, {"task", "t_2"}, {"block", "b-3"}}));

    // The service's own guards: an import of an existing path, a write of a stale previous.
    EXPECT_THAT(
        [&] { files(true).put(path, std::nullopt, bytesOf("again")); }, ThrowsCode(Code::creationFilesConflict));
    EXPECT_THAT([&] { files().put(path, bytesOf("stale"), bytesOf("next")); }, ThrowsCode(Code::creationFilesConflict));
    // With the right previous contents the same write goes through, so the conflict above came
    // from the stale digest alone.
    files().put(path, bytesOf("sealed record"), bytesOf("next"));
    EXPECT_EQ(cloud.creationFile(path), "next");

    // The replies lack the bytes, leave out the padding ("bmV4dA" needs "=="), give a number, or
    // contain a space. Base64 is thus read strictly, and a bad reply is a CoreError and not a
    // refusal by the service.
    for (const json& reply :
        {json::object(), json{{"bytes", "bmV4dA"}}, json{{"bytes", 5}}, json{{"bytes", "bm V4"}}}) {
        cloud.script("api/creation", Cloud::reply(200, reply));
        EXPECT_THROW(files().read(path), core::CoreError) << reply.dump();
    }
    cloud.script("api/creation", Cloud::replyRaw(200, "not json", "text/plain"));
    EXPECT_THROW(files().read(path), core::CoreError);
}

TEST_F(CreationFilesTest, TheLoopbackChecksTheBearerToken) {
    // Changed before the client asks for it, so the request carries a token the cloud did not
    // issue.
    idToken = "not-issued";
    // The client gives 401 no code of its own; the status kept in the error is what tells it from
    // other refusals.
    EXPECT_THAT([&] { files(true).put(path, std::nullopt, bytesOf("x")); },
        ThrowsCode(Code::creationFilesUnavailable, ::testing::Property(&HostError::status, 401)));
    EXPECT_EQ(cloud.creationFile(path), std::nullopt);
}

TEST(CreationStorePath, NamesTheFileOnlyOnAnEncryptedBoardThatCanSeal) {
    using work::BoardCipher;
    const auto cipher = std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, 0x07));
    const BoardCipher sealing = BoardCipher::work("u1", cipher);
    // The last two members, left empty here, are not needed to form a path, so this test runs
    // without any cloud.
    auto store = [](BoardCipher board, std::string task = "t_2") {
        return CreationStore{std::move(board), std::move(task), {}, {}};
    };
    EXPECT_EQ(store(sealing).path("b-3"), "users/u1/attachments/t_2/creation-b-3.bin");

    struct Case {
        const char* name;
        CreationStore store;
        std::string block;
    };
    // The first three boards have good ids but may not seal; the readable one is refused although
    // it holds a cipher. The remaining rows have a sealing board and one bad id each, in the
    // block, the task or the account.
    const Case cases[] = {
        {"plain board", store(BoardCipher::passthrough("u1")), "b-3"},
        {"no cipher", store(BoardCipher::locked("u1")), "b-3"},
        {"readable board", store(BoardCipher::readable("u1", cipher)), "b-3"},
        {"block with a full stop", store(sealing), "b.3"},
        {"block with a slash", store(sealing), "b/3"},
        {"block of 129 bytes", store(sealing), std::string(129, 'b')},
        {"empty block", store(sealing), ""},
        {"task with a slash", store(sealing, "t/2"), "b-3"},
        {"uid with a space", store(BoardCipher::work("u 1", cipher)), "b-3"},
    };
    // The store reports a bad id as creationUnavailable, where the file client reports the same
    // fault as creationFilesInvalid.
    for (const Case& c : cases)
        EXPECT_THAT([&] { c.store.path(c.block); }, ThrowsCode(Code::creationUnavailable)) << c.name;
}

TEST_F(CreationFilesTest, AStoreOverTheClientReadsAndReplacesItsBoardsFiles) {
    const auto cipher = std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, 0x07));
    CreationFiles client = files();
    // The client is given a wrong account on purpose. The store must put its board's account in
    // place, or the client would refuse the path for naming another uid.
    client.uid = "someone-else";
    const CreationStore store = CreationStore::over(work::BoardCipher::work("u1", cipher), "t_2", client);
    // Without previous contents the replace creates the file; it would conflict if one were
    // already there.
    store.replace(store.path("b-3"), std::nullopt, bytesOf("one"));
    EXPECT_EQ(cloud.creationFile(path), "one");
    EXPECT_EQ(store.read(store.path("b-3")), bytesOf("one"));
}

}  // namespace
}  // namespace quillmere::host
