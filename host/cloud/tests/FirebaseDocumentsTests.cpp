// The document client: read, whole-document write and conditional update, against the loopback cloud.

#include "host/cloud/tests/CloudTestSupport.h"

#include <cmath>

namespace quillmere::host {
namespace {

// Drives a signed-in session's read, write and update against the loopback cloud and checks three
// sides of each: the request that went out, the value or error that came back, and the line that
// was logged. The constructor signs in, takes the ID token once for later comparison with the
// authorization header, and then clears the recorded requests, so a test counts only its own.
// Tests seed documents in typed form or queue a scripted reply for a named operation, and run a
// call to its end before they look at the record.
class FirebaseDocumentsTest : public testsupport::CloudTest {
protected:
    FirebaseDocumentsTest() {
        cloud.addCustomToken("custom-1", "u1");
        session = std::make_unique<FirebaseSession>(config, std::nullopt, sessionOptions());
        run(session->signIn("custom-1"));
        idToken = run(session->idToken());
        cloud.clearRequests();
    }

    // The project comes from the same configuration the session uses, so the expected path follows
    // the loopback profile.
    std::string documentsPrefix() const {
        return "/v1/projects/" + config.projectId + "/databases/(default)/documents/";
    }

    // As a member of the derived class it is destroyed before the cloud, configuration and log of
    // the base class.
    std::unique_ptr<FirebaseSession> session;
    std::string idToken;
};

TEST_F(FirebaseDocumentsTest, UpdateSendsTheSortedMaskTheExistsPreconditionAndTypedBody) {
    // "keep" is not part of the update and has to survive it; "a" is, and changes from an integer
    // to a map.
    cloud.putDocument("users/u1/hosts/h1", json::parse(R"({"keep":{"stringValue":"old"},"a":{"integerValue":"1"}})"));
    const FirebaseSession::Fields fields = json::parse(R"({"b":42,"a":{"x":[1,2.5,"s",true,null],"e":{}}})");
    const auto after = run(session->update("users/u1/hosts/h1", fields));

    const auto sent = cloud.requests("document.patch");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, documentsPrefix() + "users/u1/hosts/h1");
    // One mask entry for each top-level key: "a" is replaced as a whole, so its inner keys x and e
    // are not named. The exists precondition makes the service refuse a missing document instead
    // of creating it.
    EXPECT_EQ(sent[0].query, "updateMask.fieldPaths=a&updateMask.fieldPaths=b&currentDocument.exists=true");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + idToken);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // The integer 1 travels as the text "1" while 2.5 stays a JSON number, and the empty map keeps
    // its "fields" member.
    EXPECT_EQ(sent[0].json(), json::parse(R"({"fields":{
        "a":{"mapValue":{"fields":{
            "e":{"mapValue":{"fields":{}}},
            "x":{"arrayValue":{"values":[{"integerValue":"1"},{"doubleValue":2.5},{"stringValue":"s"},
                                          {"booleanValue":true},{"nullValue":null}]}}}}},
        "b":{"integerValue":"42"}}})"));

    // The reply is the whole document after the change; fields outside the mask are untouched.
    ASSERT_TRUE(after);
    EXPECT_EQ(json(*after), json::parse(R"({"keep":"old","a":{"x":[1,2.5,"s",true,null],"e":{}},"b":42})"));
}

TEST_F(FirebaseDocumentsTest, UpdateWithNoFieldsStillCarriesThePrecondition) {
    cloud.putDocument("users/u1", json::object());
    run(session->update("users/u1", {}));
    // The mask part is empty, so the query begins with the ampersand that would have joined it to
    // the precondition.
    EXPECT_EQ(cloud.requests("document.patch").at(0).query, "&currentDocument.exists=true");
}

