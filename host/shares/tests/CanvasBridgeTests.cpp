// The canvas script bridge against the small scripts of testing/canvas/: loading, the random hook,
// calls and the decoding of their replies, and what reaches the system log.

#include "host/shares/CanvasBridge.h"

#include "core/documents/CoreError.h"
#include "crypto/SecureRandom.h"
#include "crypto/StandardBase64.h"
#include "host/HostError.h"
#include "host/shares/Creation.h"
#include "host/shares/tests/HangGuard.h"
#include "platform/system-log/RecordingSystemLog.h"
#include "testing/support/ThrowsCode.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host {
namespace {

using test::ThrowsCode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Property;
using Code = HostError::Code;

// The script engine wants an application object, as the program has. It is left to the process's end:
// Qt's own globals are gone by the time the test framework's objects are destroyed.
class Application : public ::testing::Environment {
public:
    // Runs before the first test. An application object that already exists is kept, since Qt
    // allows one for each process.
    void SetUp() override {
        if (!QCoreApplication::instance()) new QCoreApplication(argc_, argv_);
    }

private:
    // Qt takes the argument count by reference and keeps using the argument array for as long as
    // the application object exists. These are therefore members of the environment and not locals
    // of SetUp, which would be gone once it returned.
    int argc_ = 1;
    // The name is 19 characters, so with its closing zero byte it fills the 20 exactly; a longer
    // name needs a larger array. It is an array because Qt wants writable characters, which a
    // string literal is not.
    char name_[20] = "host_creation_tests";
    char* argv_[2] = {name_, nullptr};
};
// Registration happens while the globals are set up, ahead of the run of the tests. The framework
// takes ownership of the environment, so nothing here may delete it; the variable exists only to
// make the call happen.
[[maybe_unused]] const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

// The script folders are read from the source tree, so the tests need that tree at run time and do
// not depend on the working directory.
const std::filesystem::path scripts = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas";
const std::string exceptionLine = "CanvasBridge JS exception: ";

::testing::Matcher<const HostError&> message(const std::string& text) { return Property(&HostError::message, text); }

// What the script's "random" function answers: a single text, which the tests below decode as
// standard Base64.
struct RandomReply {
    std::string text;
    static auto wireFields() {
        using namespace core::wire;
        return fields(required("text", &RandomReply::text));
    }
};

// Payload that makes the document script reply with the given value, so a test can put any reply
// before the bridge's decoder. A text is read by the bridge as JSON: answering("ok") fails to
// parse, while answering(7) is no usable result at all.
core::JSONValue answering(core::JSONValue answer) { return core::JSONObject{{"answer", std::move(answer)}}; }

// The values go in by position: type, then id, name, cover and kind. The slash in the name is
// deliberate, because it lets the document test see whether the written text escapes it.
Creation::Node node(const std::string& id, const std::string& cover) {
    return {"studio", {id, "Picture/1", cover, "picture"}};
}

// Builds the one edit these tests use to grow a document: an "appendBlocks" operation with the
// nodes in the order given.
core::JSONValue appending(const std::vector<Creation::Node>& nodes) {
    core::JSONArray list;
    for (const auto& n : nodes) list.push_back(n.json());
    return core::JSONObject{{"op", core::JSONObject{{"kind", "appendBlocks"}, {"nodes", list}}}};
}

TEST(CanvasBridgeLoad, RefusesAMissingScriptOneThatFailsAndOneWithoutTheCanvasObject) {
    QTemporaryDir empty;
    QTemporaryDir notText;
    ASSERT_TRUE(empty.isValid() && notText.isValid());
    {
        // The inner scope matters: the file is flushed and closed when it ends, so the bridge
        // later reads the full contents.
        QFile file(notText.filePath(CanvasBridge::scriptName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes FF and FE cannot occur in UTF-8. Apart from them the script would define the
        // canvas object, so the encoding alone makes this case fail.
        file.write("var __QMCanvas = { x: \"\xff\xfe\" };");
    }
    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::string error;
        std::vector<std::string> logged;
    };
    // The first three scripts cannot be read as text, so they share one error and nothing is
    // logged. The throwing scripts do run: their exception goes to the log, and the load then
    // fails on the absent canvas object. An Error is logged with its "Error: " prefix, a thrown
    // text as it stands.
    const Case cases[] = {
        {"no script", empty.path().toStdString(), "Canvas script missing from the app", {}},
        {"no folder", empty.path().toStdString() + "/gone", "Canvas script missing from the app", {}},
        {"not UTF-8", notText.path().toStdString(), "Canvas script missing from the app", {}},
        {"throws an Error", scripts / "throws-on-load", "__QMCanvas not defined after bundle load",
            {exceptionLine + "Error: bundle broke"}},
        {"throws a text", scripts / "throws-text-on-load", "__QMCanvas not defined after bundle load",
            {exceptionLine + "bundle broke"}},
        {"no canvas object", scripts / "no-canvas", "__QMCanvas not defined after bundle load", {}},
    };
    for (const Case& c : cases) {
        // A new log for each case lets the whole list of lines be compared, not just what was
        // added.
        platform::RecordingSystemLog log;
        // Loading is done by the constructor, so the bridge has to be built inside the checked
        // call.
        EXPECT_THAT([&] { CanvasBridge bridge(c.folder, log); }, ThrowsCode(Code::canvasBridgeFailed, message(c.error)))
            << c.name;
        EXPECT_EQ(log.lines(), c.logged) << c.name;
    }
}

TEST(CanvasBridgeDeadline, AScriptThatNeverReturnsFailsAtItsDeadline) {
    platform::RecordingSystemLog log;
    const auto scripts = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas";
    // The same limit covers the load and each later call. Three calls here run into it, so the
    // test takes about 3 x 300 = 900 ms; a longer deadline lengthens it threefold.
    const std::chrono::milliseconds deadline(300);
    const quillmere::testsupport::HangGuard guard("the canvas script's calls");
    EXPECT_THAT([&] { CanvasBridge bridge(scripts / "never-loads", log, deadline); },
        ThrowsCode(Code::canvasBridgeFailed, message("Canvas script did not load in time")));
    // This script loads normally and only its functions hang. The constructor therefore stands
    // outside any expectation, and an exception from it would fail the test.
    CanvasBridge bridge(scripts / "never-returns", log, deadline);
    EXPECT_THAT([&] { bridge.init(); }, ThrowsCode(Code::canvasBridgeFailed, message("init did not return in time")));
    EXPECT_THAT([&] { bridge.localEdit(core::JSONObject{}); },
        ThrowsCode(Code::canvasBridgeFailed, message("localEdit did not return in time")))
        << "the engine answers again after an interrupted call";
    // A script that answers in time is not cut short.
    CanvasBridge quick(scripts / "document", log, deadline);
    EXPECT_NO_THROW(quick.init());
}

TEST(CanvasBridgeDocument, InitStartsAnEmptyDocumentThatEachEditAppendsTo) {
    platform::RecordingSystemLog log;
    CanvasBridge bridge(scripts / "document", log);
    const BridgeInitResponse started = bridge.init();
    // The new document is an empty list, given as JSON text. The state vector "AA==" is Base64 for
    // a single zero byte.
    EXPECT_EQ(started.pmJson.jsonString, "[]");
    EXPECT_EQ(started.stateVectorB64, "AA==");
    EXPECT_EQ(started.pending, false);

    const std::vector<Creation::Node> first = {node("c1", "a1"), node("c2", "")};
    const BridgeEditResponse edited = bridge.localEdit(appending(first));
    // The document text is written with sorted keys and "/" as it is.
    EXPECT_EQ(edited.pmJson.jsonString,
        R"([{"attrs":{"cover":"a1","id":"c1","kind":"picture","name":"Picture/1"},"type":"studio"},)"
        R"({"attrs":{"cover":"","id":"c2","kind":"picture","name":"Picture/1"},"type":"studio"}])");
    // The update is optional in an edit's reply, so the test stops here if it is absent and does
    // not read an empty value below.
    ASSERT_TRUE(edited.updateB64);
    const auto update = crypto::StandardBase64::decode(*edited.updateB64);
    ASSERT_TRUE(update);
    // In this script the update is the Base64 of a JSON list holding just the appended nodes,
    // which is what lets the test read it back and compare it.
    EXPECT_EQ(core::readWireJSON(crypto::textOf(*update)), (core::JSONArray{first[0].json(), first[1].json()}));

    // One more node gives 2 + 1 = 3, so the reply carries the whole document and not only what
    // this edit added.
    const BridgeEditResponse again = bridge.localEdit(appending({node("c3", "a3")}));
    EXPECT_EQ(core::readWireJSON(again.pmJson.jsonString).arrayValue()->size(), 3u);
    EXPECT_THAT(log.lines(), IsEmpty());

    // Each bridge holds its own document: a fresh one has none until its init.
    CanvasBridge other(scripts / "document", log);
    EXPECT_THAT(
        [&] { other.localEdit(appending(first)); }, ThrowsCode(Code::canvasBridgeFailed, message("no document")));
}

TEST(CanvasBridgeRandom, AnyNumberGivesOneTo65536SecureBytes) {
    platform::RecordingSystemLog log;
    CanvasBridge bridge(scripts / "document", log);
    struct Case {
        const char* argument;
        std::size_t bytes;
    };
    // The argument is cut to a whole number and held between 1 and 65536: 2.9 gives 2, -5 gives 1
    // and 100000 gives 65536. NaN counts as 1. The last row is 2^63, one more than a signed 64-bit
    // integer can hold, so the limit must be applied before any conversion to such a type.
    const Case cases[] = {
        {"0", 1},
        {"-5", 1},
        {"1", 1},
        {"2.9", 2},
        {"4", 4},
        {"65535", 65535},
        {"65536", 65536},
        {"100000", 65536},
        {"1e300", 65536},
        {"NaN", 1},
        {"Infinity", 65536},
        {"-Infinity", 1},
        {"-1e300", 1},
        {"9223372036854775808", 65536},
    };
    for (const Case& c : cases) {
        const std::string text = bridge.call<RandomReply>("random", {c.argument}).text;
        // Padded Base64 writes four characters for every started group of three bytes. For 4 bytes
        // that is (4 + 2) / 3 = 2 groups, so 8 characters.
        EXPECT_EQ(text.size(), (c.bytes + 2) / 3 * 4) << c.argument;
        const auto decoded = crypto::StandardBase64::decode(text);
        ASSERT_TRUE(decoded) << c.argument;
        EXPECT_EQ(decoded->size(), c.bytes) << c.argument;
    }
    // The largest reply written out: (65536 + 2) / 3 = 21846 groups, times 4 is 87384 characters.
    EXPECT_EQ(bridge.call<RandomReply>("random", {"100000"}).text.size(), 87'384u);
    // Two draws of 16 random bytes are equal with a chance of 1 in 2^128, so equal texts would
    // mean a repeating source.
    EXPECT_NE(bridge.call<RandomReply>("random", {"16"}).text, bridge.call<RandomReply>("random", {"16"}).text);

    // A failing source is an error in the script, never weak bytes.
    crypto::FailingSecureRandom failing;
    EXPECT_THAT([&] { bridge.call<RandomReply>("random", {"16"}); },
        ThrowsCode(Code::canvasBridgeFailed, message("random: The secure random source failed")));
}

TEST(CanvasBridgeReplies, DecodeAsTheCallsExpect) {
    platform::RecordingSystemLog log;
    CanvasBridge bridge(scripts / "document", log);
    // Calls init through invoke, because the bridge's own init takes no payload and could not
    // carry the scripted answer.
    auto initDocument = [&](const core::JSONValue& payload) {
        return bridge.invoke<BridgeInitResponse>("init", payload).pmJson.jsonString;
    };
    // A document given as an object is written anew with sorted keys, and a whole number loses its
    // fraction (3.0 becomes 3). One given as a text is passed on unchanged, so "b" stays ahead of
    // "a" and 2.0 stays 2.0.
    EXPECT_EQ(initDocument(answering(R"({"ok":true,"pmJson":{"b":1,"a":[1.5,2]}})")), R"({"a":[1.5,2],"b":1})");
    EXPECT_EQ(
        initDocument(answering(R"({"ok":true,"pmJson":"{\"b\":1,\"a\":[1.5,2.0]}"})")), R"({"b":1,"a":[1.5,2.0]})");
    EXPECT_EQ(initDocument(answering(R"({"ok":true,"pmJson":null})")), "null");
    EXPECT_EQ(initDocument(answering(R"({"ok":true,"pmJson":{"u":"a/b","n":3.0,"f":-0.25}})")),
        R"({"f":-0.25,"n":3,"u":"a/b"})");

    struct Case {
        const char* name;
        std::function<void()> call;
        std::optional<std::string> bridgeError;  // none: the wire reader's error
        std::size_t logged;
    };
    // The returned function runs later, in the loop, so it holds its own copy of the payload; the
    // bridge is held by reference and outlives the table.
    auto edit = [&](core::JSONValue payload) { return [&bridge, payload] { bridge.localEdit(payload); }; };
    auto init = [&](core::JSONValue payload) {
        return [&bridge, payload] { bridge.invoke<BridgeInitResponse>("init", payload); };
    };
    // A refusal carries the script's own error text, or "<function> failed" when there is none. An
    // object with missing or wrongly typed fields is the wire reader's CoreError. A reply that is
    // no object, or an exception, becomes "returned no result", and only an exception adds a log
    // line.
    const Case cases[] = {
        {"ok false", edit(answering(R"({"ok":false})")), "localEdit failed", 0},
        {"ok false with an error", edit(answering(R"({"ok":false,"error":"Canvas is read-only"})")),
            "Canvas is read-only", 0},
        {"unknown edit",
            [&] {
                // The edit needs a document to work on. Without this init it would fail with "no
                // document" before the unknown kind was looked at.
                bridge.init();
                bridge.localEdit(core::JSONObject{{"op", core::JSONObject{{"kind", "remove"}}}});
            },
            "localEdit failed", 0},
        {"no ok", edit(answering(R"({"updateB64":"AA==","pmJson":[]})")), std::nullopt, 0},
        {"ok not a Bool", edit(answering(R"({"ok":"true","pmJson":[]})")), std::nullopt, 0},
        {"error not a text", edit(answering(R"({"ok":false,"error":5})")), std::nullopt, 0},
        {"ok without the document", edit(answering(R"({"ok":true,"updateB64":"AA=="})")), std::nullopt, 0},
        {"not JSON", edit(answering("ok")), std::nullopt, 0},
        {"a number", init(answering(7)), "init returned no result", 0},
        {"nothing", init(answering(core::JSONValue())), "init returned no result", 0},
        {"a thrown text", init(core::JSONObject{{"throw", "bad state"}}), "init returned no result", 1},
        {"an unknown name", [&] { bridge.call<BridgeInitResponse>("x", {}); }, "x is not a canvas function", 0},
        {"a member that is no function", [&] { bridge.call<BridgeInitResponse>("notAFunction", {}); },
            "notAFunction returned no result", 1},
    };
    for (const Case& c : cases) {
        // All cases share one log, so each is judged by the lines it adds.
        const std::size_t before = log.lines().size();
        if (c.bridgeError)
            EXPECT_THAT(c.call, ThrowsCode(Code::canvasBridgeFailed, message(*c.bridgeError))) << c.name;
        else
            EXPECT_THROW(c.call(), core::CoreError) << c.name;
        EXPECT_EQ(log.lines().size(), before + c.logged) << c.name;
    }
    // These two checks depend on the order of the table: the thrown text is the first case that
    // logs and the call of a non-function the last. A new logging case must go between them.
    EXPECT_EQ(log.lines().front(), exceptionLine + "bad state");
    EXPECT_THAT(log.lines().back(), ::testing::StartsWith(exceptionLine + "TypeError"));
}

}  // namespace
}  // namespace quillmere::host
