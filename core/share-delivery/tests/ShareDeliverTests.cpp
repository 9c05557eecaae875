/*
 * Drives share deliveries against a loopback cloud and checks both the error that comes back and
 * what the cloud recorded. A test stages files, plans the item, delivers the plan, then reads the
 * cloud's requests, stored objects and applied mutations. The second fixture skips planning and
 * uploads in its tests and posts one prepared batch directly. Pauses, forced refreshes, progress
 * values and recorded requests add up within a test, so later expectations include earlier steps
 * unless the test clears them.
 */
#include "core/share-delivery/tests/ShareTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::core {
namespace {

using quillmere::testing::LoopbackCloud;
using namespace std::chrono_literals;

class ShareDeliverTest : public testing::LoopbackShareTest {
protected:
    // A share with one staged file per (name, mime, bytes), each staged on disk.
    ShareQueueItem share(const std::vector<std::tuple<std::string, std::string, std::string>>& files,
        std::optional<std::string> taskId = {}) {
        ShareQueueItem item;
        item.id = "S";
        item.title = "Shared";
        item.url = "https://x.org/a";
        item.taskId = std::move(taskId);
        std::vector<ShareStagedFile> staged;
        // Numbering restarts in every call, so a second share in the same test uses F1 again.
        // Finish with one share's files before building the next.
        int k = 0;
        for (const auto& [name, mime, bytes] : files) {
            std::string key = "F" + std::to_string(++k);
            // This image flag follows the media type, but delivery does not rely on it;
            // KindsComeFromTheExactMediaTypePrefix sets the two against each other.
            staged.push_back({key, name, mime, mime.starts_with("image/")});
            stage(key, bytes);
        }
        // Without files the attachments stay absent instead of becoming an empty list.
        if (!staged.empty()) item.attachments = staged;
        return item;
    }

    // The plan fixes upload paths, mutation ids and the intent time. A test that resumes a
    // delivery must therefore pass the same plan again, not make a new one.
    ShareDeliveryPlan planOf(const ShareQueueItem& item, bool sealed = false) {
        return ShareDelivery::plan(item, "u1", sealed, testing::fixedNow(), ids);
    }

    // The keys of sizes are staged file keys such as F1, and the values are byte counts that take
    // precedence over the size on disk. Progress is appended and never cleared here, so a test
    // with two deliveries clears it between them.
    void deliver(const ShareQueueItem& item, const ShareDeliveryPlan& plan,
        const std::map<std::string, std::int64_t>& sizes = {}) {
        ShareDelivery::deliver(item, plan, env, locator(), session, sizes, [this](double p) {
            std::lock_guard lock(progressMutex);
            progress.push_back(p);
        });
    }

    // Targets are percent-decoded so that a test can look for an upload path as it stands in the
    // plan.
    std::vector<std::string> storageRequests() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.route.starts_with("storage.")) out.push_back(r.route + " " + LoopbackCloud::percentDecode(r.target));
        return out;
    }

    std::mutex progressMutex;
    std::vector<double> progress;
};