TEST_F(FirebaseDocumentsTest, UpdateAbsencesAreResultsAndOtherRefusalsAreErrors) {
    struct Case {
        const char* name;
        std::optional<Cloud::Script> script;  // none: the cloud's own answer for a missing document
        std::string expected;                 // "none" for no result
        std::string logged;                   // what the log line says, when any
    };
    // A 400 counts as an absence only when its content speaks of a failed precondition;
    // INVALID_ARGUMENT with the same status is an error. 404 and 403 give no result whatever their
    // text, and the log line keeps the three absences apart.
    const std::vector<Case> cases = {
        {"missing document", std::nullopt, "none", "not updated, the document does not exist (400)"},
        {"failed precondition text",
            Cloud::reply(400,
                json::parse(
                    R"({"error":{"code":400,"message":"FAILED_PRECONDITION: stale","status":"FAILED_PRECONDITION"}})")),
            "none", "not updated, the document does not exist (400)"},
        {"not found", Cloud::reply(404, json::parse(R"({"error":{"message":"gone"}})")), "none", "not found (404)"},
        {"refused", Cloud::fault(Cloud::Script::Kind::refuse), "none", "access refused (403)"},
        {"other bad request", Cloud::reply(400, json::parse(R"({"error":{"message":"INVALID_ARGUMENT: bad mask"}})")),
            "failed: Writing users/u1/hosts/gone failed (400): INVALID_ARGUMENT: bad mask", ""},
        {"server error without a message", Cloud::replyRaw(500, "", "text/plain"),
            "failed: Writing users/u1/hosts/gone failed (500): unknown error", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A script answers one request, so each case queues its own directly before the call.
        if (c.script) cloud.script("document.patch", *c.script);
        // The lambda ends by throwing in each case. No result becomes "none", which outcome gives
        // as "other: none"; an error from update leaves before that, and a document that should
        // not be there gives a text no case expects.
        const std::string result = outcome([&] {
            auto fields = run(session->update("users/u1/hosts/gone", FirebaseSession::Fields{{"seen", 1}}));
            if (fields) throw std::runtime_error("unexpected document");
            throw std::runtime_error("none");
        });
        EXPECT_EQ(result, c.expected == "none" ? "other: none" : c.expected);
        if (!c.logged.empty()) {
            EXPECT_NE(logText().find("document update users/u1/hosts/gone: " + c.logged), std::string::npos)
                << logText();
        }
    }
    // The cases share one path, so this shows that no refused update created the document.
    EXPECT_FALSE(cloud.document("users/u1/hosts/gone"));
}

TEST_F(FirebaseDocumentsTest, ReadGivesFieldsOrNoDocumentAndLogsWhichAbsence) {
    cloud.putDocument("users/u1/hosts/h1",
        json::parse(R"({"n":{"integerValue":"-7"},"t":{"timestampValue":"2026-01-01T00:00:00Z"}})"));
    cloud.putDocument("users/u1/hosts/empty", json::object());
    cloud.putDocument("users/u1/hosts/secret", json::object());
    cloud.denyDocument("users/u1/hosts/secret");

    const auto found = run(session->read("users/u1/hosts/h1"));
    ASSERT_TRUE(found);
    // The timestamp keeps its key but decodes to null, so a null here does not mean that the
    // stored value was null.
    EXPECT_EQ(json(*found), json::parse(R"({"n":-7,"t":null})"));
    const auto empty = run(session->read("users/u1/hosts/empty"));
    // A document without fields is still a result; only an absent or refused one gives none.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Missing and refused look the same to the caller; the two log lines checked below are what
    // tells them apart.
    EXPECT_FALSE(run(session->read("users/u1/hosts/missing")));
    EXPECT_FALSE(run(session->read("users/u1/hosts/secret")));

    const std::string text = logText();
    EXPECT_NE(text.find("document read users/u1/hosts/missing: not found (404)"), std::string::npos);
    EXPECT_NE(text.find("document read users/u1/hosts/secret: access refused (403)"), std::string::npos);

    const auto sent = cloud.requests("document.get");
    // Four reads, four requests: the two that gave nothing were not tried again.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + idToken);
    EXPECT_FALSE(sent[0].header("content-type"));
    EXPECT_EQ(sent[0].body, "");
}

TEST_F(FirebaseDocumentsTest, ReadAndWriteFailuresCarryPathStatusAndMessage) {
    cloud.script("document.get", Cloud::reply(500, json::parse(R"({"error":{"code":500,"message":"backend down"}})")));
    EXPECT_EQ(outcome([&] { run(session->read("users/u1/hosts/h1")); }),
        "failed: Reading users/u1/hosts/h1 failed (500): backend down");
    // The 403 that read and update turn into no result is an error for write.
    cloud.script("document.patch", Cloud::fault(Cloud::Script::Kind::refuse));
    // The whole text is compared, so a field value that slipped into the error message would fail
    // the test.
    EXPECT_EQ(outcome([&] {
        run(session->write("users/u1/devices/d1", {{"secretish", "never in the text"}}));
    }),
        "failed: Writing users/u1/devices/d1 failed (403): Missing or insufficient permissions.");
}

TEST_F(FirebaseDocumentsTest, WriteReplacesTheWholeDocument) {
    cloud.putDocument("users/u1/devices/d1", json::parse(R"({"old":{"stringValue":"x"}})"));
    run(session->write("users/u1/devices/d1", {{"os", "Debian 12"}, {"cpus", 8}}));
    const auto sent = cloud.requests("document.patch");
    ASSERT_EQ(sent.size(), 1u);
    // With neither mask nor precondition the body becomes the whole document, which is why "old"
    // is gone below.
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(cloud.document("users/u1/devices/d1"),
        json::parse(R"({"os":{"stringValue":"Debian 12"},"cpus":{"integerValue":"8"}})"));
}

TEST_F(FirebaseDocumentsTest, AnIdCannotChangeWhichDocumentIsReached) {
    // Put into the address unescaped, this id would end the path at "?" and write to h1, with the
    // rest read as an update mask and a fragment.
    const std::string hostile = "h1?updateMask.fieldPaths=owner&x=#frag";
    run(session->write("users/u1/hosts/" + hostile, {{"v", 1}}));
    // This id holds the characters "%2F" as plain text. The percent sign has to be escaped in its
    // turn, or the service would read a slash and reach another path.
    run(session->write("users/u1/hosts/a%2Fb", {{"v", 2}}));
    EXPECT_TRUE(cloud.document("users/u1/hosts/" + hostile));
    EXPECT_TRUE(cloud.document("users/u1/hosts/a%252Fb"));  // the stored key escapes "%" itself
    EXPECT_FALSE(cloud.document("users/u1/hosts/h1"));
    for (const auto& sent : cloud.requests("document.patch")) EXPECT_EQ(sent.query, "");

    // Ids that would step out of the path are refused before anything is sent.
    for (const char* bad : {"users/u1/hosts/..", "users/u1/hosts/.", "users/u1//x"})
        EXPECT_EQ(outcome([&] { run(session->read(bad)); }).rfind("failed: The document path", 0), 0u) << bad;
    // The calls that succeeded above were writes, so a read on record could only come from one of
    // the bad paths.
    EXPECT_EQ(cloud.requests("document.get").size(), 0u);
}

TEST_F(FirebaseDocumentsTest, NothingIsSentWhenTheBodyOrTheSignInFails) {
    // The value is refused while the body is being built, before there is a request to send.
    EXPECT_EQ(outcome([&] {
        run(session->write("users/u1", {{"d", std::nan("")}}));
    }),
        "failed: Writing users/u1 failed: a field value is a number that JSON cannot carry.");
    // Built without a refresh token on the same cloud as the signed-in session, so the empty
    // record at the end covers both.
    FirebaseSession signedOut(config, std::nullopt, sessionOptions());
    EXPECT_EQ(outcome([&] { run(signedOut.read("users/u1")); }), "revoked: This Mac is not signed in.");
    EXPECT_EQ(outcome([&] { run(signedOut.update("users/u1", {{"a", 1}})); }), "revoked: This Mac is not signed in.");
    EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace quillmere::host
