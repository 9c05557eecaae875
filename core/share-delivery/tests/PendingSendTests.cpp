/*
 * Covers a message that waits while its attachments upload: its JSON form and the rules that read
 * its state. The JSON tests check that values survive a round trip, fix the exact text written and
 * name the error for malformed input. The rule tests derive the phase, the status line, what can
 * be delivered and which tasks count as working from the states of the attachments and a few
 * fields of the send. Small builders supply plain defaults, so a test sets only what it is about.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/documents/CoreError.h"
#include "core/documents/tests/CoreErrorMatchers.h"
#include "core/share-delivery/PendingSend.h"

namespace quillmere::core {
namespace {

using test::atKeyPath;
using test::ThrowsCode;
using State = AttachmentSendState;

// The name is the id with ".bin", the size 10 bytes and the attempt count 1; the exact JSON
// further down relies on these.
PendingAttachment attachment(std::string id, State state, std::string mime = "text/plain") {
    return {id, id + ".bin", std::move(mime), 10, std::move(state), 1};
}

// The upload carries its own name and MIME type, which differ from those of the attachment around
// it. Tests use that to tell which of the two a rule reads.
State uploaded(std::string name) {
    return {
        State::Uploaded{"https://files/" + name, "users/u/files/" + name, "image/png", name, AttachmentKind::image}};
}

PendingSend send(std::vector<PendingAttachment> attachments, std::string text = "hello") {
    return PendingSend{.id = "s1",
        .taskId = "t1",
        .target = {SendTarget::Live{"r1", "opus", std::nullopt}},
        .text = std::move(text),
        .attachments = std::move(attachments),
        .createdAt = 1000};
}

// One send has all its optional fields filled and an attachment in each state, and is tried with
// each target, with and without the optional parts. The minimal send shows that absent fields come
// back absent.
TEST(PendingSendJSON, EveryStateAndTargetRoundTrips) {
    PendingSend full = send({attachment("a", {State::Waiting{}}), attachment("b", {State::Uploading{}}),
        attachment("c", uploaded("c.png"), "image/png"), attachment("d", {State::Failed{"too large"}})});
    full.deliveredAt = 9000;
    full.deliveredText = "hello!";
    full.abandonedFailures = true;
    full.pinImages = true;
    full.uid = "u1";
    full.via = MessageVia{"app", "Notes"};
    full.intentAt = 800;
    full.owedPins = std::vector<Attachment>{
        Attachment{"p", "p.png", "image/png", 5, AttachmentKind::image, "users/u/p.png", "https://p", 7}};
    const std::vector<SendTarget> targets{
        {SendTarget::Live{"r1", "opus", std::nullopt}},
        {SendTarget::Live{"r1", "opus", "high"}},
        {SendTarget::Fresh{"sonnet", std::nullopt, std::nullopt}},
        {SendTarget::Fresh{"sonnet", "session-9", "low"}},
    };
    for (const SendTarget& target : targets) {
        PendingSend s = full;
        s.target = target;
        EXPECT_EQ(wire::decode<PendingSend>(wire::encode(s)), s);
    }
    const PendingSend minimal = send({});
    EXPECT_EQ(wire::decode<PendingSend>(wire::encode(minimal)), minimal);
}

TEST(PendingSendJSON, WireShape) {
    PendingSend s = send({attachment("a", {State::Waiting{}}), attachment("c", uploaded("c.png"))}, "hi");
    s.via = MessageVia{"voice", std::nullopt};
    // Keys are in alphabetical order and absent optionals are left out: no "deliveredAt", and
    // "via" without its second field. A state or target is an object whose single key names the
    // case, with an empty object where the case has no data.
    EXPECT_EQ(wire::encode(s),
        R"({"abandonedFailures":false,"attachments":[{"attempts":1,"bytes":10,"id":"a","mime":"text/plain",)"
        R"("name":"a.bin","state":{"waiting":{}}},{"attempts":1,"bytes":10,"id":"c","mime":"text/plain",)"
        R"("name":"c.bin","state":{"uploaded":{"kind":"image","mime":"image/png","name":"c.png",)"
        R"("path":"users/u/files/c.png","url":"https://files/c.png"}}}],"createdAt":1000,"id":"s1",)"
        R"("pinImages":false,"target":{"live":{"model":"opus","runId":"r1"}},"taskId":"t1","text":"hi",)"
        R"("via":{"via":"voice"}})");
}

// The key count is checked before the key's name, so two known keys fail in the same way as none.
TEST(PendingSendJSON, CaseObjectsNeedExactlyOneKey) {
    using ::testing::Property;
    const auto oneKey = ThrowsCode(CoreError::Code::typeMismatch,
        Property("description", &CoreError::description, "Invalid number of keys found, expected one."));
    EXPECT_THAT([] { wire::decode<AttachmentSendState>(R"({"waiting":{},"failed":{"reason":"x"}})"); }, oneKey);
    EXPECT_THAT([] { wire::decode<AttachmentSendState>("{}"); }, oneKey);
    EXPECT_THAT(
        [] { wire::decode<SendTarget>(R"({"live":{"runId":"r","model":"m"},"fresh":{"model":"m"}})"); }, oneKey);
    // A single unknown key is corrupted data, reported at that key.
    EXPECT_THAT([] { wire::decode<AttachmentSendState>(R"({"paused":{}})"); },
        ThrowsCode(CoreError::Code::dataCorrupted, atKeyPath("paused")));
    // The path runs through the case's key to the missing field.
    EXPECT_THAT([] { wire::decode<AttachmentSendState>(R"({"failed":{}})"); },
        ThrowsCode(CoreError::Code::missingKey, atKeyPath("failed.reason")));
    EXPECT_THAT(
        [] {
            // A fraction isn't rounded to fit an integer field; it is an error at that field.
            wire::decode<PendingAttachment>(
                R"({"id":"a","name":"n","mime":"m","bytes":1.5,"state":{"waiting":{}},"attempts":0})");
        },
        ThrowsCode(CoreError::Code::dataCorrupted, atKeyPath("bytes")));
}

TEST(PendingSendRules, PhasesAndStatusLines) {
    struct Case {
        const char* name;
        PendingSend send;
        SendPhase phase;
        std::optional<std::string> online;
        std::optional<std::string> offline;
    };
    // Giving up on the failures turns a send that needs attention into one that is ready.
    PendingSend abandoned = send({attachment("a", uploaded("a")), attachment("b", {State::Failed{"x"}})});
    abandoned.abandonedFailures = true;
    // The attachment is still uploading, but a delivery time outranks the states of the
    // attachments.
    PendingSend delivered = send({attachment("a", {State::Uploading{}})});
    delivered.deliveredAt = 5;
    // An upload in flight outranks a failure, so the mixed row is Uploading, with 3 as the total.
    // That phase has a line only when offline; a failure has the same line either way, in the
    // singular or plural.
    const std::vector<Case> cases{
        {"no attachments", send({}), {SendPhase::Ready{}}, std::nullopt, std::nullopt},
        {"one in flight",
            send({attachment("a", uploaded("a")), attachment("b", {State::Uploading{}}),
                attachment("c", {State::Failed{"x"}})}),
            {SendPhase::Uploading{2, 3}}, std::nullopt, "Waiting for a connection"},
        {"one failed", send({attachment("a", uploaded("a")), attachment("c", {State::Failed{"x"}})}),
            {SendPhase::NeedsAttention{1}}, "1 attachment didn\u2019t send", "1 attachment didn\u2019t send"},
        {"two failed", send({attachment("a", {State::Failed{"x"}}), attachment("c", {State::Failed{"y"}})}),
            {SendPhase::NeedsAttention{2}}, "2 attachments didn\u2019t send", "2 attachments didn\u2019t send"},
        {"failures abandoned", abandoned, {SendPhase::Ready{}}, std::nullopt, std::nullopt},
        {"delivered", delivered, {SendPhase::Delivered{}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sendPhase(c.send), c.phase) << c.name;
        // Ready is the one phase from which a send can be delivered.
        EXPECT_EQ(canDeliver(c.send), std::holds_alternative<SendPhase::Ready>(c.phase.value)) << c.name;
        EXPECT_EQ(sendStatusLine(c.send, false), c.online) << c.name;
        EXPECT_EQ(sendStatusLine(c.send, true), c.offline) << c.name;
    }
}

// Failed and waiting attachments are left out and the rest keep their order. Name and type come
// from the upload, so it is "shot.png" and "image/png", not "b.bin" and "text/plain".
TEST(PendingSendRules, DeliverableTakesTheUploadedNames) {
    const PendingSend s = send({attachment("a", {State::Failed{"x"}}), attachment("b", uploaded("shot.png")),
        attachment("c", {State::Waiting{}}), attachment("d", uploaded("two.png"))});
    EXPECT_EQ(deliverable(s),
        (std::vector<AttachedThing>{
            {"shot.png", "https://files/shot.png", "image/png", AttachmentKind::image, "users/u/files/shot.png"},
            {"two.png", "https://files/two.png", "image/png", AttachmentKind::image, "users/u/files/two.png"}}));
    const Attachment onTask{"id", "n.pdf", "application/pdf", 3, AttachmentKind::file, "users/u/n.pdf", "https://n", 1};
    EXPECT_EQ(AttachedThing::from(onTask),
        (AttachedThing{"n.pdf", "https://n", "application/pdf", AttachmentKind::file, "users/u/n.pdf"}));
}

// A message belongs to the send if it is the text alone, or the text, a blank line and the
// attachment note. With a single line break, or with the note alone, it doesn't match.
TEST(PendingSendRules, IsThisSendByTextOrAttachmentNote) {
    PendingSend withFile = send({attachment("a", uploaded("a"))});
    EXPECT_TRUE(isThisSend(withFile, "hello"));
    EXPECT_TRUE(isThisSend(withFile, "hello\n\nI attached:\n- a"));
    EXPECT_FALSE(isThisSend(withFile, "hello\nI attached:\n- a"));
    EXPECT_FALSE(isThisSend(withFile, "I attached:\n- a"));
    withFile.deliveredText = "hello (edited)";
    EXPECT_TRUE(isThisSend(withFile, "hello (edited)"));

    const PendingSend bare = send({});
    // A send without attachments can't have produced the note.
    EXPECT_FALSE(isThisSend(bare, "hello\n\nI attached:\n- a"));

    // With an empty text, the note stands alone without the blank line before it.
    const PendingSend empty = send({attachment("a", uploaded("a"))}, "");
    EXPECT_TRUE(isThisSend(empty, "I attached:\n- a"));
    // "other" is the one that doesn't count. The note naming "b" does, so the file names aren't
    // compared, and both the original and the delivered text match.
    EXPECT_EQ(countLike(withFile, {"hello", "other", "hello\n\nI attached:\n- b", "hello (edited)"}), 3);
}

TEST(PendingSendRules, WorkingTasksAndTimes) {
    PendingSend first = send({});
    first.createdAt = 1000;
    PendingSend second = send({attachment("a", {State::Uploading{}})});
    second.createdAt = 5000;
    second.intentAt = 3000;
    PendingSend stuck = send({attachment("a", {State::Failed{"x"}})});
    stuck.createdAt = 9000;
    PendingSend other = send({});
    other.taskId = "t2";
    other.createdAt = -50;
    PendingSend done = send({});
    done.taskId = "t3";
    done.deliveredAt = 1;

    const std::vector<PendingSend> sends{first, second, stuck, other, done};
    // For t1 the latest time wins: 1000 from the first send and 3000 from the second, whose
    // intentAt goes before its createdAt of 5000. The stuck send's 9000 is ignored because it
    // needs attention. The -50 of t2 is raised to 0, and t3 is already delivered.
    EXPECT_EQ(workingSendTaskTimes(sends), (std::map<std::string, std::int64_t>{{"t1", 3000}, {"t2", 0}}));
    EXPECT_EQ(workingSendTaskIds(sends), (std::set<std::string>{"t1", "t2"}));
    EXPECT_EQ(workingSendTaskIds({stuck, done}), std::set<std::string>{});

    // A stuck send still outranks the run, though it doesn't make its task a working one; a
    // delivered send does neither.
    EXPECT_TRUE(queueOutranksRun({done, stuck}));
    EXPECT_FALSE(queueOutranksRun({done}));
    EXPECT_FALSE(queueOutranksRun({}));
    // An undelivered send holds the run line back unless either flag is set; an empty queue
    // doesn't.
    EXPECT_TRUE(runLineAllowed({}, false, false));
    EXPECT_TRUE(runLineAllowed({first}, false, true));
    EXPECT_FALSE(runLineAllowed({first}, false, false));
    EXPECT_TRUE(runLineAllowed({first}, true, false));
}

TEST(PendingSendRules, ImageAttachmentsAndStateFlags) {
    EXPECT_TRUE(attachment("a", {State::Waiting{}}, "image/heic").isImage());
    // The MIME prefix is compared with its letter case, so "Image/png" isn't an image here.
    EXPECT_FALSE(attachment("a", {State::Waiting{}}, "Image/png").isImage());
    // Failed and uploaded are both final.
    EXPECT_TRUE(State{State::Failed{"x"}}.isTerminal());
    EXPECT_TRUE(uploaded("a").isTerminal());
    EXPECT_FALSE(State{State::Uploading{}}.isTerminal());
    EXPECT_EQ(maxUploadAttempts, 6);
}

}  // namespace
}  // namespace quillmere::core
