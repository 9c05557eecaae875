// The share box's document client against the loopback cloud: path and claim refusals, the board
// epoch of sealed writes, sealed values, the board state check, the task list and the canvas update.

#include "host/cloud/BoardClaims.h"
#include "host/cloud/tests/OrvoFixture.h"

#include "core/documents/Paths.h"
#include "crypto/FieldPath.h"
#include "work/OrvoAdmission.h"

namespace quillmere::host {
namespace {

using testsupport::codeOf;
using testsupport::queryOf;
using Fields = OrvoDocuments::Fields;

// Adds board content to the account, key and cloud of OrvoTest. readyBoard() passes the checks of
// userBoardState() as it stands, so a test can change one field and know which check refused it.
// Values go in as plain fields and are encoded into the cloud's typed form by putUser() and
// putTask().
class MacShareDocumentsTest : public testsupport::OrvoTest {
protected:
    // Thirty-two lower-case hexadecimal digits, the shape the board check demands. Tests below
    // shorten it to 31 and write it in upper case to see it refused.
    const std::string generation = "0123456789abcdef0123456789abcdef";

    // A user document that shows a ready encrypted board for this computer.
    Fields readyBoard() const {
        // The proof is sealed under a path that contains the generation, so the two must change
        // together. A null board_rekey_id counts as no rekey under way. display_name is there to
        // show that the client does not ask for it.
        return Fields{{"orvo_enrollment", {{"protocol", 1}, {"pairing", pairing}, {"instance", "12.3"}}},
            {"orvo_writes", true}, {"orvo_generation", generation},
            {"orvo_key_proof",
                key->encryptField(
                    "users/" + uid + "/orvo_versions/" + generation, std::string(work::OrvoAdmission::admissionProof))},
            {"hosting", "device"}, {"board_sealed", true}, {"review_account", false}, {"board_rekey_id", nullptr},
            {"display_name", "not asked for"}};
    }
    void putUser(const Fields& fields) { cloud.putDocument("users/" + uid, FirebaseSession::encodeFields(fields)); }