TEST_F(ShareDeliverTest, ResumesAfterAFailedBatchWithoutRepeatingAnything) {
    auto item = share({{"a.txt", "text/plain", "alpha"}, {"b.png", "image/png", "beta"}});
    auto plan = planOf(item);
    // Three faults use up the whole budget of one batch: the first attempt and two retries. The
    // delivery then fails with both files already stored.
    cloud.script("api/batch", LoopbackCloud::fault(LoopbackCloud::Script::Kind::html5xx, 3));
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, plan); }), testing::failed("batch 503"));
    // Three attempts have two gaps, so there is no pause after the last failure.
    EXPECT_EQ(sleeper.pauses(), (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
    deliver(item, plan);

    for (const auto& upload : plan.uploads) {
        auto object = cloud.storedObject("b", upload.path);
        ASSERT_TRUE(object) << upload.path;
        EXPECT_EQ(object->stores, 1);
    }
    // Two uploads over both deliveries means the second run sent no bytes. It still looked up each
    // file, which gives 2 files x 2 runs = 4 lookups.
    EXPECT_EQ(cloud.requests("storage.upload").size(), 2u);
    EXPECT_EQ(cloud.requests("storage.get").size(), 4u);
    auto posts = cloud.requests("api/batch");
    ASSERT_EQ(posts.size(), 4u);
    // Three failed posts and the successful one must be identical, although the last comes from a
    // second delivery. This holds only while ids and times are taken from the plan and not made
    // during delivery.
    for (const auto& post : posts) EXPECT_EQ(post.body, posts[0].body);
    auto applied = cloud.appliedMutations();
    ASSERT_EQ(applied.size(), 4u);  // task.create, two attachment.add, agent.start
    EXPECT_EQ(applied[0]["verb"], "task.create");
    EXPECT_EQ(applied[1]["args"]["attachment"]["kind"], "file");
    EXPECT_EQ(applied[2]["args"]["attachment"]["kind"], "image");
    // The link carries the download token the cloud gave the stored object, so it can be built
    // only after the upload or lookup has answered.
    EXPECT_EQ(applied[2]["args"]["attachment"]["url"],
        ShareDelivery::downloadURL(
            "b", plan.uploads[1].path, cloud.storedObject("b", plan.uploads[1].path)->downloadToken, cloud.origin()));
    EXPECT_EQ(applied[1]["args"]["attachment"]["created_at"], plan.intentTs);
    // "alpha" has 5 bytes.
    EXPECT_EQ(applied[1]["args"]["attachment"]["size"], 5);
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareDeliverTest, ProgressRunsFromStartToEndAndStopsAtEachFileSize) {
    auto item =
        share({{"a.txt", "text/plain", std::string(3000, 'a')}, {"b.txt", "text/plain", std::string(1000, 'b')}});
    deliver(item, planOf(item));
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), 0.02);
    // The last two values are fixed points: 0.9 when the files are done and 1.0 when the mutations
    // are posted. The loop below covers what lies between them and the start.
    EXPECT_EQ(progress[progress.size() - 2], 0.9);
    EXPECT_EQ(progress.back(), 1.0);
    for (std::size_t k = 1; k + 2 < progress.size(); ++k) {
        EXPECT_LE(progress[k], 0.9 + 1e-12);
        // Progress may stand still but not go back; the small margin allows for rounding in the
        // sums.
        EXPECT_GE(progress[k], progress[k - 1] - 1e-12);
    }

    progress.clear();
    auto bare = share({});
    deliver(bare, planOf(bare));
    // With no files there is nothing to spread between 0.02 and 0.9, so progress goes straight
    // from one to the other.
    EXPECT_EQ(progress, (std::vector<double>{0.02, 0.9, 1.0}));
}

TEST_F(ShareDeliverTest, AnUploadRefreshTokenIsUsedByEveryLaterRequest) {
    auto item = share({{"a.txt", "text/plain", "a"}, {"b.txt", "text/plain", "b"}});
    // Only one upload is refused, so its retry and the other file get the cloud's normal answer.
    cloud.script("storage.upload", LoopbackCloud::reply(401, nlohmann::json::object()));
    deliver(item, planOf(item));
    EXPECT_EQ(forcedRefreshes, 1);
    auto all = cloud.requests();
    std::size_t refusedAt = 0;
    while (all[refusedAt].route != "storage.upload") ++refusedAt;
    // The check starts right after the refused upload and so covers its retry, the second file and
    // the batch. A refreshed token kept only inside the upload step would fail here.
    for (std::size_t k = refusedAt + 1; k < all.size(); ++k) {
        auto auth = all[k].header("Authorization").value_or("");
        // Only the token at the end is compared, which leaves the scheme word before it free to
        // differ between storage and batch requests.
        EXPECT_TRUE(auth.ends_with(" " + currentIdToken)) << all[k].route;
    }
    EXPECT_EQ(leftoverBodies(), 0);
}

