// Shares filed by the share sheet's own window and delivered by the host's drain, end to end on the
// loopback cloud; and records a forged sheet seals under the real spool key, which reach nothing.
#include "host/shares/tests/ShareBoxFixture.h"

#include "host/shares/Creation.h"
#include "share-extension/MacShareController.h"
#include "share-extension/MacSheet.h"

#include "crypto/StandardBase64.h"
#include "platform/images/QtImageCodec.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <map>
#include <set>

// The desktop's font library keeps its cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;
using testsupport::png;
using testsupport::ShareBoxTest;
using Record = work::ShareSpool::Record;

// The sheet's window needs a widgets application before any fixture makes a plain one.
class WidgetsApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "host_share_delivery_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
};
const auto* const widgets = ::testing::AddGlobalTestEnvironment(new WidgetsApplication);

class ShareDeliveryTest : public ShareBoxTest {
protected:
    void SetUp() override {
        ShareBoxTest::SetUp();
        putUser(readyBoard());
        putTask("t1", "Plan the trip");
    }

    // Shares the files as another program would: their paths as the sheet's arguments, the pictures
    // route and Save in its window.
    void shareAsPictures(const std::vector<fs::path>& files) {
        QStringList arguments;
        for (const auto& f : files) arguments << QString::fromStdString(f.string());
        const auto input = share::ShareInput::fromArguments(arguments);
        ASSERT_TRUE(input);
        const platform::QtImageCodec codec;
        platform::KeychainQueue keyring(std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), place.keychain));
        share::MacSheet sheet(place, keyring, clock, codec);
        share::MacShareController window(sheet, QUrl("https://example.com"));
        sheet.load(*input);
        ASSERT_TRUE(testsupport::spinUntil([&] { return sheet.box().has_value() && !sheet.files().empty(); }));
        auto* route =
            window.findChild<QPushButton*>(share::MacShareController::routeName(core::ShareRoute::makePictures()));
        ASSERT_NE(route, nullptr);
        route->click();
        auto* save = window.findChild<QPushButton*>("share-save");
        ASSERT_NE(save, nullptr);
        save->click();
        ASSERT_TRUE(testsupport::spinUntil([&] { return sheet.saved(); })) << sheet.error().value_or("");
    }

    fs::path writeFile(const std::string& name, const std::string& bytes) {
        const fs::path path = data / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<Record> records() const { return box().spool().records(); }
    // Files a record of one staged text file, "notes.txt" holding "for the trip", as the sheet would.
    core::ShareQueueItem fileNotes(const std::string& id) {
        core::ShareQueueItem item;
        item.id = id;
        item.uid = uid;
        item.title = "Notes";
        item.at = core::ShareDate{2000};
        item.attachments = std::vector<core::ShareStagedFile>{{"f0", "notes.txt", "text/plain", false}};
        box().spool().enqueue(item, core::ShareRoute::newTask(), [](const core::ShareStagedFile&) {
            const std::string t = "for the trip";
            return crypto::Bytes(t.begin(), t.end());
        });
        return item;
    }

    std::string canvasPath(const Record& r) const {
        return core::Paths::canvasUpdates(uid, r.item.delivery->taskId) + "/" + r.item.id;
    }
    std::string creationPath(const Record& r, std::size_t i) const {
        return "users/" + uid + "/attachments/" + r.item.delivery->taskId + "/creation-" + r.blocks[i] + ".bin";
    }
};