    // The sealed text is tied to the account, the task and the field name. A title copied to
    // another task therefore does not open there, which the test of left-out tasks relies on.
    std::string sealedTitle(const std::string& taskId, const std::string& title) const {
        return key->encryptField(crypto::FieldPath::task(uid, taskId, "title"), title);
    }
    void putTask(const std::string& taskId, Fields fields) {
        cloud.putDocument(core::Paths::task(uid, taskId), FirebaseSession::encodeFields(fields));
    }
};

// A path must lie inside this account's own tree, and it is judged before anything is sent. The
// user document itself may be read but not written.
TEST_F(MacShareDocumentsTest, PathsOutsideTheUsersTreeSendNothing) {
    auto docs = documents(token());
    struct Case {
        const char* path;
        bool write;
    };
    // "users/uid-10/tasks" begins with the same letters as "users/uid-1", so comparing the start
    // of the text is not enough and the match must end at a slash. Steps with "..", a trailing
    // slash and a leading slash are refused too.
    for (const auto& c : std::vector<Case>{{"users/uid-1", true}, {"users/other/tasks", false},
             {"users/uid-10/tasks", false}, {"users/uid-1/../other", false}, {"users/uid-1/tasks/..", true},
             {"users/uid-1/", false}, {"users", false}, {"/users/uid-1/tasks", false}}) {
        SCOPED_TRACE(c.path);
        // Whether fields are given decides the kind of request: none makes it a read, a value
        // makes it a write.
        const auto fields = c.write ? std::optional<Fields>(Fields{{"a", 1}}) : std::nullopt;
        EXPECT_EQ(codeOf([&] { run(docs.request(c.path, fields, {})); }), "orvoInvalid");
    }
    EXPECT_TRUE(cloud.requests().empty());
    // The user document itself may be read; a missing one reads as none.
    EXPECT_EQ(run(docs.request("users/uid-1", std::nullopt, {})), std::nullopt);
    EXPECT_EQ(cloud.requests("document.get").size(), 1u);
}

TEST_F(MacShareDocumentsTest, ACancelledPassSendsNothing) {
    Cancellation cancel;
    cancel.cancel();
    // The options take plain pointers to the clock and the Cancellation, so both must outlive the
    // client; here they do by being declared earlier.
    MacShareDocuments::Options options;
    options.clock = &clock;
    options.cancel = &cancel;
    MacShareDocuments docs(
        config, uid, pairing, [t = token()](bool) { return testsupport::readyToken(t); }, options);
    EXPECT_EQ(codeOf([&] { run(docs.request("users/uid-1/tasks/t1", std::nullopt, {})); }), "cancelled");
    EXPECT_TRUE(cloud.requests().empty());
}

// Provokes six different failures whose input holds the ID token or sealed text, gathers the
// messages, and searches them and the log for either.
TEST_F(MacShareDocumentsTest, NoTokenOrSealedTextReachesAnErrorOrTheLog) {
    const std::string idToken = token();
    const std::string path = "users/uid-1/orvo_items/01HZX0000000000000000000AB";
    const std::string sealed = key->encryptField(path, "{\"secret plaintext\":1}");
    auto docs = documents(idToken);
    std::vector<std::string> messages;
    const auto collect = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            messages.emplace_back(e.what());
        }
    };
    // The cloud echoes the token in its own error text, so passing that text on would reveal it.
    cloud.script("document.patch", Cloud::reply(500, json{{"error", idToken}}));
    collect([&] { run(docs.request(path, Fields{{"sealed", sealed}}, {})); });
    // The body is broken JSON around the sealed text. A JSON parser's message can quote the input
    // near the fault, so it must not be handed on as it is.
    cloud.script("document.get", Cloud::replyRaw(200, "{" + sealed, "application/json"));
    collect([&] { run(docs.request(path, std::nullopt, {})); });
    collect([&] {
        docs.sealedValue(json{{"fields", {{"sealed", {{"stringValue", sealed}}}, {"x", {{"stringValue", sealed}}}}}});
    });
    collect([&] { OrvoRecords::decodeItem("{" + sealed); });
    collect([&] { BoardClaims::checkBoardToken(idToken, "uid-2", pairing); });
    // Served twice with the token as its page token, this makes the list stop for a repeated page.
    // The error and the log line for that case must not quote the page token.
    cloud.script("document.list", Cloud::reply(200, json{{"nextPageToken", idToken}}, 2));
    collect([&] { run(docs.taskPage(boardCipher())); });
    // Proves that each of the six calls threw. A call that succeeded would add no message, and the
    // searches below would pass without having tested it.
    ASSERT_EQ(messages.size(), 6u);
    for (const auto& text : messages) {
        EXPECT_EQ(text.find(idToken), std::string::npos) << text;
        EXPECT_EQ(text.find(sealed), std::string::npos) << text;
    }
    const std::string logged = logText();
    EXPECT_EQ(logged.find(idToken), std::string::npos);
    EXPECT_EQ(logged.find("secret plaintext"), std::string::npos);
}

// A read answered 404 means no document, as the path test shows, but a write answered 404 is a
// failure. A reply that parses but is not an object is orvoInvalid, while one that does not parse
// is badRecord.
TEST_F(MacShareDocumentsTest, RepliesMapToNoneOrErrors) {
    auto docs = documents(token());
    const std::string path = "users/uid-1/orvo_items/01HZX0000000000000000000AB";
    struct Case {
        const char* name;
        const char* route;
        Cloud::Script script;
        bool write;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"write answered 404", "document.patch", Cloud::reply(404, json{{"error", "gone"}}), true, "orvoUnavailable"},
        {"read answered 500", "document.get", Cloud::reply(500, json::object()), false, "orvoUnavailable"},
        {"read answered 403", "document.get", Cloud::fault(Cloud::Script::Kind::refuse), false, "orvoUnavailable"},
        {"an array", "document.get", Cloud::reply(200, json::array()), false, "orvoInvalid"},
        {"not JSON", "document.get", Cloud::replyRaw(200, "{\"fields\":", "application/json"), false, "badRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script(c.route, c.script);
        const auto fields = c.write ? std::optional<Fields>(Fields{{"a", 1}}) : std::nullopt;
        EXPECT_EQ(codeOf([&] { run(docs.request(path, fields, {})); }), c.expected);
    }
}