TEST_F(ShareDeliverTest, FilesAreCheckedBeforeTheyAreSent) {
    // One byte more than the largest file is refused before any request for it; the limit itself is sent.
    auto item = share({{"big.bin", "application/octet-stream", ""}, {"bigger.bin", "application/octet-stream", ""}});
    // Resizing the staged files gives them their lengths without building the contents in memory.
    std::filesystem::resize_file(dir / "files" / "F1", ShareDelivery::maxBytes);
    std::filesystem::resize_file(dir / "files" / "F2", ShareDelivery::maxBytes + 1);
    auto plan = planOf(item);
    // Sizes are checked file by file: big.bin is already stored when bigger.bin ends the delivery.
    // A size error can therefore leave earlier files in the cloud.
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, plan); }), ShareDeliveryError::tooLarge("bigger.bin"));
    auto first = cloud.storedObject("b", plan.uploads[0].path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, static_cast<std::size_t>(ShareDelivery::maxBytes));
    for (const auto& r : storageRequests()) EXPECT_EQ(r.find(plan.uploads[1].path), std::string::npos) << r;
    EXPECT_EQ(leftoverBodies(), 0);

    // The size table counts, not the file.
    auto small = share({{"small.txt", "text/plain", "tiny"}});
    EXPECT_EQ(testing::deliveryError([&] {
        // F1 holds 4 bytes on disk, yet the 300000000 given for it is what decides.
        deliver(small, planOf(small), {{"F1", 300000000}});
    }),
        ShareDeliveryError::tooLarge("small.txt"));
}

TEST_F(ShareDeliverTest, MissingAndUnreadableFiles) {
    auto fifo = share({{"pipe", "text/plain", ""}});
    std::filesystem::remove(dir / "files" / "F1");
    // Opening a pipe for reading normally waits for a writer, and there is none here. Delivery has
    // to recognise that this is not a regular file, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "files" / "F1").c_str(), 0600), 0);
    EXPECT_EQ(testing::deliveryError([&] { deliver(fifo, planOf(fifo)); }), ShareDeliveryError::missingFile("pipe"));
    // The pipe has to go before the next share stages an ordinary file under the same key.
    std::filesystem::remove(dir / "files" / "F1");

    auto gone = share({{"gone.txt", "text/plain", "x"}});
    std::filesystem::remove(dir / "files" / "F1");
    EXPECT_EQ(
        testing::deliveryError([&] { deliver(gone, planOf(gone)); }), ShareDeliveryError::missingFile("gone.txt"));

    auto stray = share({{"a.txt", "text/plain", "x"}});
    auto plan = planOf(stray);
    // The plan now names a file that the item does not have, as opposed to one that is listed but
    // gone from disk.
    plan.uploads[0].file = "not-staged";
    auto error = testing::deliveryError([&] { deliver(stray, plan); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "A file could not be read. Share it again.");
    // Requests add up, so this covers all three cases.
    EXPECT_TRUE(cloud.requests("storage.upload").empty());
}

TEST_F(ShareDeliverTest, KindsComeFromTheExactMediaTypePrefix) {
    auto item = share({{"a", "IMAGE/PNG", "x"}, {"b", "image/png", "y"}}, "T1");
    // Both flags are set against their media types. "IMAGE/PNG" gives "file" because the prefix
    // match is case-sensitive, and "image/png" gives "image" although its flag is false.
    item.attachments->at(0).image = true;
    item.attachments->at(1).image = false;
    deliver(item, planOf(item));
    auto applied = cloud.appliedMutations();
    // The task exists already, so the link takes position 0 and the files follow at 1 and 2.
    EXPECT_EQ(applied[1]["args"]["attachment"]["kind"], "file");
    EXPECT_EQ(applied[2]["args"]["attachment"]["kind"], "image");
}

TEST_F(ShareDeliverTest, AnAlreadyStoredFileSendsNoBytes) {
    auto item = share({{"a.txt", "text/plain", std::string(100, 'a')}, {"b.txt", "text/plain", std::string(100, 'b')}});
    auto plan = planOf(item);
    // The object is put at the planned path before delivery, as if an earlier run had stored it.
    cloud.putStoredObject("b", plan.uploads[0].path, "stored-token");
    deliver(item, plan);
    EXPECT_EQ(cloud.requests("storage.upload").size(), 1u);
    EXPECT_TRUE(
        cloud.appliedMutations()[1]["args"]["attachment"]["url"].get<std::string>().ends_with("&token=stored-token"));
    for (double p : progress)
        if (p > 0.02 && p < 0.9) {
            // The stored file counts as finished at once: with 100 of 200 bytes done, progress in
            // this range starts at 0.02 + 0.88 / 2 = 0.46.
            EXPECT_GE(p, 0.02 + 0.88 * 100 / 200 - 1e-12);
        }
}

TEST_F(ShareDeliverTest, MutationsArePostedInChunksOf25AfterAllAreSealed) {
    std::vector<std::tuple<std::string, std::string, std::string>> files;
    for (int k = 0; k < 21; ++k) files.emplace_back("f" + std::to_string(k), "text/plain", "x");
    auto item = share(files, "T1");
    // A link would add one more mutation and shift the counts below.
    item.url.reset();
    auto plan = planOf(item);
    ASSERT_EQ(plan.starts.size(), 5u);  // 21 attachments + 5 starts = 26 mutations
    int sealedCount = 0;
    env.seal = [&](const Mutation& m) {
        ++sealedCount;
        Mutation out = m;
        out.args["sealed"] = true;
        return out;
    };
    deliver(item, plan);
    auto posts = cloud.requests("api/batch");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].json()["commands"].size(), 25u);
    EXPECT_EQ(posts[1].json()["commands"].size(), 1u);
    // The sequence number runs on across posts: the first holds 0 to 24, so the second begins with
    // 25.
    EXPECT_EQ(posts[1].json()["commands"][0]["seq"], 25);
    EXPECT_EQ(posts[0].json()["commands"][0]["args"]["sealed"], true);
    EXPECT_EQ(sealedCount, 26);

    // Earlier posts are dropped so that the last check sees only the run whose sealer fails.
    cloud.clearRequests();
    int calls = 0;
    env.seal = [&](const Mutation& m) {
        // Two mutations are sealed before the third throws. No batch may have been posted by then,
        // which is why sealing comes before the first post; otherwise a share could be applied in
        // part.
        if (++calls == 3) throw std::runtime_error("no key");
        return m;
    };
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, plan); }), ShareDeliveryError::locked());
    EXPECT_TRUE(cloud.requests("api/batch").empty());
}

