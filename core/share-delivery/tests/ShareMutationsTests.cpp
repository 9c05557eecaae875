/*
 * Checks how a queue item, its plan and the finished uploads become an ordered list of mutations,
 * along with the title and message text derived from the item. A test builds an item, gets a plan
 * from planFor, makes matching attachments with uploadedFile and passes all of them to
 * ShareDelivery::mutations. Ids and times come from the plan, so equal input gives an equal list.
 * The last test encodes such a list and compares it byte for byte with a stored body.
 */
#include "core/share-delivery/tests/ShareTestSupport.h"

#include "core/documents/RunDoc.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

ShareQueueItem item(std::string title = "Title") {
    ShareQueueItem i;
    i.id = "S";
    i.title = std::move(title);
    return i;
}

// Fields are derived from n so that expected values can be read off directly: n = 3 gives id "A3",
// name "f3", path "p/3", url "u/3" and size 3.
Attachment uploadedFile(int n, std::string mime, Attachment::Kind kind) {
    Attachment a;
    a.id = "A" + std::to_string(n);
    a.name = "f" + std::to_string(n);
    a.mime = std::move(mime);
    a.size = n;
    a.kind = kind;
    a.path = "p/" + std::to_string(n);
    a.url = "u/" + std::to_string(n);
    a.created_at = 7;
    return a;
}

// A fresh id counter and a fixed clock on each call make repeated planning give the same ids,
// which the golden comparison depends on.
ShareDeliveryPlan planFor(const ShareQueueItem& i, bool sealed = false) {
    testing::CountingIds ids;
    return ShareDelivery::plan(i, "u1", sealed, testing::fixedNow(), ids);
}

// Besides collecting the names, this checks that seq equals the position in the list, so each
// caller also verifies numbering from 0 without gaps.
std::vector<std::string> verbs(const std::vector<Mutation>& list) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < list.size(); ++k) {
        out.emplace_back(toString(list[k].verb));
        EXPECT_EQ(list[k].seq, static_cast<std::int64_t>(k));
    }
    return out;
}

TEST(NewTaskTitleTest, Candidates) {
    // Sources are added from weakest to strongest, and each new one must win over those before it:
    // url, attachment name, link title, then the item's own title. A title of white space alone
    // counts as absent.
    auto i = item("  \n ");
    EXPECT_EQ(ShareDelivery::newTaskTitle(i), "");
    i.url = "https://x.org";
    EXPECT_EQ(ShareDelivery::newTaskTitle(i), "https://x.org");
    i.attachments = std::vector<ShareStagedFile>{{"F", "doc.pdf", "application/pdf", false}};
    EXPECT_EQ(ShareDelivery::newTaskTitle(i), "doc.pdf");
    i.linkTitle = "  ";  // not trimmed: a blank link title wins
    EXPECT_EQ(ShareDelivery::newTaskTitle(i), "  ");
    // The item's own title is trimmed, unlike the link title above.
    i.title = " Mine ";
    EXPECT_EQ(ShareDelivery::newTaskTitle(i), "Mine");
}

TEST(MessageTextTest, TrimsDropsRepeatsUnderCanonicalEquivalenceAndJoins) {
    // "Hi" arrives twice and is kept once; what remains is joined with a newline.
    EXPECT_EQ(ShareDelivery::messageText(std::string("Hi"), "Hi", std::string("https://x.org")), "Hi\nhttps://x.org");
    // Parts that are blank after trimming vanish together with their separators, so the result is
    // empty and not a row of newlines.
    EXPECT_EQ(ShareDelivery::messageText(std::string(" "), "\n", std::string("")), "");
    EXPECT_EQ(ShareDelivery::messageText(std::nullopt, "  head ", std::nullopt), "head");
    // "é" composed and decomposed are the same text.
    EXPECT_EQ(ShareDelivery::messageText(std::string("caf\xC3\xA9"), "cafe\xCC\x81", std::nullopt), "caf\xC3\xA9");
}

