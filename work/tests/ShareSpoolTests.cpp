/*
 * Exercises the spool inside one process, from refused shares through filing, listing and
 * checkpoints to delivery into a loopback cloud. A share goes in through enqueue, which writes its
 * sealed files to a hidden stage and moves that into place as a folder named by the share's id.
 * From there records() lists it, checkpoint() and upload() work on the listed record, and
 * acknowledge() removes it. Many tests therefore look at the folder on disk as well as at the
 * answers. The clock, the file reader and the folder flush are passed in, so that age, stops and
 * failures can be staged.
 */
#include "work/ShareSpool.h"

#include "core/documents/CoreError.h"
#include "core/share-delivery/tests/ShareTestSupport.h"
#include "crypto/FieldPath.h"
#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;
namespace fs = std::filesystem;
using core::ShareQueueItem;
using core::ShareStagedFile;
using Kind = ShareSpool::Record::Kind;

namespace {

// The two ids differ in letter case as well as in the last digit. Upper case sorts first, so
// sorted folder listings give kId before kOtherId.
constexpr const char* kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kOtherId = "6f9619ff-8b86-d011-b42d-00c04fc964fe";

class ShareSpoolTest : public core::testing::LoopbackShareTest {
protected:
    void SetUp() override {
        LoopbackShareTest::SetUp();
        // Two levels that the fixture does not create, so a test can tell whether the spool has
        // touched the disk.
        container = dir / "group" / "release";
        now = core::testing::fixedNow();
    }

    // Each call builds a new spool over the same folder. The fill picks the account key. The clock
    // lambda reads the fixture's now at each call, so the spool must not outlive the fixture.
    ShareSpool spool(std::uint8_t fill = 7) {
        return ShareSpool(
            container, BoardCipher::work("u1", accountCipher(fill)), std::string("H1"), [this] { return now; });
    }

    // The smallest share that a new-task route accepts: its uid matches the spool's board, and it
    // has neither a task, a link nor files. Listings are ordered by at.
    static ShareQueueItem item(const std::string& id = kId, double at = 100) {
        ShareQueueItem i;
        i.id = id;
        i.uid = "u1";
        i.title = "Shared";
        i.at = core::ShareDate{at};
        return i;
    }

    // Each pair is a file name and whether it is an image. The name is also the key under which a
    // record keeps the file's size.
    static ShareQueueItem withFiles(ShareQueueItem i, const std::vector<std::pair<std::string, bool>>& files) {
        std::vector<ShareStagedFile> staged;
        for (const auto& [file, image] : files)
            staged.push_back({file, file + ".bin", image ? "image/png" : "text/plain", image});
        i.attachments = staged;
        return i;
    }

    // Uses the file's name as its content, so file "a" is one byte long and its bytes tell which
    // file they came from.
    static crypto::Bytes contents(const ShareStagedFile& f) { return crypto::Bytes(f.file.begin(), f.file.end()); }