TEST_F(ShareDeliverTest, RefusesBeforeAnyRequestWhatCannotBeDeliveredSafely) {
    // A new task without any title would be lost; the share is refused before the token is asked for.
    auto untitled = share({});
    untitled.title = " ";
    untitled.url.reset();
    // Planning happens inside the checked call, so the refusal may come from the plan or from the
    // delivery.
    EXPECT_EQ(testing::deliveryError([&] { deliver(untitled, planOf(untitled)); }), ShareDeliveryError::refused());
    EXPECT_EQ(tokenCalls, 0);

    // A plan for a sealed board without a byte sealer sends nothing.
    auto item = share({{"a.txt", "text/plain", "secret"}});
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, planOf(item, true)); }), ShareDeliveryError::locked());
    EXPECT_EQ(tokenCalls, 0);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ShareDeliverTest, HostileFieldsFailTheShareWithNothingUploaded) {
    // A media type that would end the multipart part header and start a header of its own.
    for (const std::string& mime : {std::string("text/plain\r\nX-Injected: 1"), std::string("text/plain\n"),
             std::string("image/png\tx"), std::string("text/pl\0ain", 11), std::string("text/\x7Fplain")}) {
        // The literal with a NUL inside needs its length of 11, or the string would end after
        // "text/pl".
        SCOPED_TRACE(mime);
        // The good file comes first on purpose. Media types are checked for the whole share before
        // any upload, unlike sizes, so ok.txt must not reach the cloud either.
        auto item = share({{"ok.txt", "text/plain", "fine"}, {"a.txt", mime, "alpha"}});
        // This call is outside the error check, so planning has to accept the media type and leave
        // the refusal to delivery.
        auto plan = planOf(item);
        EXPECT_EQ(testing::deliveryError([&] { deliver(item, plan); }), ShareDeliveryError::refused());
        // Straight to the upload step as well.
        std::string token = "t";
        const auto& staged = (*item.attachments)[1];
        EXPECT_EQ(testing::deliveryError([&] {
            // The upload step is called without deliver in front of it, so it has to make the same
            // check itself.
            ShareDelivery::uploadFile(*locator()(staged), staged, plan.uploads[1].path, env, token, session, {});
        }),
            ShareDeliveryError::refused());
    }
    // A task id or uid that would step out of the user's attachment folder.
    for (const std::string bad : {"../../u2/attachments/X", "..", ".", "a/b", ""}) {
        SCOPED_TRACE(bad);
        auto item = share({{"a.txt", "text/plain", "alpha"}}, bad);
        EXPECT_EQ(testing::deliveryError([&] { planOf(item); }), ShareDeliveryError::refused());
        auto fine = share({{"a.txt", "text/plain", "alpha"}});
        EXPECT_EQ(testing::deliveryError([&] { ShareDelivery::plan(fine, bad, false, testing::fixedNow(), ids); }),
            ShareDeliveryError::refused());
        // A stored plan that carries such a task id is refused by the delivery too.
        auto tampered = planOf(fine);
        // The plan was made with good ids and changed afterwards, so checking ids only while
        // planning would not catch it.
        tampered.taskId = bad;
        EXPECT_EQ(testing::deliveryError([&] { deliver(fine, tampered); }), ShareDeliveryError::refused());
    }
    EXPECT_EQ(tokenCalls, 0);
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(cloud.appliedMutations().empty());
}

