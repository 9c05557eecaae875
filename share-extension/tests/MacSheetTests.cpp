#include "share-extension/MacShareController.h"
#include "share-extension/tests/SheetFixture.h"

#include "host/shares/tests/HangGuard.h"
#include "host/shares/tests/PlantedEntry.h"

#include <gmock/gmock.h>

#include <QTimer>

#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmere;
using namespace quillmere::share;
using namespace quillmere::share::test;
using core::ShareRoute;
using Kind = work::ShareSpool::Record::Kind;

namespace {

std::vector<std::string> namesOf(const std::vector<core::ShareStagedFile>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    return names;
}

class MacSheetTest : public SheetTest { };

TEST_F(MacSheetTest, ReadsWhatWasShared) {
    const auto png = pngBytes();
    struct Case {
        const char* name;
        ShareInput input;
        std::optional<std::string> url;
        std::optional<std::string> label;
        std::string note;
        std::vector<ShareRoute> shortcuts;
        ShareRoute route;
        std::vector<std::string> files;
        bool preview;
    };
    const Case cases[] = {
        {"a link with a title", {.title = "Example Domain", .attachments = {address("https://example.org/a")}},
            "https://example.org/a", "Example Domain", "", {ShareRoute::readLater(), ShareRoute::newTask()},
            ShareRoute::readLater(), {}, false},
        {"a text holding a link",
            {.attachments = {offered("text/plain", textBytes("look at https://example.org/x now"))}},
            "https://example.org/x", std::nullopt, "look at https://example.org/x now",
            {ShareRoute::readLater(), ShareRoute::newTask()}, ShareRoute::readLater(), {}, false},
        {"a text that is only a link", {.attachments = {offered("text/plain", textBytes("https://example.org/y"))}},
            "https://example.org/y", std::nullopt, "", {ShareRoute::readLater(), ShareRoute::newTask()},
            ShareRoute::readLater(), {}, false},
        {"one nameless picture", {.attachments = {offered("image/png", png)}}, std::nullopt, std::nullopt, "",
            {ShareRoute::newTask(), ShareRoute::makePictures()}, ShareRoute::newTask(), {"Shared.png"}, true},
        {"two pictures and a PDF",
            {.attachments = {offered("image/png", png), offered("image/png", png, "second.png"),
                 offered("application/pdf", textBytes("%PDF-1.4"))}},
            std::nullopt, std::nullopt, "", {ShareRoute::newTask()}, ShareRoute::newTask(),
            {"Shared.png", "second.png", "Shared.pdf"}, true},
        {"a picture whose bytes are no picture", {.attachments = {offered("image/jpeg", textBytes("not a jpeg"))}},
            std::nullopt, std::nullopt, "", {ShareRoute::newTask(), ShareRoute::makePictures()}, ShareRoute::newTask(),
            {"Shared.jpg"}, false},
        {"a type without a suffix", {.attachments = {offered("application/octet-stream", textBytes("raw"))}},
            std::nullopt, std::nullopt, "", {ShareRoute::newTask()}, ShareRoute::newTask(), {"Shared.bin"}, false},
        {"nothing at all", {}, std::nullopt, std::nullopt, "", {ShareRoute::newTask()}, ShareRoute::newTask(), {},
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = loaded(c.input);
        ASSERT_EQ(s.error(), std::nullopt);
        ASSERT_TRUE(s.box());
        EXPECT_EQ(s.url(), c.url);
        EXPECT_EQ(s.label(), c.label);
        EXPECT_EQ(s.note(), c.note);
        EXPECT_EQ(s.routeOptions(s.box()->uid(), s.tasks()).shortcuts, c.shortcuts);
        EXPECT_EQ(s.route(), c.route);
        EXPECT_EQ(namesOf(s.files()), c.files);
        EXPECT_EQ(s.preview().has_value(), c.preview);
        EXPECT_EQ(s.tasks().size(), 2u);
    }
}

TEST_F(MacSheetTest, TheTypeIsChosenAddressPictureTextThenFirst) {
    ShareAttachment a;
    a.types = {"application/pdf", "text/plain", "image/png", "application/x-not-a-type-anyone-knows"};
    a.data = {{"application/pdf", textBytes("%PDF")}, {"text/plain", textBytes("words")}, {"image/png", pngBytes()}};
    EXPECT_EQ(loaded({.attachments = {a}}).files().at(0).mime, "image/png");
    a.types.push_back(ShareInput::urlType);
    a.data.emplace(ShareInput::urlType, textBytes("https://example.org/p"));
    const auto& s = loaded({.attachments = {a}});
    EXPECT_TRUE(s.files().empty());
    EXPECT_EQ(s.url(), "https://example.org/p");
}

TEST_F(MacSheetTest, AnEmptySuggestedNameGetsTheDefaultName) {
    // Text that is not UTF-8 is kept as a file; a suggested name that is empty names nothing.
    const auto& s = loaded({.attachments = {offered("text/plain", textBytes("see \x92 here"), std::string())}});
    ASSERT_EQ(s.files().size(), 1u);
    EXPECT_EQ(s.files().at(0).name, "Shared.txt");
}

TEST_F(MacSheetTest, EachUnreadableItemSaysWhatIsWrongWithIt) {
    const fs::path folderPath = data / "a-folder";
    fs::create_directories(folderPath);
    const fs::path pipe = data / "a-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path self = data / "self";
    fs::create_symlink(self, self);
    const fs::path loop = data / "loop";
    fs::create_symlink(loop, loop);
    // Sparse: four gigabytes on the disk's say-so, nothing written.
    const fs::path huge = data / "huge.iso";
    std::ofstream(huge).put('x');
    fs::resize_file(huge, std::uintmax_t(4) << 30);
    struct Case {
        const char* name;
        ShareInput input;
        std::string expected;
    };
    const Case cases[] = {
        {"an unknown type", {.attachments = {offered("application/x-no-such-type-zz", textBytes("x"))}},
            "Couldn’t read this share: Quillmere can’t take this kind of item."},
        {"no types", {.attachments = {ShareAttachment{}}},
            "Couldn’t read this share: Quillmere can’t take this kind of item."},
        {"no data for the type", {.attachments = {ShareAttachment{.types = {"image/png"}}}},
            "Couldn’t read this share: Quillmere can’t take this kind of item."},
        {"a good link then a bad type",
            {.attachments = {address("https://example.org"), offered("application/x-no-such-type-zz", {})}},
            "Couldn’t read this share: Quillmere can’t take this kind of item."},
        {"an address that is no address", {.attachments = {address("not an address at all")}},
            "Couldn’t read this link: it isn’t a valid web address."},
        {"a typed address with a raw line break",
            {.attachments = {ShareAttachment{.types = {ShareInput::urlType},
                 .data = {{ShareInput::urlType, textBytes("https://a.test/x\r\ny")}},
                 .oneAddress = true}}},
            "Couldn’t read this link: it isn’t a valid web address."},
        {"a missing file", {.attachments = {localFile(data / "gone.txt")}}, "Couldn’t find “gone.txt”."},
        {"a folder", {.attachments = {localFile(folderPath)}}, "Couldn’t read “a-folder”: it isn’t a regular file."},
        {"a pipe", {.attachments = {localFile(pipe)}}, "Couldn’t read “a-pipe”: it isn’t a regular file."},
        {"a device", {.attachments = {localFile("/dev/zero")}}, "Couldn’t read “zero”: it isn’t a regular file."},
        {"a link to itself", {.attachments = {localFile(self)}}, "Couldn’t read “self”: it can’t be opened."},
        {"a path through a link loop", {.attachments = {localFile(loop / "inside.txt")}},
            "Couldn’t read “inside.txt”: it can’t be opened."},
        {"a sparse file of 4 GB", {.attachments = {localFile(huge)}},
            "Couldn’t read “huge.iso”: it’s larger than 200 MB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quillmere::testsupport::HangGuard guard(c.name);
        const auto& s = loaded(c.input);
        EXPECT_EQ(s.error(), c.expected);
        EXPECT_FALSE(s.box());
        EXPECT_FALSE(s.canSave());
    }
}

TEST_F(MacSheetTest, AFileWhoseNameIsNotUTF8IsFiledWithItsBytes) {
    // "café.txt" in Latin-1: its name is no UTF-8, its bytes are what is shared.
    const fs::path path = writeFile("caf\xe9.txt", textBytes("the menu"));
    auto& s = loaded({.attachments = {localFile(path)}});
    ASSERT_EQ(s.error(), std::nullopt);
    ASSERT_EQ(s.files().size(), 1u);
    EXPECT_EQ(s.files()[0].name, "caf\uFFFD.txt") << "shown in a readable form";
    EXPECT_EQ(s.files()[0].mime, "text/plain");
    EXPECT_EQ(s.stagedBytes(s.files()[0]), textBytes("the menu"));
    saveAndWait(s);
    ASSERT_TRUE(s.saved()) << s.error().value_or("");
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.attachments->at(0).name, "caf\uFFFD.txt");
    EXPECT_EQ(saved[0].sizes.at(s.files()[0].file), 8);
}

TEST_F(MacSheetTest, ABoxThatDoesNotOpenIsAReadFailure) {
    const std::function<void()> breaks[] = {
        [&] { fs::remove(folder() / "active"); }, [&] { writeActive(R"(["u1"])"); },
        [&] { writeActive(R"(["u9","H1"])"); },  // no key for that account: the sheet never makes one
    };
    for (const auto& breakBox : breaks) {
        hostBox->writeActive();
        breakBox();
        const auto& s = loaded({.attachments = {address("https://example.org")}});
        EXPECT_EQ(s.error(), MacSheet::readFailureText);
        EXPECT_FALSE(s.canSave());
    }
    EXPECT_EQ(keychain.size(), 1u);
}

TEST_F(MacSheetTest, DataInMemoryPastTheSpoolsLimitFailsTheRead) {
    const auto& s = loaded({.attachments = {offered("application/pdf",
                                crypto::Bytes(std::size_t(work::ShareSpool::maxAttachmentBytes) + 1))}});
    EXPECT_EQ(s.error(), "Couldn’t read “Shared.pdf”: it’s larger than 200 MB.");
}

TEST_F(MacSheetTest, SaveNeedsALinkAFileOrANote) {
    auto& s = loaded({});
    EXPECT_FALSE(s.canSave());
    s.setNote(" \n\t ");
    EXPECT_FALSE(s.canSave());
    s.setNote(" buy milk ");
    EXPECT_TRUE(s.canSave());
    saveAndWait(s);
    ASSERT_TRUE(s.saved());
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].kind, Kind::task);
    EXPECT_EQ(saved[0].item.title, " buy milk ");
    EXPECT_EQ(saved[0].item.autoRun, false);
    EXPECT_EQ(saved[0].item.attachments, std::vector<core::ShareStagedFile>{});
    EXPECT_FALSE(s.canSave());
}