    // Sorted, because directory order is unspecified. A folder that does not exist gives an empty
    // list, so a check for leftovers also holds where nothing was ever created.
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path container;
    std::chrono::system_clock::time_point now;
};

TEST_F(ShareSpoolTest, FolderNamesFromUidAndEpoch) {
    const auto board = workBoard();
    // Without an epoch the folder name is the plain SHA-256 of the uid in hex; this is the
    // well-known digest of "abc".
    EXPECT_EQ(
        ShareSpool::spoolId("abc", std::nullopt), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Fixed values matter here: another name for the same uid and epoch would leave shares already
    // filed in a folder that no one opens.
    EXPECT_EQ(ShareSpool::spoolId("abc", std::string("H1")),
        "d94359ca2e20d6e97091c59c422d6f181f38cf8b535a43041c75d5d77d5852d1");
    EXPECT_EQ(spool().root(), spool().root());
    EXPECT_EQ(spool().root(), container / "sealed-shares" / ShareSpool::spoolId("u1", std::string("H1")));
    EXPECT_FALSE(fs::exists(container));  // opening touches nothing
}

TEST_F(ShareSpoolTest, OnlyASealingBoardOpensASpool) {
    // A work board passes elsewhere in these tests; turning it readable is enough to have it
    // refused.
    auto readableWork = workBoard();
    readableWork.setReadable(true);
    // The last board is of the right kind and fails on its empty uid alone.
    for (const auto& board : {BoardCipher::passthrough("u1"), BoardCipher::locked("u1"), readableBoard(), readableWork,
             BoardCipher::work("", accountCipher())})
        EXPECT_THAT([&] { ShareSpool(container, board, std::nullopt); }, ThrowsCode(WorkError::Code::invalid));
}

TEST_F(ShareSpoolTest, EnqueueRefusalsTable) {
    using R = ShareRoute;
    struct Case {
        std::string name;
        ShareQueueItem item;
        ShareRoute route;
    };
    // Starts from a fresh valid item each time, so a case fails for its own change and not for one
    // left over from another case.
    auto with = [](auto change) {
        ShareQueueItem i = item();
        change(i);
        return i;
    };
    // Each row breaks a rule of its route. Cases about an extra field first supply what the route
    // needs: the picture share with a url has a proper image, and the read-later share with a file
    // has a valid url.
    std::vector<Case> cases = {
        {"other uid", with([](auto& i) { i.uid = "u2"; }), {R::NewTask{}}},
        {"no uid", with([](auto& i) { i.uid.reset(); }), {R::NewTask{}}},
        {"id no uuid", with([](auto& i) { i.id = "share-1"; }), {R::NewTask{}}},
        {"planned already", with([](auto& i) { i.delivery = core::ShareDeliveryPlan{}; }), {R::NewTask{}}},
        {"new task with a task", with([](auto& i) { i.taskId = "T"; }), {R::NewTask{}}},
        {"existing with empty id", with([](auto& i) { i.taskId = ""; }), {R::ExistingTask{""}}},
        {"existing with another id", with([](auto& i) { i.taskId = "T"; }), {R::ExistingTask{"T2"}}},
        {"pictures without files", item(), {R::MakePictures{}}},
        {"pictures with a non-image", withFiles(item(), {{"a", true}, {"b", false}}), {R::MakePictures{}}},
        {"pictures with a url", with([](auto& i) {
             i = withFiles(i, {{"a", true}});
             i.url = "https://x.org";
         }),
            {R::MakePictures{}}},
        {"later with a file", with([](auto& i) {
             i = withFiles(i, {{"a", false}});
             i.url = "https://x.org";
         }),
            {R::ReadLater{}}},
        {"later with a task", with([](auto& i) {
             i.url = "https://x.org";
             i.taskId = "T";
         }),
            {R::ReadLater{}}},
        {"later without url", item(), {R::ReadLater{}}},
        {"later with an unreadable url", with([](auto& i) { i.url = "https://x.org/a b"; }), {R::ReadLater{}}},
    };
    // One spool serves all rows, so the check at the end covers every refusal together.
    const auto s = spool();
    for (const auto& c : cases)
        EXPECT_THAT([&] { s.enqueue(c.item, c.route, contents, ids); }, ThrowsCode(WorkError::Code::invalid)) << c.name;
    // Kept out of the table because the refusal carries another error type: the link parses, but
    // its scheme is not accepted.
    EXPECT_THAT([&] { s.enqueue(with([](auto& i) { i.url = "ftp://x.org/f"; }), {R::ReadLater{}}, contents, ids); },
        ThrowsCode(core::CoreError::Code::invalidURL));
    // The checks come before any write, so not even the spool folder has been created.
    EXPECT_FALSE(fs::exists(s.root()));
}

TEST_F(ShareSpoolTest, AttachmentBoundsAndRepeatedNamesLeaveNoStage) {
    const auto s = spool();
    // This share has a single attachment, so each size below is tried on one file.
    const auto two = withFiles(item(), {{"a", false}});
    // Ignores which file is asked for and answers n bytes.
    const auto ofSize = [](std::size_t n) { return [n](const ShareStagedFile&) { return crypto::Bytes(n, 1); }; };
    // Exactly 200 MiB passes the spool's bound and meets the envelope's.
    EXPECT_THAT([&] { s.enqueue(two, {ShareRoute::NewTask{}}, ofSize(209715200), ids); },
        ThrowsCode(crypto::CryptoError::Code::tooLarge));
    // One byte more than 200 times 1024 times 1024. The error type shows who refuses: here the
    // spool itself, one byte lower the crypto layer.
    EXPECT_THAT(
        [&] { s.enqueue(two, {ShareRoute::NewTask{}}, ofSize(209715201), ids); }, ThrowsCode(WorkError::Code::invalid));
    // The lower bound: an empty attachment is refused as well.
    EXPECT_THAT([&] { s.enqueue(two, {ShareRoute::NewTask{}}, ofSize(0), ids); }, ThrowsCode(WorkError::Code::invalid));
    // Sizes are kept in a map by file name, so two attachments of one name could not be told
    // apart.
    auto repeated = withFiles(item(), {{"a", false}, {"a", false}});
    EXPECT_THAT(
        [&] { s.enqueue(repeated, {ShareRoute::NewTask{}}, contents, ids); }, ThrowsCode(WorkError::Code::invalid));
    // An exception from the caller's reader comes through with its own type, and the stage begun
    // for it is still removed.
    EXPECT_THAT(
        [&] {
            s.enqueue(
                two, {ShareRoute::NewTask{}},
                [](const ShareStagedFile&) -> crypto::Bytes { throw std::runtime_error("unreadable"); }, ids);
        },
        ::testing::Throws<std::runtime_error>());
    EXPECT_EQ(namesIn(s.root()), std::vector<std::string>{});
    EXPECT_TRUE(s.records().empty());
}

// Being stopped is not an error: enqueue answers false instead of throwing.
TEST_F(ShareSpoolTest, AStopBeforeTheMoveLeavesNothingBehind) {
    const auto s = spool();
    const auto three = withFiles(item(), {{"a", false}, {"b", false}, {"c", false}});
    // Stopped while the files are written, and after the last one, just before the move.
    for (const int stopAfter : {1, 3}) {
        SCOPED_TRACE(stopAfter);
        std::stop_source stop;
        int calls = 0;
        const bool filed = s.enqueue(
            three, {ShareRoute::NewTask{}},
            [&](const ShareStagedFile& f) {
                // The stop arrives inside the reader, which still returns its bytes. At 1, files b
                // and c must not be read; at 3 there is no further read, so only a check between
                // the last file and the move can notice it.
                if (++calls == stopAfter) stop.request_stop();
                return contents(f);
            },
            ids, stop.get_token());
        EXPECT_FALSE(filed);
        EXPECT_EQ(calls, stopAfter) << "no file is read after the stop";
        EXPECT_EQ(namesIn(s.root()), std::vector<std::string>{}) << "no stage is left";
        EXPECT_TRUE(s.records().empty());
    }
    std::stop_source unused;
    // The same id files normally afterwards, so a stopped attempt does not use it up. A token
    // without a request changes nothing.
    EXPECT_TRUE(s.enqueue(three, {ShareRoute::NewTask{}}, contents, ids, unused.get_token()));
    EXPECT_EQ(s.records().size(), 1u);
}

TEST_F(ShareSpoolTest, RecordsOfEachRoute) {
    const auto s = spool();
    // Dated 300 and enqueued first, while the pictures have 100 and the link 200. The listing must
    // come out as 100, 200, 300 and not in the order of enqueueing.
    auto task = withFiles(item(kId, 300), {{"a", false}, {"b", true}});
    // An existing-task route needs the item to name the same task.
    task.taskId = "T1";
    s.enqueue(task, {ShareRoute::ExistingTask{"T1"}}, contents, ids);
    s.enqueue(withFiles(item("6F9619FF-8B86-D011-B42D-00C04FC964F1", 100), {{"p", true}, {"q", true}}),
        {ShareRoute::MakePictures{}}, contents, ids);
    auto link = item("6F9619FF-8B86-D011-B42D-00C04FC964F2", 200);
    link.url = "https://x.org/read?id=1";
    s.enqueue(link, {ShareRoute::ReadLater{}}, contents, ids);

    const auto records = s.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, Kind::pictures);
    EXPECT_EQ(records[1].kind, Kind::link);
    EXPECT_EQ(records[2].kind, Kind::task);
    // Pictures: no auto run, one distinct block per picture, a sealed plan.
    EXPECT_EQ(records[0].item.autoRun, false);
    ASSERT_EQ(records[0].blocks.size(), 2u);
    EXPECT_NE(records[0].blocks[0], records[0].blocks[1]);
    EXPECT_TRUE(records[0].item.delivery && records[0].item.delivery->sealed);
    // A link has neither plan nor blocks, which is why a drain must skip upload for this kind.
    EXPECT_FALSE(records[1].item.delivery);
    EXPECT_TRUE(records[1].blocks.empty());
    // One byte each, because the reader answers the file's name as its content.
    EXPECT_EQ(records[2].sizes, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1}}));
    EXPECT_EQ(records[2].item.delivery->taskId, "T1");
    // On disk: the record folder holds only sealed files, and no stage remains.
    EXPECT_EQ(namesIn(s.root() / kId), (std::vector<std::string>{"0", "1", "record"}));
    for (const auto& name : namesIn(s.root())) EXPECT_FALSE(name.starts_with(".")) << name;
    struct stat st { };
    ASSERT_EQ(::stat(s.root().c_str(), &st), 0);
    // The mask drops the file type bits. The folder is open to its owner alone, and so is the
    // record file below.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((s.root() / kId / "record").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Opening file 0 under its own path gives back "a", which shows both the naming and the path
    // it was sealed for.
    const std::string raw = core::testing::readFile(s.root() / kId / "0");
    EXPECT_EQ(
        s.board().openBytes("users/u1/share-inbox/" + std::string(kId) + "/0", crypto::Bytes(raw.begin(), raw.end())),
        (crypto::Bytes{'a'}));
}

