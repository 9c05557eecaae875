/*
 * Checks how a board turns the plain arguments of a mutation into sealed ones. A test builds a
 * mutation, passes it to board.seal and reads the result back in one of two ways: through the
 * account cipher at a path written out by hand, or by copying the sealed strings into a document
 * for board.open. The paths tie a sealed string to its user, task, run or item, so sealing and
 * opening have to build the same path. Hints under the _seal argument take another route and end
 * as setting seals under seal or seals.
 */
#include "work/BoardCipher.h"

#include "core/documents/WireCoding.h"
#include "core/wakes/SealHint.h"
#include "crypto/SealValue.h"
#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;
using core::JSONArray;
using core::JSONObject;
using core::JSONValue;
using core::MutationVerb;

namespace {

// The envelope is fixed, so two mutations made here differ in verb and args alone and can be
// compared whole. The seq of 3 belongs to the mutation itself and is unrelated to the seq argument
// that names an item in the answer and decision tests.
core::Mutation mutation(MutationVerb verb, JSONObject args) {
    core::Mutation m;
    m.id = "m1";
    m.verb = verb;
    m.args = std::move(args);
    m.intent_ts = 5;
    m.device_id = "d";
    m.seq = 3;
    return m;
}

// The returned reference points into the object, which has to outlive it. The key must be present
// and hold a string, because the pointer from stringValue is dereferenced without a check.
const std::string& str(const JSONObject& o, const std::string& key) { return *o.at(key).stringValue(); }

TEST(MutationSeal, RoundTripThroughTheOpeners) {
    const auto board = workBoard();
    // The second link has no title on purpose: an absent optional field has to stay absent through
    // sealing and opening.
    const auto create = mutation(MutationVerb::taskCreate,
        {{"task",
            JSONObject{{"id", "T"}, {"title", "Plan the trip"}, {"labels", JSONArray{"home", "travel"}},
                {"links",
                    JSONArray{JSONObject{{"id", "L1"}, {"url", "https://a.example/x"}, {"title", "Fares"}},
                        JSONObject{{"id", "L2"}, {"url", "https://b.example/y"}}}}}}});
    const auto wake = mutation(MutationVerb::wakeAdd,
        {{"task_id", "T"}, {"wake", JSONObject{{"id", "W"}, {"reason", "Check the fares"}, {"note", "after lunch"}}}});
    const auto start = mutation(MutationVerb::agentStart,
        {{"task_id", "T"}, {"text", "Find cheap flights"},
            {"images", JSONArray{JSONObject{{"name", "map.png"}, {"url", "https://img/1"}}}}, {"via_app", "Safari"}});
    const core::Mutation sealedCreate = board.seal(create);
    const core::Mutation sealedWake = board.seal(wake);
    const core::Mutation sealedStart = board.seal(start);
    EXPECT_EQ(sealedCreate.id, create.id);
    EXPECT_EQ(sealedCreate.seq, create.seq);
    EXPECT_EQ(sealedCreate.intent_ts, create.intent_ts);

    // The three sealed mutations are searched as one wire text, so a plain value left in any
    // argument fails the test, even in one that is not read back below.
    const std::string written = core::writeWireJSON(JSONValue::from(sealedCreate)) +
        core::writeWireJSON(JSONValue::from(sealedWake)) + core::writeWireJSON(JSONValue::from(sealedStart));
    for (const char* plain : {"Plan the trip", "home", "travel", "a.example", "b.example", "Fares", "Check the fares",
             "after lunch", "Find cheap flights", "map.png", "Safari"})
        EXPECT_EQ(written.find(plain), std::string::npos) << plain;
    EXPECT_NE(written.find("https://img/1"), std::string::npos);  // not a sealed field

    // The documents these mutations make, opened.
    const JSONObject& task = *sealedCreate.args.at("task").objectValue();
    // The sealed strings go into the document as they are. board.open receives nothing but this
    // document, so the task id for its paths comes from doc.id and must equal the id inside the
    // create mutation.
    core::TaskDoc doc;
    doc.id = "T";
    doc.title = str(task, "title");
    for (const JSONValue& label : *task.at("labels").arrayValue()) doc.labels.push_back(*label.stringValue());
    for (const JSONValue& value : *task.at("links").arrayValue()) {
        const JSONObject& l = *value.objectValue();
        core::Link link;
        link.id = str(l, "id");
        link.url = str(l, "url");
        // Leaving the title unset for L2 lets the later check for nullopt show that opening does
        // not invent one.
        if (l.contains("title")) link.title = str(l, "title");
        doc.links.push_back(link);
    }
    // The wake was sealed by a mutation of its own, yet it opens inside the task document because
    // its task_id was T as well.
    const JSONObject& w = *sealedWake.args.at("wake").objectValue();
    core::TaskWake taskWake;
    taskWake.id = "W";
    taskWake.reason = str(w, "reason");
    taskWake.note = str(w, "note");
    doc.wakes = std::vector<core::TaskWake>{taskWake};
    const core::TaskDoc opened = board.open(doc);
    EXPECT_EQ(opened.title, "Plan the trip");
    EXPECT_EQ(opened.labels, (std::vector<std::string>{"home", "travel"}));
    EXPECT_EQ(opened.links[0].url, "https://a.example/x");
    EXPECT_EQ(opened.links[0].title, "Fares");
    EXPECT_EQ(opened.links[1].url, "https://b.example/y");
    EXPECT_EQ(opened.links[1].title, std::nullopt);
    EXPECT_EQ((*opened.wakes)[0].reason, "Check the fares");
    EXPECT_EQ((*opened.wakes)[0].note, "after lunch");
    // Label 2 is bound to ".labels.1".
    EXPECT_EQ(accountCipher()->decryptField("users/u/tasks/T.labels.1", doc.labels[1]), "travel");

    // The start mutation carries no run id, so its sealed fields cannot be bound to one. They
    // still have to open here, inside run R of task T.
    core::RunDoc run = runDoc("R", "T");
    run.initial_message = str(sealedStart.args, "text");
    core::MsgImage image;
    image.name = str(*(*sealedStart.args.at("images").arrayValue())[0].objectValue(), "name");
    run.initial_images = std::vector<core::MsgImage>{image};
    run.initial_via_app = str(sealedStart.args, "via_app");
    const core::RunDoc openedRun = board.open(run);
    EXPECT_EQ(openedRun.initial_message, "Find cheap flights");
    EXPECT_EQ((*openedRun.initial_images)[0].name, "map.png");
    EXPECT_EQ(openedRun.initial_via_app, "Safari");
    // The message seal is made over the plain text.
    EXPECT_NO_THROW(accountCipher()->sealer().openMessageSeal(
        "users/u/tasks/T.message", str(sealedStart.args, "seal"), "Find cheap flights"));
}

// The seq argument becomes a path segment of six digits, padded with zeros, and a fraction is cut
// off first: 7.9 and 7 both give items/000007. The answer and the reason of a decision end in
// different field names, so one cannot be opened as the other.
TEST(MutationSeal, SequenceSevenBindsTheItemPath) {
    const auto board = workBoard();
    const auto answer = board.seal(
        mutation(MutationVerb::questionAnswer, {{"task_id", "T"}, {"run_id", "R"}, {"seq", 7.9}, {"answer", "yes"}}));
    const auto decide = board.seal(
        mutation(MutationVerb::approvalDecide, {{"task_id", "T"}, {"run_id", "R"}, {"seq", 7}, {"reason", "fine"}}));
    EXPECT_EQ(
        accountCipher()->decryptField("users/u/tasks/T/runs/R/items/000007.answer", str(answer.args, "answer")), "yes");
    EXPECT_EQ(accountCipher()->decryptField(
                  "users/u/tasks/T/runs/R/items/000007.decision_reason", str(decide.args, "reason")),
        "fine");
    // Opening builds the path from the item's own number 7 and the task and run ids passed beside
    // it, and so meets the path that sealing made from 7.9.
    core::ItemDoc item(7, 1, core::ItemKind::question, "done", 0);
    item.answer = str(answer.args, "answer");
    EXPECT_EQ(*board.open(item, "T", "R").answer, "yes");
}

// Without a usable number there is no item path to bind to, so the arguments come back unchanged.
// The four values are a text, two numbers outside the 64-bit integer range, which ends near
// 9.22e18 on either side, and a null. The text "7" is not parsed as a number.
TEST(MutationSeal, SequenceThatDoesNotConvertSealsNothing) {
    const auto board = workBoard();
    for (const JSONValue& seq : {JSONValue("7"), JSONValue(1e300), JSONValue(-1e19), JSONValue(nullptr)}) {
        for (auto verb : {MutationVerb::questionAnswer, MutationVerb::approvalDecide}) {
            // Both answer and reason are present for either verb, so one set of arguments serves
            // both and a seal on either field would show up in the comparison.
            const auto m = mutation(
                verb, {{"task_id", "T"}, {"run_id", "R"}, {"seq", seq}, {"answer", "yes"}, {"reason", "fine"}});
            EXPECT_EQ(board.seal(m).args, m.args);
        }
    }
}

// A sealSet mutation can carry several hints and gets one setting seal for each hint that
// converts, collected in the seals object. Here three hints give two seals, because a null for a
// wake converts to nothing.
TEST(MutationSeal, SealSetHintsBecomeSettingSeals) {
    const auto board = workBoard();
    const auto m = mutation(MutationVerb::sealSet,
        {{"task_id", "T"},
            {std::string(core::SealHint::arg),
                JSONObject{{"permission_policy", "ask"}, {"tools.x", true}, {"wakes.W", nullptr}}}});
    const auto sealed = board.seal(m);
    EXPECT_FALSE(sealed.args.contains("_seal"));
    const JSONObject& seals = *sealed.args.at("seals").objectValue();
    ASSERT_EQ(seals.size(), 2u);
    const auto cipher = accountCipher();
    const auto& sealer = cipher->sealer();
    // The policy and the tool setting are bound to the account path users/u, although the mutation
    // names a task.
    EXPECT_EQ(sealer.openSetting("users/u.permission_policy", str(seals, "permission_policy")).value,
        crypto::SealJSON("ask"));
    EXPECT_EQ(sealer.openSetting("users/u.tools.x", str(seals, "tools.x")).value, crypto::SealJSON(true));
    // Keys for the repeat rule and for wakes are placed under the task instead, which is where the
    // second argument of sealPath comes in.
    EXPECT_EQ(board.sealPath("repeat", "T"), "users/u/tasks/T.repeat");
    EXPECT_EQ(board.sealPath("wakes.W", "T"), "users/u/tasks/T.wakes.W");

    // Readable and plain boards only drop the hints.
    for (const auto& other : {readableBoard(), BoardCipher::passthrough("u")}) {
        // The hints are not converted on these boards, but an empty seals object is still written
        // in their place, and the other arguments stay as they were.
        const auto plain = other.seal(m);
        EXPECT_FALSE(plain.args.contains("_seal"));
        EXPECT_EQ(plain.args.at("seals"), JSONValue(JSONObject{}));
        EXPECT_EQ(plain.args.at("task_id"), JSONValue("T"));
    }
}

// Each row is the single hint of a taskPatch, whose result goes into one seal argument and not
// into a seals object. The rows show which values convert: a time of 1.5e12 becomes the integer
// 1500000000000, 1e300 does not fit and is dropped, and the list with b, 3 and a loses its number
// and equals the value made from a and b.
TEST(MutationSeal, HintConversionTable) {
    const auto board = workBoard();
    const auto cipher = accountCipher();
    const auto& sealer = cipher->sealer();
    struct Case {
        std::string key;
        JSONValue value;
        // An empty optional differs from a SealJSON holding null. A null for repeat is sealed as a
        // null value, while a null for a wake gives no seal.
        std::optional<crypto::SealJSON> sealed;  // none: no seal at all
    } cases[] = {
        {"repeat", nullptr, crypto::SealJSON(nullptr)},
        {"repeat", JSONObject{{"cadence", JSONObject{{"kind", "daily"}}}, {"auto_run", true}},
            crypto::SealValue::repeatRule(crypto::SealValue::Cadence{"daily", {}, {}, {}, {}}, true)},
        {"wakes.W", nullptr, std::nullopt},
        {"wakes.W", JSONObject{{"at", 1.5e12}}, crypto::SealValue::wake(1500000000000, {}, {}, {}, {})},
        {"wakes.W", JSONObject{{"at", 1e300}}, std::nullopt},
        {"wakes.W", JSONObject{{"at", "soon"}}, std::nullopt},
        {"tools.x", "on", std::nullopt},
        {"mac_tools_off.h", JSONArray{"b", 3, "a"}, crypto::SealValue::macToolsOff(std::vector<std::string>{"a", "b"})},
        {"permission_policy", 3, std::nullopt},
        {"other", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto sealed =
            board.seal(mutation(MutationVerb::taskPatch, {{"task_id", "T"}, {"_seal", JSONObject{{c.key, c.value}}}}));
        EXPECT_FALSE(sealed.args.contains("_seal")) << c.key;
        // The hint argument has to disappear even when nothing was sealed. There is no seal to
        // open in that case, so the row ends here.
        if (!c.sealed) {
            EXPECT_FALSE(sealed.args.contains("seal")) << c.key;
            continue;
        }
        ASSERT_TRUE(sealed.args.contains("seal")) << c.key;
        // The path comes from sealPath itself, so this line checks the value. The handwritten
        // paths in SealSetHintsBecomeSettingSeals check the path rule for the keys used there.
        EXPECT_EQ(sealer.openSetting(board.sealPath(c.key, "T"), str(sealed.args, "seal")).value, *c.sealed) << c.key;
    }
}

// A taskPatch has room for one seal. The key a converts to nothing and is passed over. Of the two
// that do convert, permission_policy wins although tools.z is written before it, which matches the
// order of the key names. The loop repeats the call to catch a choice that varies.
TEST(MutationSeal, SeveralHintsOnOneVerbKeepTheFirstThatConverts) {
    const auto board = workBoard();
    const auto m = mutation(MutationVerb::taskPatch,
        {{"task_id", "T"}, {"_seal", JSONObject{{"a", 1}, {"tools.z", true}, {"permission_policy", "ask"}}}});
    for (int i = 0; i < 3; ++i) {
        const auto sealed = board.seal(m);
        EXPECT_EQ(accountCipher()->sealer().openSetting("users/u.permission_policy", str(sealed.args, "seal")).value,
            crypto::SealJSON("ask"));
    }
}

// Walks through the verbs and pins the argument each one seals together with its full path, plus
// the cases in which a value is left as it is.
TEST(MutationSeal, VerbRules) {
    const auto board = workBoard();
    const auto cipher = accountCipher();
    // An empty title is sealed; an empty about text is left alone.
    auto patch = board.seal(mutation(MutationVerb::taskPatch,
        {{"task_id", "T"}, {"fields", JSONObject{{"title", ""}, {"labels", JSONArray{3, "x"}}}}}));
    const JSONObject& fields = *patch.args.at("fields").objectValue();
    EXPECT_EQ(cipher->decryptField("users/u/tasks/T.title", str(fields, "title")), "");
    // A label that is not a string stays plain but still counts as a position: the 3 keeps index
    // 0, so "x" is bound to labels.1 and not to labels.0.
    EXPECT_EQ(fields.at("labels").arrayValue()->at(0), JSONValue(3));
    EXPECT_EQ(
        cipher->decryptField("users/u/tasks/T.labels.1", *fields.at("labels").arrayValue()->at(1).stringValue()), "x");
    const auto about = mutation(MutationVerb::aboutUpdate, {{"text", ""}});
    EXPECT_EQ(board.seal(about).args, about.args);
    // A task object without an id goes plain.
    const auto noId = mutation(MutationVerb::taskCreate, {{"task", JSONObject{{"title", "x"}}}});
    // The task id is part of the path of the title, so without it there is nothing to bind a seal
    // to.
    EXPECT_EQ(board.seal(noId).args, noId.args);
    // An agent message without text still gets a message seal over the empty text.
    const auto message = board.seal(mutation(MutationVerb::agentMessage, {{"task_id", "T"}}));
    EXPECT_NO_THROW(cipher->sealer().openMessageSeal("users/u/tasks/T.message", str(message.args, "seal"), ""));
    EXPECT_FALSE(message.args.contains("text"));
    // Other verbs.
    const auto input = board.seal(mutation(
        MutationVerb::commandInput, {{"task_id", "T"}, {"command_id", "C"}, {"input_id", "I"}, {"data", "pw"}}));
    EXPECT_EQ(cipher->decryptField("users/u/tasks/T/commands/C/inputs/I.data", str(input.args, "data")), "pw");
    const auto run =
        board.seal(mutation(MutationVerb::commandRun, {{"task_id", "T"}, {"command_id", "C"}, {"command", "ls"}}));
    EXPECT_EQ(cipher->decryptField("users/u/tasks/T/commands/C.command", str(run.args, "command")), "ls");
    const auto share = board.seal(mutation(MutationVerb::shareEnable, {{"task_id", "T"}, {"key", "k"}}));
    EXPECT_EQ(cipher->decryptField("users/u/tasks/T.share.key", str(share.args, "key")), "k");
    const auto memory = board.seal(mutation(MutationVerb::memoryUpdate, {{"text", "m"}}));
    EXPECT_EQ(cipher->decryptField("users/u.memory", str(memory.args, "text")), "m");
    const auto attach = board.seal(mutation(
        MutationVerb::attachmentAdd, {{"task_id", "T"}, {"attachment", JSONObject{{"id", "A"}, {"name", "f.pdf"}}}}));
    EXPECT_EQ(cipher->decryptField(
                  "users/u/tasks/T.attachments.A.name", str(*attach.args.at("attachment").objectValue(), "name")),
        "f.pdf");
    const auto edit = board.seal(mutation(MutationVerb::wakeEdit,
        {{"task_id", "T"}, {"wake_id", "W"}, {"change", JSONObject{{"note", "n"}, {"reason", ""}}}}));
    const JSONObject& change = *edit.args.at("change").objectValue();
    EXPECT_EQ(cipher->decryptField("users/u/tasks/T.wakes.W.note", str(change, "note")), "n");
    // An empty reason in a wake change stays an empty plain string, in contrast to the empty title
    // of the patch above, which is sealed.
    EXPECT_EQ(str(change, "reason"), "");
    // A delete seals nothing, even for an argument called title that a patch would seal. The whole
    // mutation is compared, envelope included.
    const auto untouched = mutation(MutationVerb::taskDelete, {{"task_id", "T"}, {"title", "x"}});
    EXPECT_EQ(board.seal(untouched), untouched);
}

// A locked board throws before it returns anything, even if the only argument is an empty hint
// object with nothing in it to seal.
TEST(MutationSeal, LockedBoardAndHintsThatAreNoObject) {
    const auto locked = BoardCipher::locked("u");
    EXPECT_THAT(
        [&] {
            locked.seal(mutation(MutationVerb::taskPatch, {{"_seal", JSONObject{}}}));
        },
        ThrowsCode(WorkError::Code::locked));
    EXPECT_THAT(
        [&] {
            locked.seal(mutation(MutationVerb::taskPatch, {{"task_id", "T"}, {"fields", JSONObject{{"title", "x"}}}}));
        },
        ThrowsCode(WorkError::Code::locked));
    // A hint value that is not an object stays where it is.
    const auto odd = mutation(MutationVerb::taskPatch, {{"_seal", "x"}});
    EXPECT_EQ(workBoard().seal(odd).args, odd.args);
    // A pass-through cipher on an encrypting board drops the hints.
    const auto pass = BoardCipher::work("u", std::make_shared<crypto::PassthroughCipher>());
    const auto dropped = pass.seal(mutation(MutationVerb::sealSet, {{"_seal", JSONObject{{"tools.x", true}}}}));
    EXPECT_FALSE(dropped.args.contains("_seal"));
    // Not even an empty seals object is left here, unlike the result of the readable and plain
    // boards in SealSetHintsBecomeSettingSeals.
    EXPECT_FALSE(dropped.args.contains("seals"));
}

}  // namespace