// The epoch on a sealed write comes from the token's claims and not from the caller, so a caller
// holding an old epoch cannot store it.
TEST_F(MacShareDocumentsTest, SealedWritesCarryTheTokensBoardEpochOrNone) {
    const std::string path = "users/uid-1/orvo_items/01HZX0000000000000000000AB";
    const std::string sealed = key->encryptField(path, "{}");
    // The caller's "stale" must be replaced by "epoch-7" from the fixture's claims.
    run(documents(token()).request(path, Fields{{"sealed", sealed}, {"board_epoch", "stale"}}, {}));
    EXPECT_EQ(cloud.document(path),
        (json{{"sealed", {{"stringValue", sealed}}}, {"board_epoch", {{"stringValue", "epoch-7"}}}}));

    // These claims hold no epoch. They are set before token() is called, so that the new token
    // carries them.
    cloud.setTokenClaims(uid, {{"host_id", pairing}, {"qm_hosting", "device"}});
    run(documents(token()).request(path, Fields{{"sealed", sealed}, {"board_epoch", "stale"}}, {}));
    // The write before this one left "epoch-7" in the same document, so the check also shows that
    // no old epoch stays behind.
    EXPECT_EQ(cloud.document(path), (json{{"sealed", {{"stringValue", sealed}}}}));

    // A token of the wrong shape cannot carry an epoch: the sealed write is refused.
    EXPECT_EQ(codeOf([&] {
        run(documents("not-a-jwt").request(path, Fields{{"sealed", sealed}}, {}));
    }),
        "orvoInvalid");
    const auto patch = cloud.requests("document.patch").front();
    EXPECT_EQ(patch.header("content-type"), "application/json");
    // A missing header becomes an empty string, in which rfind finds nothing, so it fails the
    // check as well. Only the prefix is compared because the token differs from run to run.
    EXPECT_EQ(patch.header("authorization").value_or("").rfind("Bearer ", 0), 0u);
}

// sealedValue() judges the shape and does not open the text: the value here is sealed under the
// unrelated path "p" and still comes back as it is. A missing document is none, not an error.
TEST_F(MacShareDocumentsTest, SealedValueAcceptsOnlyTheSealedShape) {
    auto docs = documents(token());
    const std::string sealed = key->encryptField("p", "x");
    const auto doc = [](json fields) {
        return std::optional<json>(json{{"name", "n"}, {"fields", std::move(fields)}});
    };
    EXPECT_EQ(docs.sealedValue(std::nullopt), std::nullopt);
    EXPECT_EQ(docs.sealedValue(doc({{"sealed", {{"stringValue", sealed}}}})), sealed);
    EXPECT_EQ(docs.sealedValue(doc({{"sealed", {{"stringValue", sealed}}}, {"board_epoch", {{"stringValue", "e"}}}})),
        sealed);
    // Covers a plain field beside the sealed one, an epoch that is not text, a value too short to
    // be sealed, a sealed field that is not text, and fields that are empty, not an object or
    // absent.
    for (const auto& bad : std::vector<std::optional<json>>{
             doc({{"sealed", {{"stringValue", sealed}}}, {"title", {{"stringValue", "t"}}}}),
             doc({{"sealed", {{"stringValue", sealed}}}, {"board_epoch", {{"integerValue", "3"}}}}),
             doc({{"sealed", {{"stringValue", "too short to be sealed"}}}}), doc({{"sealed", {{"integerValue", "1"}}}}),
             doc(json::object()), doc(json::array()), json{{"name", "n"}}}) {
        EXPECT_EQ(codeOf([&] { docs.sealedValue(bad); }), "orvoInvalid") << bad->dump();
    }
}