TEST_F(ShareDeliverTest, TokenFailures) {
    auto item = share({});
    env.idToken = [](bool) -> std::string { throw ShareDeliveryError::noCredential(); };
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, planOf(item)); }), ShareDeliveryError::noCredential());
    // A ShareDeliveryError from the token source passes through unchanged, while another exception
    // becomes a failure with "token: " before its text.
    env.idToken = [](bool) -> std::string { throw std::runtime_error("keychain closed"); };
    EXPECT_EQ(testing::deliveryError([&] { deliver(item, planOf(item)); }), testing::failed("token: keychain closed"));
    EXPECT_TRUE(cloud.requests().empty());
}

// Tests postBatch by itself on one small chunk, so the counts of requests, pauses and refreshes
// belong to the batch step alone.
class BatchPostTest : public testing::LoopbackShareTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because the plan below draws on its id source.
        LoopbackShareTest::SetUp();
        ShareQueueItem item;
        item.id = "S";
        item.title = "t";
        item.taskId = "T";
        item.attachments = std::vector<ShareStagedFile>{{"F", "f", "text/plain", false}};
        auto plan = ShareDelivery::plan(item, "u1", false, testing::fixedNow(), ids);
        Attachment a;
        // Only the id is filled in, matching the planned upload; these tests look at how the batch
        // is posted, not at the attachment's contents.
        a.id = plan.uploads[0].attachmentId;
        chunk = ShareDelivery::mutations(item, plan, {a}, "mac-share");
        ASSERT_EQ(chunk.size(), 2u);  // attachment.add, agent.start
    }
    // Returns nothing on success. The token member is passed on and postBatch replaces it after a
    // refresh, so a later post in the same test starts with the new one.
    std::optional<ShareDeliveryError> post() {
        return testing::deliveryError([&] { ShareDelivery::postBatch(chunk, env, token, session); });
    }
    std::vector<Mutation> chunk;
    std::string token = "";
};