TEST_F(ShareDeliveryTest, TwoPicturesSharedFromTheSheetArriveAsOneTasksCanvas) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("active") && has("tasks"); }));
    const std::string first = png(6, Qt::red), second = png(9, Qt::blue);
    shareAsPictures({writeFile("a.png", first), writeFile("b.png", second)});
    const auto filed = records();
    ASSERT_EQ(filed.size(), 1u);
    const Record& record = filed[0];
    ASSERT_EQ(record.kind, Record::Kind::pictures);
    ASSERT_TRUE(record.item.delivery);
    const auto& plan = *record.item.delivery;
    ASSERT_EQ(plan.uploads.size(), 2u);

    ASSERT_TRUE(drainUntil([&] { return records().empty(); }, 20));
    const std::string pictures[] = {first, second};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto object = cloud.storedObject("b", plan.uploads[i].path);
        ASSERT_TRUE(object && object->bytes) << plan.uploads[i].path;
        EXPECT_EQ(object->stores, 1);
        const auto opened =
            boardCipher().openBytes(plan.uploads[i].path, crypto::Bytes(object->bytes->begin(), object->bytes->end()));
        EXPECT_EQ(std::string(opened.begin(), opened.end()), pictures[i]) << "the picture as shared, sealed";
    }
    EXPECT_EQ(cloud.requests("api/batch").size(), 1u);
    EXPECT_EQ(cloud.requests("api/creation/import").size(), 2u);

    const auto update = cloud.document(canvasPath(record));
    ASSERT_TRUE(update);
    const auto fields = FirebaseSession::decodeFields(*update);
    EXPECT_EQ(fields.at("by"), "share");
    EXPECT_EQ(fields.at("seq"), fields.at("at"));
    EXPECT_EQ(fields.at("seq"),
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    const auto text = boardCipher().openCanvasUpdate(fields.at("u").get<std::string>(), plan.taskId, record.item.id);
    ASSERT_TRUE(text);
    // The test script's update is the Base64 of the nodes it appended: one per picture, in order.
    const auto nodes = nlohmann::json::parse(QByteArray::fromBase64(QByteArray::fromStdString(*text)).toStdString());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]["attrs"]["id"], record.blocks[0]);
    EXPECT_EQ(nodes[1]["attrs"]["id"], record.blocks[1]);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto sealed = cloud.creationFile(creationPath(record, i));
        ASSERT_TRUE(sealed);
        const auto plain =
            boardCipher().openBytes(creationPath(record, i), crypto::Bytes(sealed->begin(), sealed->end()));
        const Creation c = Creation::decode(std::string(plain.begin(), plain.end()));
        EXPECT_EQ(c.versions.at(0).asset, plan.uploads[i].attachmentId);
    }
    EXPECT_FALSE(fs::exists(box().spool().root() / record.item.id)) << "the record and its checkpoints are gone";
}

TEST_F(ShareDeliveryTest, PicturesWaitForTheCanvasScriptAndArriveOnceItIsInstalled) {
    // This copy has no canvas script yet: it comes with the agent runtime.
    const fs::path resources = data / "resources";
    fs::create_directories(resources);
    canvasFolder = resources;
    service = makeService();
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("active") && has("tasks"); }));
    shareAsPictures({writeFile("a.png", png(6, Qt::red))});
    ASSERT_EQ(records().size(), 1u);
    const Record record = records()[0];

    for (int s = 0; s < 60; ++s) {
        clock.advance(1s);
        testsupport::spin(2ms);
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(records().size(), 1u) << "the record stays in the spool";
    EXPECT_TRUE(cloud.requests("api/batch").empty()) << "nothing is delivered half";
    log->flush();
    const std::string line = "Share " + record.item.id + " waits for the canvas script";
    const std::string text = logText();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "said once";
    EXPECT_EQ(text.find("not delivered"), std::string::npos) << "waiting is no failure";

    fs::copy_file(fs::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas" / "document" / "CanvasBridge.js",
        resources / "CanvasBridge.js");
    ASSERT_TRUE(drainUntil([&] { return records().empty(); }, 10)) << "delivered within a tick or two";
    EXPECT_TRUE(cloud.document(canvasPath(record)));
    EXPECT_EQ(cloud.requests("api/creation/import").size(), 1u);
}

TEST_F(ShareDeliveryTest, AFailedCanvasWriteIsSentAgainWithTheSameUpdate) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    shareAsPictures({writeFile("a.png", png(5, Qt::yellow)), writeFile("b.png", png(7, Qt::cyan))});
    const Record record = records().at(0);
    const std::string taskId = record.item.delivery->taskId;
    // The first write of the canvas update fails; nothing else of the share is written as a document.
    cloud.script("document.patch", Cloud::reply(500, json{{"error", {{"code", 500}}}}, 1));

    ASSERT_TRUE(drainUntil([&] { return records().empty(); }, 30));
    std::vector<std::string> texts;
    for (const auto& request : cloud.requests("document.patch")) {
        ASSERT_TRUE(request.path.ends_with("/documents/" + canvasPath(record))) << request.path;
        const auto fields = FirebaseSession::decodeFields(request.json()["fields"]);
        texts.push_back(boardCipher()
                            .openCanvasUpdate(fields.at("u").get<std::string>(), taskId, record.item.id)
                            .value_or("(does not open)"));
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], texts[0]) << "the retry sends the update the first attempt made";
    // The retry stores each creation again with the bytes of the first attempt.
    std::map<std::string, std::set<std::string>> imported;
    for (const auto& request : cloud.requests("api/creation/import"))
        imported[request.json()["block"]].insert(request.json()["bytes"]);
    EXPECT_EQ(cloud.requests("api/creation/import").size(), 4u);
    ASSERT_EQ(imported.size(), 2u);
    for (const auto& [block, bodies] : imported) EXPECT_EQ(bodies.size(), 1u) << block;
    EXPECT_EQ(cloud.appliedMutations().size(), 3u) << "the task and its two pictures, once each";

    // What the host logged names the record and the error's kind, never a token or the key.
    const std::string logged = testsupport::logText(*log);
    EXPECT_NE(logged.find("Share " + record.item.id + " not delivered"), std::string::npos) << logged;
    for (const auto& r : cloud.requests()) {
        if (const auto bearer = r.header("authorization"); bearer && bearer->size() > 7) {
            EXPECT_EQ(logged.find(bearer->substr(7)), std::string::npos);
        }
    }
    const auto secretText = crypto::StandardBase64::encode(key->accountSecret());
    EXPECT_EQ(logged.find(secretText), std::string::npos);
}

