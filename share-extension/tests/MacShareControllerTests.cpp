#include "share-extension/MacShareController.h"
#include "share-extension/tests/SheetFixture.h"

#include <QDir>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace quillmere;
using namespace quillmere::share;
using namespace quillmere::share::test;

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

const QString shots = QStringLiteral(QUILLMERE_BINARY_DIR "/share-extension/screens");

class MacShareControllerTest : public SheetTest {
protected:
    MacShareController& window(const QStringList& arguments) {
        const auto input = ShareInput::fromArguments(arguments);
        EXPECT_TRUE(input);
        controller.reset();
        sheet = std::make_unique<MacSheet>(place, clock, codec);
        controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
        controller->show();
        if (input) sheet->load(*input);
        return *controller;
    }
    template <class W = QWidget> W* named(const char* name) { return controller->findChild<W*>(name); }
    bool shown(const char* name) {
        auto* w = named(name);
        return w && w->isVisibleTo(controller.get());
    }
    void grab(const char* name) {
        QDir().mkpath(shots);
        EXPECT_TRUE(controller->grab().save(shots + "/" + name + ".png"));
    }
    void TearDown() override {
        controller.reset();
        SheetTest::TearDown();
    }

    std::unique_ptr<MacShareController> controller;
};

TEST_F(MacShareControllerTest, TextAndAnAddressFromTheCommandLineAreSavedSealed) {
    auto& w = window({"--text", "hello world", "https://example.org"});
    EXPECT_EQ(w.size(), QSize(430, 500));
    ASSERT_TRUE(shown("share-note"));
    EXPECT_EQ(named<QPlainTextEdit>("share-note")->toPlainText(), "hello world");
    EXPECT_TRUE(shown("share-route-readLater"));
    EXPECT_TRUE(named<QPushButton>("share-route-readLater")->isChecked());
    EXPECT_TRUE(shown("share-task-T1"));
    grab("content");

    std::vector<int> finished;
    QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
    ASSERT_TRUE(named<QPushButton>("share-save")->isEnabled());
    named<QPushButton>("share-save")->click();

    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.title, "hello world");
    EXPECT_EQ(saved[0].item.url, "https://example.org");
    const fs::path record = hostBox->spool().root() / saved[0].item.id;
    EXPECT_EQ(record.parent_path().parent_path(), folder() / "sealed-shares");
    EXPECT_TRUE(fs::is_directory(record));
    EXPECT_EQ(allBytes().find("hello world"), std::string::npos);

    EXPECT_TRUE(shown("share-done"));
    EXPECT_FALSE(shown("share-save"));
    grab("saved");
    named<QPushButton>("share-done")->click();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], 0);
    w.close();
    EXPECT_EQ(finished.size(), 1u) << "the sheet ends once";
}

TEST_F(MacShareControllerTest, CancelAndClosingEndWithOne) {
    for (const bool close : {false, true}) {
        auto& w = window({"https://example.org"});
        std::vector<int> finished;
        QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
        if (close)
            w.close();
        else
            named<QPushButton>("share-cancel")->click();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0], 1);
        EXPECT_TRUE(records().empty());
    }
}

TEST_F(MacShareControllerTest, RowsChooseTheRouteAndTheQueryFiltersTasks) {
    auto& w = window({"--text", "a note"});
    (void)w;
    named<QPushButton>("share-task-T2")->click();
    EXPECT_EQ(sheet->route(), core::ShareRoute::existingTask("T2"));
    EXPECT_TRUE(named<QPushButton>("share-task-T2")->isChecked());
    EXPECT_FALSE(named<QPushButton>("share-route-newTask")->isChecked());
    named<QLineEdit>("share-query")->setText("contract");
    EXPECT_TRUE(shown("share-task-T2"));
    EXPECT_EQ(named("share-task-T1"), nullptr);
    named<QPlainTextEdit>("share-note")->setPlainText("  changed  ");
    EXPECT_EQ(sheet->note(), "  changed  ");
}

TEST_F(MacShareControllerTest, ReadingAndErrorsShowInPlaceOfTheContent) {
    sheet = std::make_unique<MacSheet>(place, clock, codec);
    controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
    controller->show();
    EXPECT_TRUE(shown("share-reading"));
    EXPECT_FALSE(shown("share-note"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    grab("reading");

    fs::remove(folder() / "active");
    sheet->load({});
    ASSERT_TRUE(shown("share-error"));
    EXPECT_FALSE(shown("share-reading"));
    EXPECT_EQ(named<QLabel>("share-error")->text().toStdString(), MacSheet::readFailureText);
    EXPECT_FALSE(shown("share-note"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    EXPECT_TRUE(shown("share-cancel"));
    grab("error");
}

TEST_F(MacShareControllerTest, APictureShowsItsPreviewAndName) {
    const fs::path path = writeFile("photo.png", pngBytes(300, 150));
    window({QString::fromStdString(path.string())});
    ASSERT_TRUE(shown("share-preview"));
    EXPECT_LE(named<QLabel>("share-preview")->pixmap().height(), 90);
    EXPECT_EQ(named<QLabel>("share-files")->text(), "photo.png");
    EXPECT_TRUE(shown("share-route-makePictures"));
    grab("picture");
}

TEST_F(MacShareControllerTest, ADropReadsTheShareAgain) {
    window({"--text", "first"});
    ASSERT_EQ(sheet->note(), "first");
    QMimeData dropped;
    dropped.setUrls({QUrl("https://example.org/dropped")});
    EXPECT_TRUE(controller->readDrop(dropped));
    EXPECT_EQ(sheet->url(), "https://example.org/dropped");
    EXPECT_EQ(sheet->note(), "");
    EXPECT_TRUE(named<QPlainTextEdit>("share-note")->toPlainText().isEmpty());
    EXPECT_TRUE(shown("share-route-readLater"));

    // After a failed save the sheet can only be cancelled.
    fs::remove(folder() / "active");
    named<QPushButton>("share-save")->click();
    ASSERT_EQ(sheet->error(), MacSheet::saveFailureText);
    QMimeData again;
    again.setText("another note");
    EXPECT_FALSE(controller->readDrop(again));
    EXPECT_EQ(sheet->error(), MacSheet::saveFailureText);
    EXPECT_TRUE(records().empty());
}

}  // namespace