TEST(ShareMutationsTest, NewTaskCarriesItsLinkAndStartsWithTheAttachedNames) {
    auto i = item("New");
    i.url = "https://x.org/a";
    i.attachments =
        std::vector<ShareStagedFile>{{"F1", "a.txt", "text/plain", false}, {"F2", "b.png", "image/png", true}};
    auto plan = planFor(i);
    std::vector<Attachment> uploaded{
        uploadedFile(1, "text/plain", Attachment::Kind::file), uploadedFile(2, "image/png", Attachment::Kind::image)};
    auto list = ShareDelivery::mutations(i, plan, uploaded, "dev");
    // The link travels inside task.create for a new task, so no link.add is expected here.
    EXPECT_EQ(
        verbs(list), (std::vector<std::string>{"task.create", "attachment.add", "attachment.add", "agent.start"}));
    const JSONValue task = list[0].args.at("task");
    EXPECT_EQ(*task.find("title")->stringValue(), "New");
    EXPECT_TRUE(task.find("parent_id")->isNull());
    const JSONValue& link = (*task.find("links")->arrayValue())[0];
    EXPECT_EQ(*link.find("kind")->stringValue(), "reference");
    // The item has no link title, and this is written as an explicit null.
    EXPECT_TRUE(link.find("title")->isNull());
    EXPECT_EQ(list[0].id, *plan.createMutationId);
    EXPECT_EQ(list[1].args.at("attachment"), JSONValue::from(uploaded[0]));
    const auto& start = list[3].args;
    // A new task names its attachments in the text and leaves the images and files arrays empty.
    // The names are those of the uploads, "f1" and "f2", not the staged "a.txt" and "b.png".
    EXPECT_EQ(*start.at("text").stringValue(), "New\nhttps://x.org/a\n\nAttached: f1, f2");
    EXPECT_EQ(*start.at("model").stringValue(), "opus");
    EXPECT_TRUE(start.at("images").arrayValue()->empty());
    EXPECT_TRUE(start.at("files").arrayValue()->empty());
    EXPECT_TRUE(start.at("resume_session_id").isNull());
    for (const auto& m : list) {
        EXPECT_EQ(m.intent_ts, plan.intentTs);
        EXPECT_EQ(m.device_id, "dev");
    }
    // Building the list again from the same plan must give the same ids, so a repeated delivery
    // sends identical mutations.
    EXPECT_EQ(ShareDelivery::mutations(i, plan, uploaded, "dev"), list);
}