TEST_F(BatchPostTest, RetriesServerErrorsAndTransportFailuresWithTwoPauses) {
    token = tokens.idToken;
    // Two failures leave the third and last attempt to succeed, hence three requests and two
    // pauses.
    cloud.script("api/batch", LoopbackCloud::reply(503, nlohmann::json::object(), 2));
    EXPECT_EQ(post(), std::nullopt);
    EXPECT_EQ(sleeper.pauses(), (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
    EXPECT_EQ(cloud.requests("api/batch").size(), 3u);
    auto sent = cloud.requests("api/batch").back();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + tokens.idToken);
    EXPECT_EQ(sent.path, "/api/batch");

    cloud.script("api/batch", LoopbackCloud::reply(503, nlohmann::json::object(), 3));
    EXPECT_EQ(post(), testing::failed("batch 503"));
    EXPECT_EQ(sleeper.pauses().size(), 4u);

    cloud.script("api/batch", LoopbackCloud::fault(LoopbackCloud::Script::Kind::reset, 3));
    auto dropped = post();
    ASSERT_TRUE(dropped);
    // The text after the prefix depends on the transport, so only "batch: " is compared. A failure
    // with a status has no colon, as in "batch 503".
    EXPECT_TRUE(std::get<ShareDeliveryError::Failed>(dropped->value()).diagnostic.starts_with("batch: "));
    EXPECT_EQ(sleeper.pauses().size(), 6u);
}

TEST_F(BatchPostTest, StatusesWithoutRetry) {
    token = tokens.idToken;
    cloud.script("api/batch", LoopbackCloud::reply(404, nlohmann::json::object()));
    EXPECT_EQ(post(), testing::failed("batch 404"));
    // A redirect is reported as a failure and not followed.
    cloud.script("api/batch", LoopbackCloud::reply(302, nlohmann::json::object()));
    EXPECT_EQ(post(), testing::failed("batch 302"));
    // A 200 whose body is not JSON fails as well, under its status, and is not tried again.
    cloud.script("api/batch", LoopbackCloud::replyRaw(200, "<html>", "text/html"));
    EXPECT_EQ(post(), testing::failed("batch 200"));
    EXPECT_TRUE(sleeper.pauses().empty());
    EXPECT_EQ(cloud.requests("api/batch").size(), 3u);
}

TEST_F(BatchPostTest, UnauthorizedRefreshesAndGivesUpAfterThree) {
    token = "expired";
    EXPECT_EQ(post(), std::nullopt);  // the cloud refuses "expired" once; the refreshed token passes
    EXPECT_EQ(forcedRefreshes, 1);
    EXPECT_EQ(token, currentIdToken);

    cloud.script("api/batch", LoopbackCloud::reply(401, nlohmann::json::object(), 3));
    EXPECT_EQ(post(), testing::failed("batch"));
    // One refresh above and three here make 4: the third refusal also refreshes, although no
    // attempt follows it.
    EXPECT_EQ(forcedRefreshes, 4);
    EXPECT_TRUE(sleeper.pauses().empty());

    cloud.script("api/batch", LoopbackCloud::reply(503, nlohmann::json::object()));
    cloud.script("api/batch", LoopbackCloud::reply(401, nlohmann::json::object(), 2));
    // Refusals and server errors share the three attempts. A 401 leaves no diagnostic of its own,
    // so the earlier 503 is still reported, whereas three 401s give plain "batch".
    EXPECT_EQ(post(), testing::failed("batch 503"));
}

TEST_F(BatchPostTest, Verdicts) {
    token = tokens.idToken;
    cloud.scriptMutation(chunk[0].id, {{"status", "invalid"}, {"toast", "X"}, {"reason", "r"}});
    // The toast becomes the message of the refusal; without one, the refusal carries no text.
    EXPECT_EQ(post(), ShareDeliveryError::refused("X"));
    cloud.scriptMutation(chunk[0].id, {{"status", "invalid"}});
    EXPECT_EQ(post(), ShareDeliveryError::refused());
    // A null script makes the cloud leave this mutation out of its results, and a missing result
    // must not pass for success.
    cloud.scriptMutation(chunk[0].id, nullptr);
    EXPECT_EQ(post(), testing::failed("no result for attachment.add"));
    cloud.scriptMutation(chunk[0].id, {{"status", "superseded"}});
    cloud.scriptMutation(chunk[1].id, {{"status", "queued-later"}});
    // "superseded" counts as done, so the check moves on to the second mutation and stops at its
    // unknown status.
    EXPECT_EQ(post(), testing::failed("agent.start unknown"));
    cloud.scriptMutation(chunk[1].id, {{"status", "applied"}, {"detail", {{"x", 1}}}});
    EXPECT_EQ(post(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