TEST_F(MacSheetTest, ALinkWithoutANoteFilesAnEmptyTitle) {
    auto& s = loaded({.title = "Example", .attachments = {address("https://example.org/read")}});
    saveAndWait(s);
    ASSERT_TRUE(s.saved());
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].kind, Kind::link);
    EXPECT_EQ(saved[0].item.title, "");
    EXPECT_EQ(saved[0].item.url, "https://example.org/read");
    EXPECT_EQ(saved[0].item.linkTitle, "Example");
    EXPECT_EQ(saved[0].item.uid, "u1");
    EXPECT_EQ(saved[0].item.taskId, std::nullopt);
}

TEST_F(MacSheetTest, FilesAreReadAtSaveOneAtATime) {
    const fs::path path = writeFile("notes.txt", textBytes("first"));
    auto& s = loaded({.attachments = {localFile(path), offered("image/png", pngBytes())}});
    ASSERT_EQ(s.error(), std::nullopt);
    ASSERT_EQ(s.files().size(), 2u);
    EXPECT_EQ(s.files()[0].name, "notes.txt");
    EXPECT_EQ(s.files()[0].mime, "text/plain");
    EXPECT_FALSE(s.files()[0].image);
    writeFile("notes.txt", textBytes("changed after reading"));
    EXPECT_EQ(s.stagedBytes(s.files()[0]), textBytes("changed after reading"));
    saveAndWait(s);
    ASSERT_TRUE(s.saved());
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].sizes.at(s.files()[0].file), 21);
    EXPECT_EQ(saved[0].item.attachments, s.files());
}