TEST(ShareMutationsTest, ExistingTaskAddsLinkFirstAndSplitsSevenFilesOverTwoStarts) {
    auto i = item("Look");
    i.taskId = "T";
    i.url = "https://x.org";
    std::vector<ShareStagedFile> staged;
    std::vector<Attachment> uploaded;
    const char* mimes[] = {"image/png", "text/plain", "IMAGE/PNG", "image/jpeg", "application/pdf", "image/gif", "a/b"};
    for (int k = 0; k < 7; ++k) {
        staged.push_back({"F" + std::to_string(k), "f", mimes[k], true});
        // The prefix test is case-sensitive, so "IMAGE/PNG" at index 2 becomes a plain file.
        // Images are therefore 0, 3 and 5, and files are 1, 2, 4 and 6.
        const bool image = std::string(mimes[k]).starts_with("image/");
        uploaded.push_back(uploadedFile(k, mimes[k], image ? Attachment::Kind::image : Attachment::Kind::file));
    }
    i.attachments = staged;
    auto plan = planFor(i);
    // A start for an existing task takes up to five files, so seven are split into 0 to 4 and 5 to
    // 6.
    ASSERT_EQ(plan.starts.size(), 2u);
    auto list = ShareDelivery::mutations(i, plan, uploaded, "dev");
    std::vector<std::string> expected{"link.add"};
    // This order fixes the indexes used below: the link at 0, attachments at 1 to 7, starts at 8
    // and 9.
    expected.insert(expected.end(), 7, "attachment.add");
    expected.insert(expected.end(), 2, "agent.start");
    EXPECT_EQ(verbs(list), expected);
    EXPECT_EQ(*list[0].args.at("task_id").stringValue(), "T");
    const auto& first = list[8].args;
    EXPECT_EQ(*first.at("text").stringValue(), "Look\nhttps://x.org");
    // An existing task gets no model key at all, whereas a new task's start names one.
    EXPECT_FALSE(first.contains("model"));
    EXPECT_EQ(first.at("images"),
        JSONValue::from(std::vector<MsgImage>{{"u/0", "image/png", "f0"}, {"u/3", "image/jpeg", "f3"}}));
    EXPECT_EQ(first.at("files"),
        JSONValue::from(std::vector<MsgFile>{
            {"f1", "text/plain", "p/1"}, {"f2", "IMAGE/PNG", "p/2"}, {"f4", "application/pdf", "p/4"}}));
    const auto& second = list[9].args;
    // The message goes with the first start alone; repeating it here would post the same text
    // twice.
    EXPECT_EQ(*second.at("text").stringValue(), "");
    EXPECT_EQ(second.at("images"), JSONValue::from(std::vector<MsgImage>{{"u/5", "image/gif", "f5"}}));
    EXPECT_EQ(second.at("files"), JSONValue::from(std::vector<MsgFile>{{"f6", "a/b", "p/6"}}));
}

TEST(ShareMutationsTest, NothingToSayGivesNoStartAndFewerUploadsPairOnly) {
    auto i = item("  ");
    i.taskId = "T";
    // A blank title with no link and no uploads leaves nothing to send, so not even a start with
    // empty text is produced.
    EXPECT_TRUE(ShareDelivery::mutations(i, planFor(i), {}, "dev").empty());

    i.title = "x";
    i.attachments = std::vector<ShareStagedFile>{{"F1", "a", "a/b", false}, {"F2", "b", "a/b", false}};
    auto plan = planFor(i);
    // Two files are planned but one upload is passed. Pairing goes by position, so the first
    // planned mutation id is used and the second file gets no mutation.
    auto list = ShareDelivery::mutations(i, plan, {uploadedFile(1, "a/b", Attachment::Kind::file)}, "dev");
    EXPECT_EQ(verbs(list), (std::vector<std::string>{"attachment.add", "agent.start"}));
    EXPECT_EQ(list[0].id, plan.uploads[0].mutationId);
    EXPECT_EQ(list[1].args.at("files").arrayValue()->size(), 1u);
}

TEST(ShareMutationsTest, ChunkBodyEqualsGoldenBytes) {
    auto i = item("Golden / share");
    i.url = "https://x.org/a?b=c";
    i.linkTitle = "Page";
    i.note = "note";
    i.attachments = std::vector<ShareStagedFile>{{"F1", "r\xC3\xA9sum\xC3\xA9.pdf", "application/pdf", false}};
    // The attachment below takes its id, path and time from this plan, so the order in which the
    // plan draws ids is part of the expected bytes.
    auto plan = planFor(i);
    Attachment a = uploadedFile(1, "application/pdf", Attachment::Kind::file);
    a.id = plan.uploads[0].attachmentId;
    a.name = "r\xC3\xA9sum\xC3\xA9.pdf";
    a.path = plan.uploads[0].path;
    a.url = "http://storage/o?alt=media&token=t";
    a.created_at = plan.intentTs;
    auto list = ShareDelivery::mutations(i, plan, {a}, "mac-share");
    const std::string body = JSONEncoder::wire().encode(BatchRequest(list));
    // The encoder adds no final newline but the stored file has one, hence the appended "\n". A
    // change in key order or escaping also fails here.
    EXPECT_EQ(body + "\n", testing::readFile(testing::goldenPath("batch-body.json")));
}

}  // namespace
}  // namespace quillmere::core