// The claims are checked when the token is fetched, before the document request goes out. They
// must name this account and this computer with device hosting, and must not mark the board as
// readable; an explicit false is as good as no mark.
TEST_F(MacShareDocumentsTest, TheBoardTokenMustNameThisAccountAndComputer) {
    const auto refresh = cloud.issueTokens(uid).refreshToken;
    FirebaseSession session(config, refresh, sessionOptions());
    const std::string path = "users/uid-1/tasks/t1";
    struct Case {
        const char* name;
        json claims;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ready", claims, "ok"},
        {"readable board", json{{"host_id", pairing}, {"qm_hosting", "device"}, {"qm_readable", true}},
            "orvoUnavailable"},
        {"readable false", json{{"host_id", pairing}, {"qm_hosting", "device"}, {"qm_readable", false}}, "ok"},
        {"hosted in the cloud", json{{"host_id", pairing}, {"qm_hosting", "cloud"}}, "orvoUnavailable"},
        {"another computer", json{{"host_id", "host-2"}, {"qm_hosting", "device"}}, "orvoUnavailable"},
        {"another account", json{{"sub", "uid-2"}, {"host_id", pairing}, {"qm_hosting", "device"}}, "orvoUnavailable"},
        {"no host claim", json{{"qm_hosting", "device"}}, "orvoUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.setTokenClaims(uid, c.claims);
        cloud.clearRequests();
        MacShareDocuments::Options options;
        options.clock = &clock;
        MacShareDocuments docs(config, uid, pairing, MacShareDocuments::boardToken(session, uid, pairing), options);
        // New claims reach only newly issued tokens. Without forgetting the cached one, a case
        // would be judged by the claims of the case before it.
        session.forgetIDToken();
        EXPECT_EQ(codeOf([&] { run(docs.request(path, std::nullopt, {})); }), c.expected);
        // A refused token must leave no document request behind, and an accepted one exactly one.
        // The clearing at the top of the round makes the count belong to this case.
        EXPECT_EQ(cloud.requests("document.get").size(), c.expected == "ok" ? 1u : 0u);
    }
    // Asking for a fresh token forgets the cached one.
    cloud.setTokenClaims(uid, claims);
    session.forgetIDToken();
    auto provider = MacShareDocuments::boardToken(session, uid, pairing);
    // The flag asks for a fresh token: with false the provider returns the cached one each time,
    // with true it must fetch a different one.
    const std::string first = run(provider(false));
    EXPECT_EQ(run(provider(false)), first);
    EXPECT_NE(run(provider(true)), first);
}

// Checks how the token is split and decoded; the first and last pieces only have to be non-empty
// here. The failure kinds differ: shape covers a wrong number of pieces, an empty piece,
// undecodable text or JSON that is not an object, and notJSON covers text that decodes but does
// not parse.
TEST_F(MacShareDocumentsTest, ClaimsAreReadFromThreeNonEmptyPieces) {
    const std::string claimsPiece = "eyJzdWIiOiJ1In0";  // {"sub":"u"}
    EXPECT_TRUE(std::holds_alternative<json>(BoardClaims::read("h." + claimsPiece + ".s")));
    for (const std::string& bad :
        std::vector<std::string>{"h." + claimsPiece, "h." + claimsPiece + ".", "." + claimsPiece + ".s",
            "h.." + claimsPiece + ".s", "h." + claimsPiece + ".s.x", "h.!!.s", "h.WzFd.s" /* [1] */})
        EXPECT_EQ(std::get<BoardClaims::Failure>(BoardClaims::read(bad)), BoardClaims::Failure::shape) << bad;
    EXPECT_EQ(std::get<BoardClaims::Failure>(BoardClaims::read("h.e3NlY3JldA.s" /* {secret */)),
        BoardClaims::Failure::notJSON);
    try {
        BoardClaims::boardEpoch("h.e3NlY3JldA.s");
        // Reports a call that returned normally. Without it, the checks in the catch block would
        // be skipped and the test would pass.
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), HostError::Code::badRecord);
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST_F(MacShareDocumentsTest, ABoardReadyForTheShareBoxGivesItsGeneration) {
    putUser(readyBoard());
    auto docs = documents(token());
    EXPECT_EQ(run(docs.userBoardState(boardCipher())), generation);
    // Takes the latest read, whose field mask limits what the cloud sends back.
    const auto get = cloud.requests("document.get").back();
    std::vector<std::string> mask;
    for (const auto& [name, value] : queryOf(get)) {
        EXPECT_EQ(name, "mask.fieldPaths");
        mask.push_back(value);
    }
    // Pins the mask in full and in order. A field left out of it would not come back in the reply,
    // so a new check on the user document must add its field here and in the client together.
    EXPECT_EQ(mask,
        (std::vector<std::string>{"orvo_enrollment", "orvo_writes", "orvo_generation", "orvo_key_proof", "hosting",
            "board_sealed", "review_account", "board_rekey_id", "board_reset_id", "board_claims_pending",
            "board_epoch"}));
}

TEST_F(MacShareDocumentsTest, ABoardThatIsNotReadyIsUnavailable) {
    using Change = std::function<void(Fields&)>;
    // Each change breaks one rule of a board that is otherwise ready. The reset marker is refused
    // even with the value false, because its presence is what counts, while a null board_rekey_id
    // passes in the unchanged board.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"instance without a dot", [](Fields& f) { f["orvo_enrollment"]["instance"] = "12"; }},
        {"protocol 2", [](Fields& f) { f["orvo_enrollment"]["protocol"] = 2; }},
        {"another pairing", [](Fields& f) { f["orvo_enrollment"]["pairing"] = "host-2"; }},
        {"generation of 31 digits", [&](Fields& f) { f["orvo_generation"] = generation.substr(1); }},
        {"generation in upper case", [&](Fields& f) { f["orvo_generation"] = "0123456789ABCDEF0123456789ABCDEF"; }},
        {"a rekey under way", [](Fields& f) { f["board_rekey_id"] = "r-1"; }},
        {"a reset marker", [](Fields& f) { f["board_reset_id"] = false; }},
        {"writes off", [](Fields& f) { f["orvo_writes"] = false; }},
        {"a review account", [](Fields& f) { f["review_account"] = true; }},
        {"hosted in the cloud", [](Fields& f) { f["hosting"] = "cloud"; }},
        {"board not sealed", [](Fields& f) { f.erase("board_sealed"); }},
        {"proof of another text",
            [&](Fields& f) {
                // Sealed under the right path, so it opens, but the text inside is not the
                // expected proof.
                f["orvo_key_proof"] =
                    key->encryptField("users/" + uid + "/orvo_versions/" + generation, "something else");
            }},
        {"proof of another generation",
            [&](Fields& f) {
                // Has the right text under the path of a different, well-formed generation, so it
                // must not count as proof for the one the document names.
                f["orvo_key_proof"] = key->encryptField("users/" + uid + "/orvo_versions/" + std::string(32, 'f'),
                    std::string(work::OrvoAdmission::admissionProof));
            }},
        {"plain proof", [](Fields& f) { f["orvo_key_proof"] = std::string(work::OrvoAdmission::admissionProof); }},
    };
    auto docs = documents(token());
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Fields fields = readyBoard();
        // Works on a fresh copy of the ready board, so changes do not add up from case to case.
        change(fields);
        putUser(fields);
        EXPECT_EQ(codeOf([&] { run(docs.userBoardState(boardCipher())); }), "orvoUnavailable");
    }
    cloud.clearRequests();
    // Stores a ready board under the review account, so that the refusal can come only from the
    // account id. The last check shows that the document was not even read.
    cloud.putDocument("users/" + std::string(core::REVIEW_ACCOUNT_UID), FirebaseSession::encodeFields(readyBoard()));
    MacShareDocuments review(config, std::string(core::REVIEW_ACCOUNT_UID), pairing,
        [t = token()](bool) { return testsupport::readyToken(t); }, {&clock});
    EXPECT_EQ(codeOf([&] { run(review.userBoardState(boardCipher())); }), "orvoUnavailable");
    EXPECT_TRUE(cloud.requests("document.get").empty());
}

