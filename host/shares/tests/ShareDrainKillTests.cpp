// The host's drain killed hard at arbitrary moments and started again, round after round: every
// spooled share still arrives exactly once, with the same ids and the same bytes.
#include "host/shares/tests/ShareBoxFixture.h"

#include "core/orvo/DiscoverLink.h"
#include "core/orvo/WebAddress.h"
#include "host/cloud/OrvoItems.h"
#include "host/shares/Creation.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>
#include <thread>

// Spools six shares, then starts the drain as a separate process again and again and kills each
// one after a random number of further requests. The loopback cloud runs in the test's own process
// and the spool lies in the data folder, so both outlive every kill, while a drain's memory does
// not. The fixture's own service is never started, which leaves the child as the one drain at
// work. A last run may finish, and the cloud's contents are then compared with the records read
// before the first run.
extern char** environ;

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;
using testsupport::png;
using testsupport::ShareBoxTest;
using Record = work::ShareSpool::Record;

// With WNOHANG, waitpid returns 0 just while the child lives. The first call that finds it ended
// also reaps it, and later calls then return -1, which counts as not running too.
bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

class ShareDrainKillTest : public ShareBoxTest {
protected:
    void SetUp() override {
        ShareBoxTest::SetUp();
        putUser(readyBoard());
    }

    // Starts one drain and returns at once; the caller has to wait for the child. The keychain
    // lives in this process's memory, out of the child's reach, so the spool key travels as an
    // argument, in hex because an argument ends at its first zero byte.
    pid_t spawnDrain() {
        // The result is used unchecked, so the entry must exist by now: the test opens its box
        // first. This `key` hides the fixture's member of that name.
        const auto key = keychain.read({"org.quillmere.host.share.release", uid, std::string("G"), false});
        const std::string hex =
            QByteArray(reinterpret_cast<const char*>(key->data()), static_cast<qsizetype>(key->size()))
                .toHex()
                .toStdString();
        // Owns the strings that `argv` points into, so it must stay alive and unchanged until
        // posix_spawn returns.
        const std::vector<std::string> args{SHARE_DRAIN_PROCESS, data.string(), cloud.origin(), cloud.options().apiKey,
            cloud.options().projectId, uid, pairing, refreshToken, hex};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, SHARE_DRAIN_PROCESS, nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }

    // The canvas update texts written for the document, opened, in the order sent.
    std::vector<std::string> canvasTexts(const Record& r) const {
        std::vector<std::string> texts;
        const std::string suffix =
            "/documents/" + core::Paths::canvasUpdates(uid, r.item.delivery->taskId) + "/" + r.item.id;
        // Goes through the requests, not the stored document, which would show one final state and
        // hide a differing earlier write.
        for (const auto& request : cloud.requests("document.patch")) {
            if (!request.path.ends_with(suffix)) continue;
            const auto fields = FirebaseSession::decodeFields(request.json()["fields"]);
            texts.push_back(boardCipher()
                                .openCanvasUpdate(fields.at("u").get<std::string>(), r.item.delivery->taskId, r.item.id)
                                .value_or("(does not open)"));
        }
        return texts;
    }

    // Set once by the test before the first spawnDrain, so each run signs in with the same token.
    std::string refreshToken;
};