TEST_F(ShareDeliveryTest, ATaskRecordIsAcknowledgedOnlyAfterItsUpload) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    const core::ShareQueueItem item = fileNotes("0b7c5e2a-9d41-4c3f-a8e6-1f2d3c4b5a69");
    const auto plan = *records().at(0).item.delivery;

    // The storage service fails every upload for a while: the record stays, however often it is tried.
    cloud.script("storage.upload", Cloud::reply(503, json{{"error", "busy"}}, 1000));
    EXPECT_FALSE(drainUntil([&] { return records().empty(); }, 40));
    EXPECT_EQ(records().size(), 1u);
    EXPECT_FALSE(cloud.storedObject("b", plan.uploads.at(0).path));
    EXPECT_FALSE(cloud.requests("storage.upload").empty()) << "the upload was tried";

    cloud.clearScripts();
    ASSERT_TRUE(drainUntil([&] { return records().empty(); }, 320));
    EXPECT_TRUE(cloud.storedObject("b", plan.uploads.at(0).path));
    std::multiset<std::string> applied;
    for (const auto& m : cloud.appliedMutations()) applied.insert(m["id"].get<std::string>());
    ASSERT_TRUE(plan.createMutationId);
    EXPECT_EQ(applied.count(*plan.createMutationId), 1u);
    EXPECT_EQ(applied.count(plan.uploads.at(0).mutationId), 1u) << "the file is attached once it is stored";
}

TEST_F(ShareDeliveryTest, AFileWhoseNameIsNotUTF8IsFiledAndDeliveredWithItsBytes) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    // "menü.txt" in Latin-1, passed as the bytes a desktop passes.
    const fs::path path = writeFile("men\xfc.txt", "soup of the day");
    const auto input = share::ShareInput::fromArguments(std::vector<std::string>{path.native()});
    ASSERT_TRUE(input);
    const platform::QtImageCodec codec;
    platform::KeychainQueue keyring(std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), place.keychain));
    share::MacSheet sheet(place, keyring, clock, codec);
    share::MacShareController window(sheet, QUrl("https://example.com"));
    sheet.load(*input);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !sheet.reading(); })) << "the box never opened";
    ASSERT_EQ(sheet.error(), std::nullopt);
    auto* save = window.findChild<QPushButton*>("share-save");
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return sheet.saved(); })) << sheet.error().value_or("");
    const auto filed = records();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].item.attachments->at(0).name, "men\uFFFD.txt");
    const auto plan = *filed[0].item.delivery;
    ASSERT_TRUE(drainUntil([&] { return records().empty(); }, 20));
    const auto object = cloud.storedObject("b", plan.uploads.at(0).path);
    ASSERT_TRUE(object && object->bytes);
    const auto opened =
        boardCipher().openBytes(plan.uploads[0].path, crypto::Bytes(object->bytes->begin(), object->bytes->end()));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "soup of the day");
}

long peakMemoryKiB() {
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A link planted at a staged file of a filed record: the host reads the staged name itself, by the
// box's rules, so neither the copy it points to is delivered nor a huge file read into memory.
TEST_F(ShareDeliveryTest, AStagedLinkIsNotFollowedAndAHugeTargetIsNeverRead) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    const core::ShareQueueItem item = fileNotes("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f");
    const fs::path staged = box().spool().root() / item.id / "0";
    fs::copy_file(staged, data / "copy");
    const fs::path huge = data / "huge";
    std::ofstream(huge).put('x');
    fs::resize_file(huge, std::uintmax_t(1) << 30);
    for (const fs::path& target : {data / "copy", huge}) {
        SCOPED_TRACE(target.filename().string());
        fs::remove(staged);
        fs::create_symlink(target, staged);
        cloud.clearRequests();
        const long before = peakMemoryKiB();
        EXPECT_FALSE(drainUntil([&] { return records().empty(); }, 40));
        EXPECT_EQ(records().size(), 1u) << "the record stays";
        EXPECT_TRUE(cloud.requests("storage.upload").empty()) << "nothing was sent";
        EXPECT_LT(peakMemoryKiB() - before, 256 * 1024) << "the target was never read into memory";
    }
}

