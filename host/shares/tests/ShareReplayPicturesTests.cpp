// A pictures share replayed against the loopback cloud: the files stored and attached to a new task,
// one sealed creation per picture imported, one canvas update written; and what a retry repeats.
#include "host/shares/ShareReplay.h"

#include "crypto/FieldPath.h"
#include "host/cloud/tests/OrvoFixture.h"
#include "platform/keychain/MemoryKeychain.h"
#include "testing/cloud/LoopbackTransport.h"
#include "work/WorkError.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::host {
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// SetUp puts one share with two pictures into a real spool and keeps the record read back from it,
// whose delivery plan and block ids stay fixed for the whole test. The fixture's replay() then
// builds a new store, session and context for each call and runs that record to its end, so a
// second call behaves like a later retry that has just what the box and the cloud have kept. Tests
// judge a run by the returned word, the cloud's requests and files, the noted canvas writes and
// whether the record is still in the spool. Pauses between attempts go through the sleeper below,
// which returns at once.
class NoSleep final : public core::Sleeper {
public:
    void sleep(std::chrono::milliseconds, const core::CancelFlag*) override { }
};

// Encodes in memory. A different side gives different bytes, so the two pictures of a share cannot
// be mistaken for each other.
std::string png(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Equality covers all three fields, so comparing two writes shows that a retry repeated the task,
// the update id and the text.
struct Write {
    std::string task, updateId, text;
    bool operator==(const Write&) const = default;
};

class ShareReplayPicturesTest : public testsupport::OrvoTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/replay-pictures-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data = pattern;
        // The place keeps a pointer to the keychain, which is therefore declared before place and
        // box and outlives them.
        place = {data, &keychain, std::string("G")};
        box.emplace(MacShareBox::open(place, uid, "host-1", true));

        core::ShareQueueItem item;
        item.id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
        item.uid = uid;
        item.title = "Holiday";
        item.at = core::ShareDate{1000};
        item.attachments =
            std::vector<core::ShareStagedFile>{{"p0", "a.png", "image/png", true}, {"p1", "b.png", "image/png", true}};
        const std::vector<std::string> pictures{png(3), png(5)};
        // The spool asks for the bytes of each staged file through this callback: "p0" gets the 3
        // by 3 picture, "p1" the 5 by 5 one.
        box->spool().enqueue(item, core::ShareRoute::makePictures(), [&](const core::ShareStagedFile& f) {
            const std::string& bytes = pictures[f.file == "p0" ? 0 : 1];
            return crypto::Bytes(bytes.begin(), bytes.end());
        });
        const auto records = box->spool().records();
        ASSERT_EQ(records.size(), 1u);
        record = records[0];
        ASSERT_EQ(record.kind, work::ShareSpool::Record::Kind::pictures);
        ASSERT_TRUE(record.item.delivery);
        // The tests index blocks and uploads with 0 and 1. A fatal failure here keeps the test
        // body from running, so those indexes hold.
        ASSERT_EQ(record.blocks.size(), 2u);
        ASSERT_EQ(record.item.delivery->uploads.size(), 2u);
    }
    void TearDown() override { fs::remove_all(data); }

    // One replay of the record; "ok" or the error's code.
    std::string replay(fs::path canvas = scripts / "document", std::chrono::milliseconds deadline = 300ms) {
        auto items = store();
        core::ShareSession session(transport);
        // Set before the session is used, so that a pause between attempts takes no time.
        session.sleeper = &noSleep;
        session.storageBase = cloud.origin();
        session.secureTokenOrigin = cloud.origin() + "/securetoken.googleapis.com";
        ShareReplay::Context context;
        context.box = &*box;
        context.store = items.get();
        context.session = &session;
        context.env.apiBase = cloud.origin();
        context.env.bucket = "b";
        context.env.deviceId = "mac-share";
        // The token is fetched once, when the lambda is made, and the same one is returned
        // whatever the argument.
        context.env.idToken = [t = token()](bool) { return t; };
        const auto board = boardCipher();
        // The cipher is captured by value, so the sealing callbacks do not depend on this local.
        context.env.seal = [board](const core::Mutation& m) { return board.seal(m); };
        context.env.sealBytes = [board](const std::string& path, const core::ShareDeliveryEnv::Bytes& bytes) {
            return board.sealBytes(crypto::FieldPath::storageObject(path), bytes);
        };
        context.canvasFolder = std::move(canvas);
        context.canvasDeadline = deadline;
        context.systemLog = &systemLog;
        // Stands for the canvas write. The parameters are taken by value, so they live in the
        // coroutine's own frame.
        context.write = [this](std::string task, std::string id, std::string text) -> QCoro::Task<void> {
            // Noted before the failure below, so a failed write counts too: with failWrites at 1,
            // two replays leave two entries.
            writes.push_back({task, id, text});
            if (failWrites > 0) {
                --failWrites;
                throw HostError(HostError::Code::transportFailed);
            }
            co_return;
        };
        try {
            // run drives the coroutine to its end and lets its exception out here, where it
            // becomes a word that tests can compare.
            run(ShareReplay::replay(record, boardCipher(), context));
            return "ok";
        } catch (const HostError& e) {
            return std::string(toString(e.code()));
        } catch (const work::WorkError& e) {
            return e.code() == work::WorkError::Code::invalid ? "invalid" : "work";
        }
    }

    // For block "b1" of task "t1" this gives users/<uid>/attachments/t1/creation-b1.bin. The same
    // path is used to find the file and to open its seal, so both must follow the form replay
    // uses.
    std::string creationPath(std::size_t i) const {
        return "users/" + uid + "/attachments/" + record.item.delivery->taskId + "/creation-" + record.blocks[i] +
            ".bin";
    }
    // The creation stored at position i, opened with the account's board cipher.
    Creation storedCreation(std::size_t i) const {
        const auto sealed = cloud.creationFile(creationPath(i));
        EXPECT_TRUE(sealed);
        const crypto::Bytes bytes(sealed->begin(), sealed->end());
        const auto plain = boardCipher().openBytes(creationPath(i), bytes);
        return Creation::decode(std::string(plain.begin(), plain.end()));
    }
    // The bodies in the cloud's list order, still sealed, which lets a test compare two attempts
    // byte for byte.
    std::vector<std::string> importBodies() const {
        std::vector<std::string> bodies;
        for (const auto& r : cloud.requests("api/creation/import")) bodies.push_back(r.body);
        return bodies;
    }

    // Static because the default argument of replay() uses it; a non-static member is not allowed
    // there.
    static inline const fs::path scripts = fs::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas";
    fs::path data;
    platform::MemoryKeychain keychain;
    ShareBoxPlace place;
    std::optional<MacShareBox> box;
    work::ShareSpool::Record record;
    testing::LoopbackTransport transport;
    NoSleep noSleep;
    std::vector<Write> writes;
    // How many of the next canvas writes fail; each failure takes one off.
    int failWrites = 0;
};