TEST_F(ShareDrainKillTest, SharesArriveExactlyOnceThroughHardKills) {
    const MacShareBox spoolBox = MacShareBox::open(place, uid, pairing, true);
    refreshToken = cloud.issueTokens(uid).refreshToken;

    // Four pictures shares of two pictures each, and two links.
    std::map<std::string, std::string> pictureBytes;  // staged file name -> bytes
    for (int share = 0; share < 4; ++share) {
        core::ShareQueueItem item;
        // The share's digit completes the last group to twelve characters, which holds for up to
        // ten shares.
        item.id = "5e0c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5" + std::to_string(share);
        item.uid = uid;
        item.title = "Album " + std::to_string(share);
        item.at = core::ShareDate{1000.0 + share};
        std::vector<core::ShareStagedFile> files;
        for (int i = 0; i < 2; ++i) {
            const std::string name = "s" + std::to_string(share) + "p" + std::to_string(i);
            // The sides run from 3 (share 0, picture 0) to 10 (share 3, picture 1) without a
            // repeat, so swapped pictures cannot pass as equal.
            pictureBytes[name] = png(3 + share * 2 + i, qRgb(40 * share, 90 * i, 200));
            files.push_back({name, name + ".png", "image/png", true});
        }
        item.attachments = files;
        spoolBox.spool().enqueue(item, core::ShareRoute::makePictures(), [&](const core::ShareStagedFile& f) {
            const std::string& b = pictureBytes.at(f.file);
            return crypto::Bytes(b.begin(), b.end());
        });
    }
    for (int share = 0; share < 2; ++share) {
        core::ShareQueueItem item;
        item.id = "7a0c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5" + std::to_string(share);
        item.uid = uid;
        item.title = "Story " + std::to_string(share);
        item.url = "https://example.com/story-" + std::to_string(share);
        item.at = core::ShareDate{2000.0 + share};
        spoolBox.spool().enqueue(item, core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    }
    // Read before the first drain, since delivered records leave the spool and their planned ids
    // are needed for the checks below.
    const std::vector<Record> spooled = spoolBox.spool().records();
    ASSERT_EQ(spooled.size(), 6u);

    // The fixed seed repeats the sequence of request targets; the exact moment of each kill still
    // depends on timing.
    std::mt19937 random(20261227);
    int killed = 0;
    for (int round = 0; round < 30 && !spoolBox.spool().records().empty(); ++round) {
        const pid_t pid = spawnDrain();
        // Requests add up over all rounds, so the target is relative: with 25 so far and a
        // remainder of 3, the kill comes at 29.
        const std::size_t target = cloud.requests().size() + 1 + random() % 10;
        // Bounds a round in which the drain sends too few requests to reach the target.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (running(pid) && cloud.requests().size() < target && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Drains that ended by themselves before the target are not counted.
        if (WIFSIGNALED(status)) ++killed;
    }
    EXPECT_GE(killed, 5) << "the drains were stopped in the middle of their work";
    // One last run to its end.
    const pid_t last = spawnDrain();
    const auto giveUp = std::chrono::steady_clock::now() + 90s;
    while (running(last) && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    if (running(last)) ::kill(last, SIGKILL);
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the last drain ends once the spool is empty";
    EXPECT_TRUE(spoolBox.spool().records().empty());

    // Every planned mutation applied once, and no other.
    std::multiset<std::string> applied;
    // A multiset keeps repeats, so a mutation applied twice counts as 2 and fails the checks for
    // 1.
    for (const auto& m : cloud.appliedMutations()) applied.insert(m["id"].get<std::string>());
    std::size_t planned = 0;
    for (const Record& r : spooled) {
        if (r.kind != Record::Kind::pictures) continue;
        const auto& plan = *r.item.delivery;
        ASSERT_TRUE(plan.createMutationId);
        EXPECT_EQ(applied.count(*plan.createMutationId), 1u) << r.item.id;
        ++planned;
        for (std::size_t i = 0; i < plan.uploads.size(); ++i) {
            const auto& upload = plan.uploads[i];
            EXPECT_EQ(applied.count(upload.mutationId), 1u) << upload.path;
            ++planned;
            const auto object = cloud.storedObject("b", upload.path);
            ASSERT_TRUE(object && object->bytes) << upload.path;
            // A restarted drain must not store an object again that an earlier run had already
            // stored.
            EXPECT_EQ(object->stores, 1) << upload.path;
            const auto opened =
                boardCipher().openBytes(upload.path, crypto::Bytes(object->bytes->begin(), object->bytes->end()));
            EXPECT_EQ(std::string(opened.begin(), opened.end()), pictureBytes.at(r.item.attachments->at(i).file));

            // The creation's file opens to the picture's creation, whatever attempt stored it.
            const std::string path =
                "users/" + uid + "/attachments/" + plan.taskId + "/creation-" + r.blocks[i] + ".bin";
            const auto sealed = cloud.creationFile(path);
            ASSERT_TRUE(sealed) << path;
            const auto plain = boardCipher().openBytes(path, crypto::Bytes(sealed->begin(), sealed->end()));
            const Creation c = Creation::decode(std::string(plain.begin(), plain.end()));
            EXPECT_EQ(c.id, r.blocks[i]);
            EXPECT_EQ(c.versions.at(0).asset, upload.attachmentId);
        }
        // Every import of one creation sent the same sealed bytes.
        std::map<std::string, std::set<std::string>> imported;
        for (const auto& request : cloud.requests("api/creation/import")) {
            const auto body = request.json();
            // The request list mixes the imports of all shares, so they are sorted out by task,
            // then grouped by block.
            if (body.value("task", "") == plan.taskId) imported[body["block"]].insert(body["bytes"]);
        }
        EXPECT_EQ(imported.size(), 2u) << r.item.id;
        for (const auto& [block, bodies] : imported) EXPECT_EQ(bodies.size(), 1u) << block;

        // One canvas update, and every write of it carried the same text.
        const auto texts = canvasTexts(r);
        ASSERT_FALSE(texts.empty()) << r.item.id;
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 1u) << r.item.id;
        // All texts are equal by now, so the first stands for them all. Two nodes also show that
        // no retry appended the pictures a second time.
        const auto nodes =
            nlohmann::json::parse(QByteArray::fromBase64(QByteArray::fromStdString(texts[0])).toStdString());
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0]["attrs"]["id"], r.blocks[0]);
        EXPECT_EQ(nodes[1]["attrs"]["id"], r.blocks[1]);
    }
    // Four shares with one task and two uploads each make 4 * (1 + 2) = 12. The links add nothing
    // to the sum, so a mutation applied for one would fail here.
    EXPECT_EQ(applied.size(), planned) << "nothing but the planned mutations";

    // Links have no planned mutations to count; each is looked up as an item whose path is worked
    // out afresh from the user, the board's generation and the address.
    for (const Record& r : spooled) {
        if (r.kind != Record::Kind::link) continue;
        const std::string key =
            core::DiscoverLink::pending(uid, *core::WebAddress::parse(*r.item.url), std::nullopt, 0).itemKey;
        EXPECT_TRUE(
            cloud.document(OrvoPaths::item(uid, std::string(generation), core::OrvoModel::itemTaskId(uid, key))))
            << *r.item.url;
    }
}

}  // namespace
}  // namespace quillmere::host