TEST_F(ShareSpoolTest, SecondEnqueueOfAnIdFailsAndKeepsTheFirst) {
    const auto s = spool();
    s.enqueue(withFiles(item(), {{"a", false}}), {ShareRoute::NewTask{}}, contents, ids);
    const auto first = s.records();
    // The second share carries file "b" instead of "a", so a replaced or mixed record would show
    // in the comparison below.
    EXPECT_THROW(
        s.enqueue(withFiles(item(), {{"b", false}}), {ShareRoute::NewTask{}}, contents, ids), fs::filesystem_error);
    EXPECT_EQ(s.records(), first);
    // Also over an empty folder of that name.
    fs::create_directory(s.root() / kOtherId);
    // A plain POSIX rename silently replaces an empty directory, so this case would pass unnoticed
    // if the move relied on the target being non-empty.
    EXPECT_THROW(s.enqueue(item(kOtherId), {ShareRoute::NewTask{}}, contents, ids), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(s.root() / kOtherId));
    // Neither failed attempt has left a stage next to the two folders.
    EXPECT_EQ(namesIn(s.root()), (std::vector<std::string>{kId, kOtherId}));
}

// A record is filed from the move on: a failed flush of the spool folder after it is logged, not
// thrown, while a failed flush of the stage before the move still fails the share and leaves nothing.
TEST_F(ShareSpoolTest, AFailedFlushAfterTheMoveStillFilesTheRecord) {
    auto s = spool();
    std::vector<std::string> lines;
    s.setLog([&](const std::string& line) { lines.push_back(line); });
    // The hook answers an errno, with 0 for success. Failing just the spool's root hits the flush
    // that follows the move and lets the stage's own flush through.
    s.setFolderFlush([&](const fs::path& folder) { return folder == s.root() ? EIO : 0; });
    EXPECT_NO_THROW(s.enqueue(withFiles(item(), {{"a", false}}), {ShareRoute::NewTask{}}, contents, ids));
    const auto filed = s.records();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].item.id, kId);
    // The failure shows up as one log line that names the share.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kId), std::string::npos) << lines[0];

    // Now the reverse: every folder but the root fails, which hits the stage before it is moved.
    s.setFolderFlush([&](const fs::path& folder) { return folder == s.root() ? 0 : EIO; });
    EXPECT_THROW(s.enqueue(item(kOtherId), {ShareRoute::NewTask{}}, contents, ids), fs::filesystem_error);
    EXPECT_EQ(namesIn(s.root()), std::vector<std::string>{kId});
    // This failure reaches the caller as an exception, so no line is added to the log.
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ShareSpoolTest, ListingSkipsWhatDoesNotOpenAndLeavesIt) {
    const auto s = spool();
    EXPECT_TRUE(s.records().empty());  // no folder yet
    s.enqueue(item(), {ShareRoute::NewTask{}}, contents, ids);
    s.enqueue(item(kOtherId), {ShareRoute::NewTask{}}, contents, ids);
    // A's record resealed under another key no longer lists.
    const fs::path record = s.root() / kOtherId / "record";
    const std::string raw = core::testing::readFile(record);
    // Opened with the right key and path first, so that the resealed copy holds the same plain
    // record and differs in its key alone.
    const auto plain = s.board().openBytes(
        "users/u1/share-inbox/" + std::string(kOtherId) + "/record", crypto::Bytes(raw.begin(), raw.end()));
    // Fill 9 stands against the spool's 7, with the path unchanged.
    const auto resealed = workBoard(9).sealBytes("users/u1/share-inbox/" + std::string(kOtherId) + "/record", plain);
    fs::remove(record);
    core::testing::writeFile(record, std::string(resealed.begin(), resealed.end()));
    // A record moved under another name no longer lists either.
    fs::create_directory(s.root() / "6F9619FF-8B86-D011-B42D-00C04FC96400");
    // The bytes are intact and the key is right, but they were sealed for the path under kId and
    // do not open under this one.
    fs::copy_file(s.root() / kId / "record", s.root() / "6F9619FF-8B86-D011-B42D-00C04FC96400" / "record");
    fs::create_directory(s.root() / "not-a-uuid");
    const auto records = s.records();
    // Three folders are passed over without an exception, so one bad entry does not block the good
    // one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].item.id, kId);
    // Listing skips these entries but does not delete them, unlike stale hidden folders.
    EXPECT_TRUE(fs::exists(record));
    EXPECT_TRUE(fs::exists(s.root() / "not-a-uuid"));
}