TEST_F(MacSheetTest, PicturesAndExistingTasksGoWhereChosen) {
    auto& pictures = loaded({.attachments = {offered("image/png", pngBytes()), offered("image/png", pngBytes(8, 8))}});
    pictures.select(ShareRoute::makePictures());
    saveAndWait(pictures);
    ASSERT_TRUE(pictures.saved());
    auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].kind, Kind::pictures);
    EXPECT_EQ(saved[0].item.attachments->size(), 2u);
    EXPECT_EQ(saved[0].item.taskId, std::nullopt);
    hostBox->spool().acknowledge(saved[0]);

    auto& task = loaded({.attachments = {offered("text/plain", textBytes("for the trip"))}});
    task.select(ShareRoute::existingTask("T1"));
    saveAndWait(task);
    ASSERT_TRUE(task.saved());
    saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.taskId, "T1");
    EXPECT_EQ(saved[0].item.title, "for the trip");
}

TEST_F(MacSheetTest, SaveRefusalsWriteNothing) {
    struct Case {
        const char* name;
        ShareInput input;
        std::optional<ShareRoute> route;
        std::function<void()> change;  // between reading and saving
        std::string expected = MacSheet::saveFailureText;
    };
    const fs::path empty = writeFile("empty.bin", {});
    const fs::path grows = writeFile("grows.bin", textBytes("small"));
    const fs::path gone = writeFile("gone.bin", textBytes("here"));
    const fs::path swappedPipe = writeFile("pipe.bin", textBytes("checked"));
    const fs::path swappedLink = writeFile("link.bin", textBytes("checked"));
    const fs::path replaced = writeFile("replaced.bin", textBytes("checked"));
    const fs::path secret = writeFile("secret.txt", textBytes("not shared"));
    const Case cases[] = {
        {"the task left the host's list", {.attachments = {offered("text/plain", textBytes("x"))}},
            ShareRoute::existingTask("T2"), [&] { publish({{.id = "T1", .title = "Plan the trip"}}); }},
        {"the list cannot be read now", {.attachments = {offered("text/plain", textBytes("x"))}},
            ShareRoute::existingTask("T1"), [&] { fs::remove(folder() / "tasks"); }},
        {"another computer in active", {.attachments = {offered("text/plain", textBytes("x"))}}, std::nullopt,
            [&] { writeActive(R"(["u1","H2"])"); }},
        {"another account in active", {.attachments = {offered("text/plain", textBytes("x"))}}, std::nullopt,
            [&] { host::MacShareBox::open(place, "u2", "H1", true).writeActive(); }},
        {"active gone", {.attachments = {offered("text/plain", textBytes("x"))}}, std::nullopt,
            [&] { fs::remove(folder() / "active"); }},
        {"a zero-byte file", {.attachments = {localFile(empty)}}, std::nullopt, [] {}},
        {"a file grown past the limit after reading", {.attachments = {localFile(grows)}}, std::nullopt,
            [&] { ASSERT_EQ(::truncate(grows.c_str(), work::ShareSpool::maxAttachmentBytes + 1), 0); },
            "Couldn’t read “grows.bin”: it’s larger than 200 MB."},
        {"a file gone after reading", {.attachments = {localFile(gone)}}, std::nullopt, [&] { fs::remove(gone); },
            "Couldn’t find “gone.bin”."},
        // The name must still lead to the file that was checked, or the window would hang on a pipe
        // or file another file's bytes under the name it showed.
        {"a file swapped for a pipe", {.attachments = {localFile(swappedPipe)}}, std::nullopt,
            [&] {
                fs::remove(swappedPipe);
                ASSERT_EQ(::mkfifo(swappedPipe.c_str(), 0600), 0);
            },
            "Couldn’t read “pipe.bin”: it isn’t a regular file."},
        {"a file swapped for a link to another file", {.attachments = {localFile(swappedLink)}}, std::nullopt,
            [&] {
                fs::remove(swappedLink);
                fs::create_symlink(secret, swappedLink);
            },
            "Couldn’t read “link.bin”: it can’t be opened."},
        {"a file replaced by another file", {.attachments = {localFile(replaced)}}, std::nullopt,
            [&] {
                const fs::path other = writeFile("other.bin", textBytes("other bytes"));
                fs::rename(other, replaced);
            },
            "Couldn’t read “replaced.bin”: it can’t be opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostBox->writeActive();
        publish({{.id = "T1", .title = "Plan the trip"}, {.id = "T2", .title = "Read the contract"}});
        auto& s = loaded(c.input);
        ASSERT_EQ(s.error(), std::nullopt);
        if (c.route) s.select(*c.route);
        ASSERT_TRUE(s.canSave());
        c.change();
        const quillmere::testsupport::HangGuard guard(c.name);
        saveAndWait(s);
        EXPECT_FALSE(s.saved());
        EXPECT_EQ(s.error(), c.expected);
        EXPECT_FALSE(s.canSave());
        EXPECT_TRUE(records().empty());
        EXPECT_TRUE(host::MacShareBox::open(place, "u2", "H1", true).spool().records().empty());
        EXPECT_FALSE(fs::exists(hostBox->spool().root()) && !fs::is_empty(hostBox->spool().root()));
    }
}

TEST_F(MacSheetTest, FollowsTheHostsListTenTimesASecondApart) {
    auto& s = loaded({.attachments = {address("https://example.org")}});
    EXPECT_TRUE(fs::exists(folder() / "refresh"));
    for (int pass = 1; pass <= 10; ++pass) {
        SCOPED_TRACE(pass);
        publish({{.id = "P" + std::to_string(pass), .title = "Pass"}});
        clock.advance(platform::Millis(999));
        EXPECT_NE(s.tasks().at(0).id, "P" + std::to_string(pass));
        clock.advance(platform::Millis(1));
        ASSERT_EQ(s.tasks().size(), 1u);
        EXPECT_EQ(s.tasks()[0].id, "P" + std::to_string(pass));
    }
    EXPECT_FALSE(s.polling());
    publish({{.id = "late", .title = "Too late"}});
    clock.advance(platform::Millis(5000));
    EXPECT_EQ(s.tasks().at(0).id, "P10");
}

TEST_F(MacSheetTest, ASaveStopsTheFollowingAtTheNextWakeUp) {
    auto& s = loaded({.attachments = {address("https://example.org")}});
    clock.advance(platform::Millis(2000));
    clock.advance(platform::Millis(500));
    saveAndWait(s);
    ASSERT_TRUE(s.saved());
    publish({{.id = "after", .title = "After saving"}});
    clock.advance(platform::Millis(500));
    EXPECT_FALSE(s.polling());
    EXPECT_EQ(s.tasks().size(), 2u);
    clock.advance(platform::Millis(10000));
    EXPECT_EQ(s.tasks().size(), 2u);
}

TEST_F(MacSheetTest, AListTheHostDeletedEmptiesTheRows) {
    auto& s = loaded({});
    ASSERT_EQ(s.tasks().size(), 2u);
    fs::remove(folder() / "tasks");
    clock.advance(platform::Millis(1000));
    EXPECT_TRUE(s.tasks().empty());
    EXPECT_TRUE(s.visibleTasks().empty());
}

TEST_F(MacSheetTest, TheQuerySearchesTheList) {
    auto& s = loaded({});
    s.setQuery("contract");
    ASSERT_EQ(s.visibleTasks().size(), 1u);
    EXPECT_EQ(s.visibleTasks()[0].id, "T2");
    s.setQuery("   ");
    EXPECT_TRUE(s.visibleTasks().empty());
    s.setQuery("");
    EXPECT_EQ(s.visibleTasks().size(), 2u);
}

TEST_F(MacSheetTest, TheQuerySearchesTheListTheHostWroteLast) {
    auto& s = loaded({});
    s.setQuery("contract");
    ASSERT_EQ(s.visibleTasks().size(), 1u);
    publish({{.id = "T2", .title = "Pay the rent"}, {.id = "T3", .title = "Sign the contract"}});
    clock.advance(platform::Millis(1000));
    ASSERT_EQ(s.visibleTasks().size(), 1u);
    EXPECT_EQ(s.visibleTasks()[0].id, "T3");
    EXPECT_EQ(s.visibleTasks()[0].title, "Sign the contract");
}

TEST_F(MacSheetTest, WithoutTheCanvasScriptPicturesAreNotOffered) {
    const ShareInput picture{.attachments = {offered("image/png", pngBytes())}};
    sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
    sheet->setPicturesAvailable(false);
    sheet->load(picture);
    waitForReading(*sheet);
    const auto options = sheet->routeOptions(sheet->box()->uid(), sheet->tasks());
    EXPECT_EQ(options.shortcuts, std::vector<ShareRoute>{ShareRoute::newTask()});
    sheet->select(ShareRoute::makePictures());
    saveAndWait(*sheet);
    EXPECT_EQ(sheet->error(), MacSheet::saveFailureText) << "the route is refused at Save too";
    EXPECT_TRUE(records().empty());

    auto& offeredAgain = loaded(picture);
    EXPECT_EQ(offeredAgain.routeOptions(offeredAgain.box()->uid(), offeredAgain.tasks()).shortcuts,
        (std::vector<ShareRoute>{ShareRoute::newTask(), ShareRoute::makePictures()}));
}

TEST_F(MacSheetTest, TenThousandFilesAreFiledWhileTheEventLoopRuns) {
    ShareInput input;
    for (const auto& path : manyFiles(10000)) input.attachments.push_back(localFile(path));
    auto& s = loaded(input);
    ASSERT_EQ(s.error(), std::nullopt);
    ASSERT_EQ(s.files().size(), 10000u);

    int turns = 0;
    std::set<std::int64_t> steps;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++turns;
        if (s.saving()) steps.insert(s.progress().first);
    });
    tick.start(1);
    s.save();
    EXPECT_TRUE(s.saving()) << "Save returns while the record is filed";
    EXPECT_FALSE(s.canSave());
    const int before = turns;
    waitForFiling(s);
    ASSERT_TRUE(s.saved());
    EXPECT_GT(turns, before) << "the event loop ran while the files were filed";
    EXPECT_GE(steps.size(), 2u) << "the progress moved while saving";
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.attachments->size(), 10000u);
}