TEST_F(ShareReplayPicturesTest, TwoPicturesBecomeTwoCreationsAndOneCanvasUpdate) {
    ASSERT_EQ(replay(), "ok");
    EXPECT_TRUE(box->spool().records().empty());
    EXPECT_EQ(cloud.requests("storage.upload").size(), 2u);
    EXPECT_EQ(importBodies().size(), 2u);

    const auto& plan = *record.item.delivery;
    for (std::size_t i = 0; i < 2; ++i) {
        const Creation c = storedCreation(i);
        EXPECT_EQ(c.id, record.blocks[i]);
        EXPECT_EQ(c.name, "Holiday");
        EXPECT_EQ(c.type, "studio");
        EXPECT_EQ(c.current, "original");
        ASSERT_EQ(c.versions.size(), 1u);
        EXPECT_EQ(c.versions[0].id, "original");
        EXPECT_EQ(c.versions[0].name, "Original");
        EXPECT_EQ(c.versions[0].kind, "picture");
        EXPECT_EQ(c.versions[0].author, "you");
        EXPECT_TRUE(c.versions[0].kept);
        // The creation refers to the uploaded file by the attachment id from the plan, which was
        // fixed when the share was enqueued.
        EXPECT_EQ(c.versions[0].asset, plan.uploads[i].attachmentId);
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].task, plan.taskId);
    // The update carries the share's own id, so a repeated write can be recognized as the same
    // update.
    EXPECT_EQ(writes[0].updateId, record.item.id);
    // The stand-in script's update is the Base64 of the appended nodes' JSON.
    const auto nodes =
        nlohmann::json::parse(QByteArray::fromBase64(QByteArray::fromStdString(writes[0].text)).toStdString());
    ASSERT_EQ(nodes.size(), 2u);
    // Each canvas node has the id of its creation, in the order in which the pictures were shared.
    EXPECT_EQ(nodes[0]["attrs"]["id"], record.blocks[0]);
    EXPECT_EQ(nodes[1]["attrs"]["id"], record.blocks[1]);
}