// Records a forged sheet could write with the real spool key: ids that would leave the spool's
// folder or name another document. None is delivered, none sends a request, none touches a file
// outside the spool.
TEST_F(ShareDeliveryTest, ForgedRecordsSealedUnderTheSpoolKeyReachNothing) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    const MacShareBox sheetBox = box();
    const auto& spool = sheetBox.spool();

    // A genuine pictures record, opened to its plain record as the spool stores it.
    core::ShareQueueItem item;
    item.id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    item.uid = uid;
    item.at = core::ShareDate{3000};
    item.attachments = std::vector<core::ShareStagedFile>{{"p0", "a.png", "image/png", true}};
    const std::string picture = png(4, Qt::green);
    spool.enqueue(item, core::ShareRoute::makePictures(),
        [&](const core::ShareStagedFile&) { return crypto::Bytes(picture.begin(), picture.end()); });
    const fs::path genuine = spool.root() / item.id;
    const auto sealPath = [&](const std::string& id, const std::string& file) {
        return "users/" + uid + "/share-inbox/" + id + "/" + file;
    };
    auto readAll = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const auto opened =
        spool.board().openBytes(sealPath(item.id, "record"), crypto::bytesOf(readAll(genuine / "record")));
    const auto plain = nlohmann::json::parse(std::string(opened.begin(), opened.end()));
    // The staged picture, opened: each forged record carries it, so nothing but the ids stops it.
    const auto staged = spool.board().openBytes(sealPath(item.id, "0"), crypto::bytesOf(readAll(genuine / "0")));
    ASSERT_EQ(std::string(staged.begin(), staged.end()), picture);
    fs::remove_all(genuine);

    // Writes the changed record and its picture, sealed for the folder name they are put in.
    auto forge = [&](const std::string& folderName, const std::function<void(nlohmann::json&)>& change) {
        auto record = plain;
        change(record);
        const fs::path folder = spool.root() / folderName;
        fs::create_directories(folder);
        const auto sealed = spool.board().sealBytes(sealPath(folderName, "record"), crypto::bytesOf(record.dump()));
        std::ofstream(folder / "record", std::ios::binary) << std::string(sealed.begin(), sealed.end());
        const auto file = spool.board().sealBytes(sealPath(folderName, "0"), staged);
        std::ofstream(folder / "0", std::ios::binary) << std::string(file.begin(), file.end());
    };
    const std::string a = "1a2b3c4d-0000-4000-8000-000000000001", b = "1a2b3c4d-0000-4000-8000-000000000002",
                      c = "1a2b3c4d-0000-4000-8000-000000000003";
    forge(a, [](auto& r) { r["item"]["id"] = "../x"; });
    forge("a/b", [](auto& r) { r["item"]["id"] = "a/b"; });
    forge(b, [&](auto& r) {
        r["item"]["id"] = b;
        r["blocks"][0] = "../x";
    });
    forge(c, [&](auto& r) {
        r["item"]["id"] = c;
        r["item"]["delivery"]["taskId"] = "../../x";
    });
    // What is on disk outside the spool before the drain sees the records.
    auto outside = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            const std::string path = entry.path().string();
            if (path.rfind(spool.root().string(), 0) == 0 || !entry.is_regular_file()) continue;
            if (entry.path().filename() == "refresh") continue;
            files[path] = readAll(entry.path());
        }
        return files;
    };
    const auto before = outside();
    cloud.clearRequests();

    // A few records passes, with their back-off.
    for (int s = 0; s < 120; ++s) {
        ASSERT_TRUE(idle());
        clock.advance(1s);
    }
    ASSERT_TRUE(idle());
    for (const auto& r : cloud.requests())
        EXPECT_TRUE(r.route == "document.get" || r.route == "document.list" || r.route == "refresh")
            << r.route << " " << r.path;
    EXPECT_TRUE(cloud.requests("storage.upload").empty());
    EXPECT_TRUE(cloud.requests("api/batch").empty());
    EXPECT_TRUE(cloud.requests("document.patch").empty());
    EXPECT_EQ(outside(), before);
    EXPECT_FALSE(fs::exists(spool.root().parent_path() / "x"));
    for (const auto& name : {a, std::string("a/b"), b, c})
        EXPECT_TRUE(fs::exists(spool.root() / name / "record")) << name << " stays in the spool";
    // The two records that are listed were tried and refused; the other two are not records at all.
    const std::string logged = testsupport::logText(*log);
    EXPECT_NE(logged.find("Share " + b + " not delivered"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Share " + c + " not delivered"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("../x"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(a), std::string::npos) << logged;
}

}  // namespace
}  // namespace quillmere::host