TEST_F(MacShareDocumentsTest, TheTaskListKeepsThe500MostRecentlyTouched) {
    // 1500 open tasks over three pages; every fourth one has been touched, at its own index.
    std::vector<std::string> touched, untouched;
    // Every fourth index gives 375 touched tasks, t0000 to t1496, and 1125 untouched ones. That is
    // fewer touched tasks than the limit, so the list has to be filled up from the others.
    for (int i = 0; i < 1500; ++i) {
        char id[16];
        // The padding to four digits makes text order equal to number order, so the expected order
        // of the untouched tasks follows the loop.
        std::snprintf(id, sizeof id, "t%04d", i);
        Fields fields{
            {"title", sealedTitle(id, std::string("Task ") + id)}, {"completed", false}, {"deleted_at", nullptr}};
        if (i % 4 == 0) {
            fields["user_touched_at"] = i;
            // Inserting at the front leaves the highest index first, which is the most recently
            // touched one.
            touched.insert(touched.begin(), id);
        } else {
            untouched.push_back(id);
        }
        putTask(id, fields);
    }
    auto docs = documents(token());
    const auto found = run(docs.taskPage(boardCipher()));
    ASSERT_EQ(found.size(), 500u);
    std::vector<std::string> expected = touched;
    // Fills 500 - 375 = 125 places with the first untouched tasks in id order, t0001 to t0166.
    expected.insert(expected.end(), untouched.begin(), untouched.begin() + (500 - touched.size()));
    std::vector<std::string> ids;
    for (const auto& d : found) ids.push_back(d.id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(found.front(), (core::ShareDestination{.id = "t1496", .title = "Task t1496", .touchedAt = 1496}));
    EXPECT_EQ(found.back().touchedAt, std::nullopt);

    const auto lists = cloud.requests("document.list");
    // All three pages must be read before the choice is made: the most recently touched task,
    // t1496, is on the last one, and stopping at 500 tasks would miss it.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(queryOf(lists[0]),
        (std::vector<std::pair<std::string, std::string>>{{"mask.fieldPaths", "title"},
            {"mask.fieldPaths", "completed"}, {"mask.fieldPaths", "deleted_at"}, {"mask.fieldPaths", "user_touched_at"},
            {"pageSize", "500"}}));
    // The cloud's page token holds "+", "&", "=" and "#", and came back whole.
    EXPECT_NE(lists[1].query.find("pageToken=p%2B500%26n%3D%23"), std::string::npos) << lists[1].query;
}