TEST_F(ShareSpoolTest, StaleHiddenFoldersAreRemovedFreshOnesKept) {
    const auto s = spool();
    s.enqueue(item(), {ShareRoute::NewTask{}}, contents, ids);
    const fs::path stale = s.root() / ".stale-stage";
    const fs::path fresh = s.root() / ".fresh-stage";
    // The inner folder makes the stale stage non-empty, so removing it has to be recursive.
    fs::create_directories(stale / "inner");
    fs::create_directory(fresh);
    // Sets the folder's modification time back from the fixture's clock, the one that the spool
    // reads. It has to run after the inner folder is created, since adding an entry renews the
    // parent's time.
    const auto age = [&](const fs::path& p, std::chrono::hours h) {
        const auto t = std::chrono::duration_cast<std::chrono::seconds>((now - h).time_since_epoch()).count();
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // 37 and 35 hours lie on either side of the age limit. Changing that limit means moving both.
    age(stale, std::chrono::hours(37));
    age(fresh, std::chrono::hours(35));
    // Listing is what triggers the cleanup, so this call must come before the two checks below.
    EXPECT_EQ(s.records().size(), 1u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(ShareSpoolTest, CheckpointsRunTheirStepOnce) {
    const auto s = spool();
    s.enqueue(item(), {ShareRoute::NewTask{}}, contents, ids);
    const auto record = s.records().at(0);
    int runs = 0;
    // Counts its runs, so the test can tell a stored answer from a repeated step.
    auto make = [&] {
        ++runs;
        return crypto::Bytes{'d', 'o', 'n', 'e'};
    };
    EXPECT_EQ(s.checkpoint(record, -1, make), (crypto::Bytes{'d', 'o', 'n', 'e'}));
    // The second call answers from the file that the first one wrote, and make does not run again.
    EXPECT_EQ(s.checkpoint(record, -1, make), (crypto::Bytes{'d', 'o', 'n', 'e'}));
    EXPECT_EQ(runs, 1);
    // The step number is appended to "commit-", so step -1 gives two dashes.
    EXPECT_TRUE(fs::exists(s.root() / kId / "commit--1"));
    // A step that throws leaves no checkpoint behind, so it can be run again later.
    EXPECT_THROW(s.checkpoint(record, 2, []() -> crypto::Bytes { throw std::runtime_error("step failed"); }),
        std::runtime_error);
    EXPECT_EQ(namesIn(s.root() / kId), (std::vector<std::string>{"commit--1", "record"}));
    // A checkpoint sealed for another step does not open in this one's place.
    fs::copy_file(s.root() / kId / "commit--1", s.root() / kId / "commit-3");
    // A file that is present but does not open is an error; it is not treated as a missing
    // checkpoint, which would run the step a second time.
    EXPECT_THAT([&] { s.checkpoint(record, 3, make); }, ThrowsCode(crypto::CryptoError::Code::authFailed));
    // Removes the whole folder, checkpoints included.
    s.acknowledge(record);
    EXPECT_TRUE(s.records().empty());
    EXPECT_EQ(namesIn(s.root()), std::vector<std::string>{});
}

// Adds the sealing that an upload needs. It uses fill 5 while the spool uses 7, so an attachment
// has to be opened with one key and sealed again with the other on its way to storage.
class ShareSpoolUploadTest : public ShareSpoolTest {
protected:
    void SetUp() override {
        ShareSpoolTest::SetUp();
        const auto storage = workBoard(5);
        // Sealed for the object's storage path, not for the path it had in the spool.
        env.sealBytes = [storage](const std::string& path, const core::ShareDeliveryEnv::Bytes& bytes) {
            return storage.sealBytes(crypto::FieldPath::storageObject(path), bytes);
        };
        env.seal = [](const core::Mutation& m) { return workBoard(5).seal(m); };
    }
};

TEST_F(ShareSpoolUploadTest, UploadsSealedForStorageAndFilesOnce) {
    const auto s = spool();
    s.enqueue(withFiles(item(), {{"a", false}, {"b", true}}), {ShareRoute::NewTask{}}, contents, ids);
    const auto record = s.records().at(0);
    s.upload(record, env, session);
    // Repeats the upload as a reader would after a crash before its acknowledgement. The plan with
    // its paths and mutation ids is kept in the record, so nothing is stored or applied twice.
    s.upload(record, env, session);
    for (const auto& upload : record.item.delivery->uploads) {
        const auto object = cloud.storedObject("b", upload.path);
        ASSERT_TRUE(object) << upload.path;
        EXPECT_EQ(object->stores, 1);
        // Holds for the png too: what is stored is sealed bytes, not an image.
        EXPECT_EQ(object->contentType, "application/octet-stream");
    }
    // Four for a new task with two files, even after two uploads; the same share with one file
    // makes three.
    EXPECT_EQ(cloud.appliedMutations().size(), 4u);
}

TEST_F(ShareSpoolUploadTest, RefusalsBeforeAnyNetworkWork) {
    const auto s = spool();
    auto link = item(kOtherId);
    link.url = "https://x.org";
    s.enqueue(link, {ShareRoute::ReadLater{}}, contents, ids);
    s.enqueue(withFiles(item(), {{"a", false}}), {ShareRoute::NewTask{}}, contents, ids);
    const auto records = s.records();
    // Both shares have the default date of 100, so their order is not assumed and each is picked
    // by its kind.
    const auto& linkRecord = records[0].kind == Kind::link ? records[0] : records[1];
    const auto& task = records[0].kind == Kind::link ? records[1] : records[0];
    EXPECT_THAT([&] { s.upload(linkRecord, env, session); }, ThrowsCode(WorkError::Code::invalid));
    auto plain = env;
    plain.sealBytes = nullptr;
    EXPECT_THAT([&] { s.upload(task, plain, session); }, ThrowsCode(WorkError::Code::invalid));
    // The cases alter copies of the listed record, so the one on disk stays as it was.
    auto unsealed = task;
    unsealed.item.delivery->sealed = false;
    EXPECT_THAT([&] { s.upload(unsealed, env, session); }, ThrowsCode(WorkError::Code::invalid));
    // The spool belongs to u1, so a record that claims another user is refused.
    auto foreign = task;
    foreign.item.uid = "u2";
    EXPECT_THAT([&] { s.upload(foreign, env, session); }, ThrowsCode(WorkError::Code::invalid));
    // Has to stand before the next case, since it vouches for the four refusals above.
    EXPECT_TRUE(cloud.requests().empty());
    auto resized = task;
    // The file opens to one byte while the record now claims five. The mismatch shows once the
    // attachment is opened, and it must stop the upload before any mutation is applied.
    resized.sizes["a"] = 5;
    EXPECT_THAT([&] { s.upload(resized, env, session); }, ThrowsCode(WorkError::Code::invalid));
    EXPECT_TRUE(cloud.appliedMutations().empty());
}

TEST_F(ShareSpoolUploadTest, AttachmentMovedToAnotherRecordDoesNotOpen) {
    const auto s = spool();
    // Dates 1 and 2 fix the order, so records[1] below is the share whose file is swapped.
    s.enqueue(withFiles(item(kId, 1), {{"a", false}}), {ShareRoute::NewTask{}}, contents, ids);
    s.enqueue(withFiles(item(kOtherId, 2), {{"a", false}}), {ShareRoute::NewTask{}}, contents, ids);
    fs::remove(s.root() / kOtherId / "0");
    // Both files hold the same byte under the same key, so the path they were sealed for is the
    // one thing that tells them apart.
    fs::copy_file(s.root() / kId / "0", s.root() / kOtherId / "0");
    const auto records = s.records();
    // Both still list, so a listing does not notice a swapped attachment; the upload does.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_THAT([&] { s.upload(records[1], env, session); }, ThrowsCode(crypto::CryptoError::Code::authFailed));
    // A failed upload does not remove its record.
    EXPECT_EQ(s.records().size(), 2u);
    EXPECT_TRUE(cloud.appliedMutations().empty());
    // The untouched share still goes through, and its three mutations are the only ones in the
    // cloud.
    s.upload(records[0], env, session);
    EXPECT_EQ(cloud.appliedMutations().size(), 3u);
}

}  // namespace