TEST_F(ShareReplayPicturesTest, ARetryImportsTheSameBytesAndCountsAnEarlierImportAsStored) {
    // The first import goes through as the route answers; the second fails once.
    auto imports = std::make_shared<std::atomic<int>>(0);
    // Replaces the route's answer for the second call alone; an empty optional leaves the answer
    // to the cloud's usual handling. Calls 1, 3 and 4 therefore go through.
    cloud.setResponder(
        "api/creation/import", [imports](const Cloud::Request&) -> std::optional<std::pair<int, nlohmann::json>> {
            if (++*imports == 2) return std::pair{500, json{{"error", "busy"}}};
            return std::nullopt;
        });
    // One 500 ends the replay: the import is not repeated within the same run, which is why the
    // total below is four and not more.
    EXPECT_EQ(replay(), "creationFilesUnavailable");
    EXPECT_EQ(box->spool().records().size(), 1u);
    EXPECT_TRUE(writes.empty()) << "no canvas update before both creations are stored";

    ASSERT_EQ(replay(), "ok");
    const auto bodies = importBodies();
    // Two from each replay: picture one, picture two refused, then both again. The retry starts
    // from the first picture although that one is already stored.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[2], bodies[0]) << "the first picture is imported again with the same sealed bytes";
    EXPECT_EQ(bodies[3], bodies[1]);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(box->spool().records().empty());
}

TEST_F(ShareReplayPicturesTest, ACanvasScriptThatNeverReturnsFailsTheRecordWhichStays) {
    // The default deadline of 300 ms ends the wait, and the failure comes back as an ordinary host
    // error.
    EXPECT_EQ(replay(scripts / "never-returns"), "canvasBridgeFailed");
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(box->spool().records().size(), 1u);
    // Once a script answers, the same record is delivered.
    ASSERT_EQ(replay(), "ok");
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(box->spool().records().empty());
}

// The script runs beside the main thread, not on it: while one that never returns holds its call to
// the deadline, the main thread goes on serving its timers and queued calls. A script run on the main
// thread would leave one gap as long as the whole deadline; the bound is half of it, which no busy
// machine comes near while the thread is free.
TEST_F(ShareReplayPicturesTest, AScriptThatNeverReturnsLeavesTheMainThreadServing) {
    const auto deadline = 3000ms;
    QElapsedTimer clock;
    clock.start();
    // last starts at 0, so the time before the first tick counts as a gap as well.
    qint64 last = 0, longestGap = 0, ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    // The timer fires only while replay lets the main thread's event loop run. At 10 ms, a free
    // thread would give about 300 ticks in 3000 ms.
    probe.start(10);
    EXPECT_EQ(replay(scripts / "never-returns", deadline), "canvasBridgeFailed");
    probe.stop();
    // Counts the stretch after the last tick, which would otherwise go unseen if the thread stood
    // still until the end.
    longestGap = std::max(longestGap, clock.elapsed() - last);
    EXPECT_GE(clock.elapsed(), deadline.count()) << "the script's call did not run to its deadline";
    EXPECT_LT(longestGap, deadline.count() / 2) << "the main thread stood still for " << longestGap << " ms";
    // A low floor against the 300 possible ticks, so that a slow machine still passes.
    EXPECT_GT(ticks, 10);
}

TEST_F(ShareReplayPicturesTest, AFailedCanvasWriteIsRetriedWithTheSameTextWithoutTheScript) {
    failWrites = 1;
    EXPECT_EQ(replay(), "transportFailed");
    EXPECT_EQ(box->spool().records().size(), 1u);
    // A folder without the script: making a bridge now would fail the replay.
    ASSERT_EQ(replay(scripts / "missing"), "ok");
    ASSERT_EQ(writes.size(), 2u);
    // The finished text was kept after the first attempt, so the retry sends the same update and
    // does not compute a new one.
    EXPECT_EQ(writes[1], writes[0]);
    EXPECT_TRUE(box->spool().records().empty());
}

TEST_F(ShareReplayPicturesTest, AConflictOnTheFirstImportFailsTheRecord) {
    // Puts other bytes under the first creation's path before the replay. A repeated import of
    // equal bytes counts as stored, but different bytes are a conflict and stop the record before
    // the canvas is touched.
    cloud.putCreationFile(creationPath(0), "someone else's");
    EXPECT_EQ(replay(), "creationFilesConflict");
    EXPECT_EQ(box->spool().records().size(), 1u);
    EXPECT_TRUE(writes.empty());
}

}  // namespace
}  // namespace quillmere::host