// Only t1 and t7 can stay. A task must say completed is false, so t4 without a state is left out,
// while a null or absent deleted_at is fine. A plain title (t5) or one sealed for another task
// (t6) drops that task without failing the list. The touched t7 comes before t1.
TEST_F(MacShareDocumentsTest, TasksThatCannotTakeAShareAreLeftOut) {
    putTask("t1", {{"title", sealedTitle("t1", "Open")}, {"completed", false}, {"deleted_at", nullptr}});
    putTask("t2", {{"title", sealedTitle("t2", "Done")}, {"completed", true}});
    putTask("t3", {{"title", sealedTitle("t3", "Deleted")}, {"completed", false}, {"deleted_at", 5}});
    putTask("t4", {{"title", sealedTitle("t4", "No state")}});
    putTask("t5", {{"title", "A plain title"}, {"completed", false}});
    putTask("t6", {{"title", sealedTitle("t1", "Sealed for another task")}, {"completed", false}});
    putTask("t7", {{"title", sealedTitle("t7", "Touched")}, {"completed", false}, {"user_touched_at", 9}});
    auto docs = documents(token());
    const auto found = run(docs.taskPage(boardCipher()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (core::ShareDestination{.id = "t7", .title = "Touched", .touchedAt = 9}));
    EXPECT_EQ(found[1], (core::ShareDestination{.id = "t1", .title = "Open"}));
}

TEST_F(MacShareDocumentsTest, ARepeatedPageTokenEndsTheListAsUnavailable) {
    // Serves the same reply twice. The first page hands out "T", the second is asked for with "T"
    // and hands it out again, and following it once more would go round for ever.
    cloud.script("document.list", Cloud::reply(200, json{{"documents", json::array()}, {"nextPageToken", "T"}}, 2));
    auto docs = documents(token());
    EXPECT_EQ(codeOf([&] { run(docs.taskPage(boardCipher())); }), "orvoUnavailable");
    const auto lists = cloud.requests("document.list");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(queryOf(lists[1]).back(), (std::pair<std::string, std::string>{"pageToken", "T"}));
    EXPECT_NE(logText().find("share box: the task list repeated a page token; stopped"), std::string::npos);

    // A missing collection is an error here and is not taken for an empty task list.
    cloud.script("document.list", Cloud::reply(404, json::object()));
    EXPECT_EQ(codeOf([&] { run(docs.taskPage(boardCipher())); }), "orvoUnavailable");
}

// The page tokens differ, so the check for repeats cannot end the loop and the limit has to. One
// reply more than the limit is queued, so the list does not end for want of replies. The pages
// already read are thrown away, not returned as a shortened list.
TEST_F(MacShareDocumentsTest, AListThatNeverEndsStopsAfter200Pages) {
    for (int page = 0; page < 201; ++page)
        cloud.script("document.list",
            Cloud::reply(200, json{{"documents", json::array()}, {"nextPageToken", "next-" + std::to_string(page)}}));
    auto docs = documents(token());
    EXPECT_EQ(codeOf([&] { run(docs.taskPage(boardCipher())); }), "orvoUnavailable");
    EXPECT_EQ(cloud.requests("document.list").size(), 200u);
    EXPECT_NE(logText().find("share box: the task list did not end after 200 pages; stopped"), std::string::npos);
}

TEST_F(MacShareDocumentsTest, ACanvasUpdateIsWrittenSealed) {
    auto docs = documents(token());
    const std::string update = "AAECAwQ=";
    run(docs.writeCanvasUpdate("t1", "u1", update, boardCipher()));
    const auto stored = cloud.document(core::Paths::canvasUpdates(uid, "t1") + "/u1");
    // Ends the test if nothing was stored, because the next line dereferences the optional.
    ASSERT_TRUE(stored);
    const auto fields = FirebaseSession::decodeFields(*stored);
    // The manual clock stands still during the test, so the stored times can be compared exactly,
    // in milliseconds since the epoch.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    EXPECT_EQ(fields.at("seq"), now);
    EXPECT_EQ(fields.at("at"), now);
    EXPECT_EQ(fields.at("by"), "share");
    // Opens the stored text with the same task and update ids it was written under, which shows
    // that it was sealed for this place and holds the update unchanged.
    EXPECT_EQ(boardCipher().openCanvasUpdate(fields.at("u").get<std::string>(), "t1", "u1"), update);
    // A canvas update holds its sealed text under "u", not under "sealed", and gets no epoch
    // although the fixture's token carries one.
    EXPECT_FALSE(fields.contains("board_epoch"));
}

}  // namespace
}  // namespace quillmere::host