TEST_F(MacSheetTest, CancellingTheFilingLeavesNothingOrEndsSaved) {
    ShareInput input;
    for (const auto& path : manyFiles(10000)) input.attachments.push_back(localFile(path));
    auto& s = loaded(input);
    ASSERT_EQ(s.error(), std::nullopt);
    s.save();
    ASSERT_TRUE(s.saving());
    s.cancelSave();
    waitForFiling(s);
    EXPECT_EQ(s.error(), std::nullopt);
    // Either the filing stopped with nothing of it left, or its record was already whole and the
    // sheet says it is saved: never a stopped sheet with a record behind it.
    if (s.stopped()) {
        EXPECT_FALSE(s.saved());
        EXPECT_TRUE(records().empty());
        EXPECT_TRUE(!fs::exists(hostBox->spool().root()) || fs::is_empty(hostBox->spool().root()))
            << "no half-written stage is left";
    } else {
        EXPECT_TRUE(s.saved());
        EXPECT_EQ(records().size(), 1u);
    }
    EXPECT_FALSE(s.stopped() && s.saved());
}

TEST_F(MacSheetTest, ASaveOrShareThatArrivesDuringTheSavesKeyringReadStartsNothing) {
    MacSheet& s = loaded({});
    s.setNote("the first share");
    ASSERT_TRUE(s.canSave());
    // The keyring's read of the save waits (its prompt is up) while a second Save and a share handed
    // over by queued calls run.
    keychain.hold();
    QMetaObject::invokeMethod(
        &s, [&] { s.save(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &s, [&] { s.load({.attachments = {address("https://example.org/later")}}); }, Qt::QueuedConnection);
    s.save();
    QElapsedTimer waited;
    waited.start();
    while (keychain.held() == 0 && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(keychain.held(), 1) << "the save never read the keyring";
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(s.saving());
    EXPECT_EQ(keychain.held(), 1) << "a second save read the keyring";
    keychain.release();
    waitForFiling(s);
    ASSERT_TRUE(s.saved());
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.title, "the first share");
    EXPECT_EQ(saved[0].item.url, std::nullopt);
}

// Entries another program planted where the sheet reads: it neither hangs nor repeats itself.
using quillmere::testsupport::Plant;

class PlantedBoxTest : public SheetTest, public ::testing::WithParamInterface<std::tuple<const char*, Plant>> { };

TEST_P(PlantedBoxTest, TheSheetReadsOnAndSaysOnce) {
    const auto [name, kind] = GetParam();
    const fs::path path = folder() / name;
    const std::uintmax_t limit = std::string(name) == "active" ? 64 * 1024 : 16 * 1024 * 1024;
    // A link to a copy of the real file: the link alone breaks the rule.
    hostBox->writeActive();
    std::ifstream active(folder() / "active");
    const std::string copy((std::istreambuf_iterator<char>(active)), {});
    ASSERT_TRUE(quillmere::testsupport::plantEntry(path, kind, limit, data, copy));
    std::vector<std::string> lines;
    place.log = [&](const std::string& line) { lines.push_back(line); };
    {
        const quillmere::testsupport::HangGuard guard("the sheet's read");
        auto& s = loaded({.attachments = {offered("text/plain", textBytes("a note"))}});
        if (std::string(name) == "active") {
            EXPECT_EQ(s.error(), MacSheet::readFailureText);
        } else {
            EXPECT_EQ(s.error(), std::nullopt);
            EXPECT_TRUE(s.tasks().empty());
            // The one-second following reads it ten times more.
            for (int pass = 0; pass < 11; ++pass) clock.advance(platform::Millis(1000));
            EXPECT_TRUE(s.canSave());
        }
        // The window over it paints.
        MacShareController window(s, QUrl("https://quillmere.test"));
        window.show();
        EXPECT_FALSE(window.grab().isNull());
    }
    std::size_t said = 0;
    for (const auto& line : lines) said += line.find("\"" + std::string(name) + "\"") != std::string::npos;
    EXPECT_EQ(said, 1u) << ::testing::PrintToString(lines);
}

std::string plantedName(const ::testing::TestParamInfo<std::tuple<const char*, Plant>>& info) {
    return std::string(std::get<0>(info.param)) + quillmere::testsupport::plantName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Entries, PlantedBoxTest,
    ::testing::Combine(::testing::Values("active", "tasks"),
        ::testing::Values(Plant::pipe, Plant::link, Plant::folder, Plant::linkToPipe, Plant::oversized)),
    plantedName);

}  // namespace
