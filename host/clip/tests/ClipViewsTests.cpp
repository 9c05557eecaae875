// The clip card, the toast and their panels offscreen, found by object names; each state is grabbed
// to a picture under the build folder (screens/clip-*.png), in light and dark.
#include "core/documents/MemoryDefaults.h"
#include "host/clip/ClipCardModel.h"
#include "host/clip/ClipFloatingPanels.h"
#include "host/clip/ClipPalette.h"
#include "host/clip/ClipSwitch.h"
#include "testing/support/ShownChildren.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>

#include <filesystem>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

using quillmere::testing::shown;

// Built on the first call and deliberately not deleted, so it outlives every widget the tests
// create. Each test must reach this, directly or through Card or Appearance, before it makes a
// widget.
QApplication& application() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "clip-view-tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        // The word counts on the chips are grouped by locale; without this, "1,840 words" would
        // depend on the machine running the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return a;
    }();
    return *app;
}

// processEvents() does not carry out deleteLater() here, because no event loop is running, so
// those deletions are sent by hand. Handling one event can post others, such as a new layout after
// a resize, hence several rounds.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(37, 37, 40));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(28, 28, 30));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    return p;
}

// Light or dark for the life of one block, as -DemoDark sets it.
struct Appearance {
    // The comma expression builds the application before its palette is read, and the old palette
    // is saved before either branch replaces it.
    explicit Appearance(bool dark) : before((application(), QApplication::palette())) {
        if (dark)
            QApplication::setPalette(darkPalette());
        else
            QApplication::setPalette(QApplication::style()->standardPalette());
    }
    // Restores whatever was set at construction, so nested blocks unwind correctly as long as they
    // end in reverse order.
    ~Appearance() { QApplication::setPalette(before); }
    QPalette before;
};

// The folder is created on demand, and creating an existing one is no error. A failed save is
// reported without stopping the test, so the remaining pictures are still taken.
void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    std::filesystem::create_directories(folder.toStdString());
    EXPECT_TRUE(widget.grab().save(folder + "/clip-" + name + ".png")) << name.toStdString();
}

// One flat blue with little red in it, so the header test can tell it from pure red by looking at
// single channels.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x2f, 0x80, 0xed));
    return image;
}

QImage icon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(0xf0, 0x80, 0x20));
    return image;
}

// A capture with every optional part a card can show: picture, icon, address, page text and
// selection. Tests take a copy and remove or replace what they need. The default picture is made
// anew for each call.
ClipCapture capture(QImage image = picture(1600, 1000)) {
    ClipCapture c;
    c.source = ClipSource{.app = "Firefox",
        .bundleId = "firefox",
        .windowTitle = "Trip plans - Firefox",
        .url = "https://www.travel.example.org/plans/2027/coast#day-2",
        .pageTitle = "Trip plans",
        .selection = "the coast road",
        .kind = "window"};
    c.interimTitle = "Trip plans";
    c.image = std::move(image);
    c.appIcon = icon();
    c.pageTextChars = 11040;
    return c;
}

// One card in its panel, shown offscreen.
struct Card {
    // Follows the order a real card needs: model, view, panel, anchor, show, focus. The callbacks
    // hold this, so a Card must stay where it was built. The closing settle() lets layout and
    // focus events through, so tests start from final geometry.
    explicit Card(ClipCapture c) : model(std::move(c), defaults) {
        model.onAdd = [this](ClipCardModel&) { ++adds; };
        model.onCancel = [this] { ++cancels; };
        view = new ClipCardView(model);
        panel = std::make_unique<ClipPanel>(22, view, ClipPanel::Focus::takes);
        panel->anchor();
        panel->show();
        view->focusField();
        settle();
    }
    // Gives null for a part that is not on view, which the tests use to check that a row, chip or
    // icon is absent.
    template <class W = QWidget> W* part(const char* name) { return shown<W>(*panel, QString::fromLatin1(name)); }
    QPlainTextEdit* field() { return part<QPlainTextEdit>("field"); }

    // Declared first because members are initialised in declaration order: the application must
    // exist before the model, the view and the panel.
    bool ready = (application(), true);
    // Stands before the model that is built with it, and so is destroyed after it.
    core::MemoryDefaults defaults;
    ClipCardModel model;
    ClipCardView* view = nullptr;
    // Declared after the model, so the panel is destroyed first and its view does not outlive the
    // model in these tests.
    std::unique_ptr<ClipPanel> panel;
    int adds = 0;
    int cancels = 0;
};

TEST(ClipCardView, IsSixHundredWideWithTheHeaderFittedToThePicture) {
    struct Case {
        const char* name;
        QImage image;
        // 572 is the card's 600 less 14 on each side. The wide picture would give 57.2 and is
        // raised to 180; the tall one would give 5720 and is lowered to 300.
        QSize header;
    };
    // 572 × (height × 572 ÷ width), kept between 180 and 300.
    const std::vector<Case> cases = {
        {"wide", picture(1000, 100), {572, 180}}, {"tall", picture(100, 1000), {572, 300}},
        {"in between", picture(800, 350), {572, 250}},  // 250.25
    };
    for (const Case& c : cases) {
        Card card(capture(c.image));
        EXPECT_EQ(card.view->width(), 600) << c.name;
        auto* header = card.part("header");
        ASSERT_NE(header, nullptr) << c.name;
        EXPECT_EQ(header->size(), c.header) << c.name;
        EXPECT_EQ(header->x(), 14) << c.name;
        // The pill stands 10 in from the bottom-leading corner.
        auto* pill = card.part("pill");
        ASSERT_NE(pill, nullptr) << c.name;
        EXPECT_EQ(pill->x(), 10) << c.name;
        // QRect::bottom() is the last row inside the rectangle, one less than y plus height, hence
        // the 1.
        EXPECT_EQ(pill->geometry().bottom() + 1, c.header.height() - 10) << c.name;
    }
    // A tall picture shows its top part: 20 red rows become the top 114 of the 300 shown.
    QImage topRed = picture(100, 1000);
    // The 300 rows of the header show about 52 of the picture's 1000. Had the picture been
    // centred, these red rows would fall outside it and the upper sample would be blue.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) topRed.setPixelColor(x, y, Qt::red);
    Card tall(capture(topRed));
    const QImage shot = tall.part("header")->grab().toImage();
    // Row 20 lies well inside the red part; the second sample, five rows above the bottom, lies
    // well below it.
    const QColor top = shot.pixelColor(shot.width() / 2, 20);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    const QColor lower = shot.pixelColor(shot.width() / 2, shot.height() - 5);
    EXPECT_GT(lower.blue(), 200) << "the bottom of the header is below the red top";
}

TEST(ClipCardView, WithoutAPictureThePillStandsCentredInABlackBand) {
    ClipCapture c = capture(QImage());
    c.appIcon = QImage();
    Card card(c);
    auto* header = card.part("header");
    auto* pill = card.part("pill");
    ASSERT_TRUE(header && pill);
    EXPECT_EQ(header->width(), 572);
    // The band has no picture to take its height from, so the pill sets it, with 10 above and 10
    // below.
    EXPECT_EQ(header->height(), pill->height() + 20);
    // One pixel of tolerance, because a centre in whole pixels cannot be exact for both odd and
    // even widths.
    EXPECT_NEAR(pill->geometry().center().x(), header->width() / 2, 1);
    EXPECT_EQ(pill->y(), 10);
    EXPECT_EQ(card.part("pill-icon"), nullptr) << "no icon without one";
    const QImage band = header->grab().toImage();
    // Sampled near the left end, clear of the pill in the middle. Taking the largest channel means
    // that none of the three may be bright.
    const QColor corner = band.pixelColor(30, band.height() / 2);
    EXPECT_LT(std::max({corner.red(), corner.green(), corner.blue()}), 40) << "the band is black";
}

TEST(ClipCardView, ThePillNamesTheAppAndTheSite) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool icon;
        std::optional<QString> site;
    };
    const std::vector<Case> cases = {
        {"address and icon", "https://www.travel.example.org/plans", true, QStringLiteral("\u00b7 travel.example.org")},
        {"no address", std::nullopt, true, std::nullopt},
        {"a relative address", "plans.html", false, std::nullopt},
    };
    for (const Case& c : cases) {
        ClipCapture cap = capture();
        cap.source.url = c.url;
        if (!c.icon) cap.appIcon = QImage();
        Card card(cap);
        auto* app = card.part<QLabel>("pill-app");
        ASSERT_NE(app, nullptr) << c.name;
        EXPECT_EQ(app->text(), "Firefox") << c.name;
        EXPECT_EQ(card.part("pill-icon") != nullptr, c.icon) << c.name;
        auto* site = card.part<QLabel>("pill-site");
        // A missing label becomes nullopt, so "no site" and "an empty site" would not compare as
        // equal.
        EXPECT_EQ(site ? std::optional<QString>(site->text()) : std::nullopt, c.site) << c.name;
        EXPECT_EQ(card.part("chip-link") != nullptr, c.site.has_value())
            << c.name << ": the link chip goes with the site";
    }
}

// Page words are estimated as characters divided by six, rounded down: 11040 gives 1,840, 12 gives
// 2 and 5 gives 0. Selection words are counted as runs between white space, where the no-break
// space counts as white space too. Zero page characters or a selection without words means no chip
// at all.
TEST(ClipCardView, TheChipsCountWordsWithTheLocalesGrouping) {
    struct Case {
        const char* name;
        std::size_t pageChars;
        std::optional<std::string> selection;
        std::optional<QString> pageChip;
        std::optional<QString> selectionChip;
    };
    const std::vector<Case> cases = {
        {"a long page", 11040, "the coast road", QStringLiteral("Page text \u00b7 1,840 words"),
            QStringLiteral("Selection \u00b7 3 words")},
        {"five characters round down to none", 5, std::nullopt, QStringLiteral("Page text \u00b7 0 words"),
            std::nullopt},
        {"no page text", 0, "one", std::nullopt, QStringLiteral("Selection \u00b7 1 words")},
        {"a selection of spaces", 12, "   \u00a0 ", QStringLiteral("Page text \u00b7 2 words"), std::nullopt},
        {"runs across tabs and lines", 6, "a\tb\n\nc  d", QStringLiteral("Page text \u00b7 1 words"),
            QStringLiteral("Selection \u00b7 4 words")},
    };
    for (const Case& c : cases) {
        ClipCapture cap = capture();
        cap.pageTextChars = c.pageChars;
        cap.source.selection = c.selection;
        Card card(cap);
        // Returns nullopt when the chip is not shown, so one comparison covers both its presence
        // and its text.
        auto text = [&](const char* name) -> std::optional<QString> {
            auto* chip = card.part<QAbstractButton>(name);
            return chip ? std::optional<QString>(chip->text()) : std::nullopt;
        };
        EXPECT_EQ(text("chip-page-text"), c.pageChip) << c.name;
        EXPECT_EQ(text("chip-selection"), c.selectionChip) << c.name;
    }
}

TEST(ClipCardView, TheLinkChipIsShortenedAndTheSelectionChipTurnsTheFocusOver) {
    Card card(capture());
    auto* link = card.part<QAbstractButton>("chip-link");
    ASSERT_NE(link, nullptr);
    // The last 14 characters of "plans/2027/coast#day-2".
    EXPECT_EQ(link->text(), QStringLiteral("travel.example.org/\u202627/coast#day-2"));
    // The chip has a width limit as well as the shortened path, so a long address cannot push the
    // others out of the row.
    EXPECT_LE(link->sizeHint().width(), 240);
    auto* selection = card.part<QAbstractButton>("chip-selection");
    ASSERT_NE(selection, nullptr);
    // The capture has a selection, so the card starts with the focus on it. The click has to
    // change the model, the chip's checked state and the placeholder together.
    EXPECT_TRUE(card.model.focusSelection());
    EXPECT_TRUE(selection->isChecked());
    EXPECT_EQ(card.field()->placeholderText(), "Summarize what I selected");
    QTest::mouseClick(selection, Qt::LeftButton);
    EXPECT_FALSE(card.model.focusSelection());
    EXPECT_FALSE(selection->isChecked());
    EXPECT_EQ(card.field()->placeholderText(), "Summarize it on the canvas");
    EXPECT_TRUE(card.field()->hasFocus()) << "the chip does not take the focus from the field";
}

// Goes from on to off and back again. Fresh defaults hold no stored choice, and the card then
// starts with the switch on. The model, the stored default, the texts, the merge row and the
// panel's size must all follow each click.
TEST(ClipCardView, TheSwitchRowChangesTheModeThroughTheModel) {
    Card card(capture());
    auto* field = card.field();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(card.part<QLabel>("subtitle")->text(), "Reads what you captured, names the task, writes the summary");
    EXPECT_EQ(card.part<QAbstractButton>("add")->text(), "Add and start");
    ASSERT_NE(card.part("merge"), nullptr);
    EXPECT_EQ(card.part<QCheckBox>("merge")->accessibleDescription(), "Off, this becomes a task of its own");
    // Measured while the merge row is on view, to compare with the shorter panel after the click.
    const int tallWithMerge = card.panel->height();
    const int top = card.panel->y();

    QTest::mouseClick(card.part<QAbstractButton>("autorun"), Qt::LeftButton);
    // Hiding the row only takes effect on the panel's height once the layout events have run, so
    // measuring before this would give the old size.
    settle();
    EXPECT_FALSE(card.model.autoRun());
    // The choice is written as soon as the switch changes, not when the task is added, so it is
    // kept even if the card is cancelled.
    EXPECT_EQ(card.defaults.valueForKey(ClipCardModel::kAutoRunKey)->boolValue(), false);
    EXPECT_EQ(field->toPlainText(), "Trip plans") << "the interim title fills the field";
    EXPECT_EQ(field->placeholderText(), "Name this task");
    EXPECT_EQ(card.part<QLabel>("subtitle")->text(), "Files the screenshot and the link, nothing runs");
    EXPECT_EQ(card.part<QAbstractButton>("add")->text(), "Add task");
    EXPECT_FALSE(card.part<ClipSwitch>("switch")->on());
    EXPECT_EQ(card.part("merge"), nullptr) << "the merge row shows only while the switch is on";
    EXPECT_LT(card.panel->height(), tallWithMerge);
    EXPECT_EQ(card.panel->y(), top) << "the panel keeps its top edge";

    QTest::mouseClick(card.part<QAbstractButton>("autorun"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(card.model.autoRun());
    // The title was filled in by the card and not edited, so switching back removes it and the
    // field is empty as at the start.
    EXPECT_EQ(field->toPlainText(), "") << "the untouched interim title goes again";
    auto* lower = card.part("options-lower");
    ASSERT_NE(lower, nullptr);
    // Looked at right after settle(), while the fade is still running; a longer wait here could
    // let the opacity reach 1 and fail the check.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(lower->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->isEnabled() && fade->opacity() < 1.0) << "the merge row fades in";
    auto* merge = card.part<QCheckBox>("merge");
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(merge->isChecked());
    card.part<QAbstractButton>("cancel")->setFocus();  // the click gives the focus back to the field
    // A checkbox reacts to its box and label, not to its full width, so a click in the middle of a
    // wide one could miss. Six pixels from the left hits the box.
    QTest::mouseClick(merge, Qt::LeftButton, {}, QPoint(6, merge->height() / 2));
    EXPECT_FALSE(card.model.merge());
    EXPECT_TRUE(field->hasFocus());
}

TEST(ClipCardView, TheFieldGrowsToFourLinesAndTypingReachesTheModel) {
    Card card(capture());
    auto* field = card.field();
    // The height of one line serves as the unit for the checks below, so they do not depend on the
    // font.
    const int one = field->height();
    QTest::keyClicks(field, "Plan the coast day");
    EXPECT_EQ(card.model.field(), "Plan the coast day");
    EXPECT_EQ(field->height(), one);
    // Six breaks make seven lines, well past the limit, so the field has to stop growing while the
    // text keeps them all.
    for (int i = 0; i < 6; ++i) QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(card.model.field(), "Plan the coast day\n\n\n\n\n\n") << "Shift+Return breaks the line";
    EXPECT_GT(field->height(), 3 * one);
    EXPECT_LT(field->height(), 5 * one) << "at most four lines";
    EXPECT_EQ(card.adds, 0);
}

TEST(ClipCardView, ReturnAddsOnceAndEscapeCancels) {
    Card card(capture());
    QTest::keyClick(card.field(), Qt::Key_Return);
    QTest::keyClick(card.field(), Qt::Key_Return);
    // The first Return puts the model into its adding state, and that state turns the second one
    // away. It lasts until setAdding(false), which the test calls itself because its onAdd does
    // nothing but count.
    EXPECT_EQ(card.adds, 1) << "the second Return comes while adding";
    auto* add = card.part<QAbstractButton>("add");
    EXPECT_FALSE(add->isEnabled()) << "no clicks while adding";
    savePicture(*card.panel, "card-adding");
    card.model.setAdding(false);
    EXPECT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    // Counts on from the first add: once the adding state is cleared, the same card can add again.
    EXPECT_EQ(card.adds, 2);
    QTest::keyClick(card.field(), Qt::Key_Escape);
    EXPECT_EQ(card.cancels, 1);
    QTest::mouseClick(card.part<QAbstractButton>("cancel"), Qt::LeftButton);
    EXPECT_EQ(card.cancels, 2);
}

// The panel does the editing keys itself, on the field, and leaves every other key alone.
TEST(ClipPanel, TheEditingKeysActOnTheField) {
    Card card(capture());
    auto* field = card.field();
    field->setPlainText("coast road");
    // Hands the key straight to the panel, past Qt's own delivery. The result tells whether the
    // panel took the key, so a false means the field would still get it.
    auto key = [&](int k, Qt::KeyboardModifiers mods) {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        return card.panel->keyEquivalent(press);
    };
    // Emptied first, so text left over from earlier cannot make the copy check pass.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(key(Qt::Key_A, Qt::ControlModifier));
    ASSERT_TRUE(key(Qt::Key_C, Qt::ControlModifier));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "coast road");
    ASSERT_TRUE(key(Qt::Key_X, Qt::ControlModifier));
    EXPECT_EQ(field->toPlainText(), "");
    // Undo brings the cut text back and the redo that follows takes it away again, so the two
    // pastes start from an empty field and give the text exactly twice.
    ASSERT_TRUE(key(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(field->toPlainText(), "coast road");
    ASSERT_TRUE(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(field->toPlainText(), "");
    ASSERT_TRUE(key(Qt::Key_V, Qt::ControlModifier));
    ASSERT_TRUE(key(Qt::Key_V, Qt::ControlModifier | Qt::KeypadModifier)) << "the keypad flag is not a modifier";
    EXPECT_EQ(field->toPlainText(), "coast roadcoast road");
    EXPECT_EQ(card.model.field(), "coast roadcoast road");
    // Keys the panel must leave alone: an extra Alt or Shift, Ctrl+Y, no modifier, and Meta in
    // place of Control.
    for (const auto& [k, mods] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
             {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier}, {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier},
             {Qt::Key_Y, Qt::ControlModifier}, {Qt::Key_C, Qt::NoModifier}, {Qt::Key_C, Qt::MetaModifier}})
        EXPECT_FALSE(key(k, mods)) << k << " " << mods.toInt();
    // Sent the usual way, through the application, the key reaches the panel first.
    field->selectAll();
    // The clipboard still holds text from the cut above, so it is emptied to prove that this key
    // press does the copying.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "coast roadcoast road");
}

TEST(ClipPanel, IsAFramelessToolAboveOthersAndOnlyTheCardTakesTheFocus) {
    Card card(capture());
    ClipToastModel model(QStringLiteral("Quillmere could not capture that."));
    // Built but not shown: the window flags and attributes checked below are already set by the
    // constructor.
    ClipPanel toast(999, new ClipToastView(model), ClipPanel::Focus::never);
    for (ClipPanel* panel : {card.panel.get(), &toast}) {
        EXPECT_EQ(panel->windowType(), Qt::Tool);
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_FALSE(panel->translucent()) << "no compositor here: the glass is opaque";
    }
    EXPECT_FALSE(card.panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(toast.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(toast.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(ClipPanel, AGrowingCardKeepsItsTopEdgeAndCentre) {
    Card card(capture());
    ASSERT_TRUE(card.panel->anchorPoint());
    const QRect before = card.panel->geometry();
    const auto* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen->availableGeometry();
    // The top stands at 16% of the visible height unless the card would then come closer than 20
    // to the bottom. With 800 visible from 0, a card 400 high stands at min(128, 380) = 128, and
    // one 700 high at min(128, 80) = 80.
    EXPECT_EQ(before.y(),
        std::min<int>(std::lround(visible.top() + 0.16 * visible.height()),
            visible.top() + visible.height() - 20 - before.height()));
    EXPECT_EQ(before.center().x() - visible.center().x(), 0);
    for (int i = 0; i < 3; ++i) QTest::keyClick(card.field(), Qt::Key_Return, Qt::ShiftModifier);
    settle();
    const QRect after = card.panel->geometry();
    EXPECT_GT(after.height(), before.height());
    // An unchanged left edge and an unchanged width together mean that the centre has not moved.
    EXPECT_EQ(after.x(), before.x());
    EXPECT_EQ(after.width(), 600);
}

TEST(ClipToastView, ShowsAtMostTwoLines) {
    application();
    struct Case {
        const char* name;
        QString text;
        QStringList lines;  // a last line ending in "…" is compared up to it
    };
    // The 60 letters without a space cannot be broken at a word end, so wrapping has to cope with
    // one long word, and the text after it needs more than two lines.
    const QString longLine = QStringLiteral("The runtime said no to this clip because ") +
        QString(60, QLatin1Char('x')) +
        QStringLiteral(" and more words follow here to fill a third line of the toast for sure");
    const std::vector<Case> cases = {
        {"one line", QStringLiteral("Quillmere could not capture that."),
            {QStringLiteral("Quillmere could not capture that.")}},
        {"three lines", QStringLiteral("First line\nSecond line\nThird line"),
            {QStringLiteral("First line"), QStringLiteral("Second line\u2026")}},
        {"two lines", QStringLiteral("First line\nSecond line"),
            {QStringLiteral("First line"), QStringLiteral("Second line")}},
    };
    for (const Case& c : cases) {
        // Declared before the view that reads it, so the model is destroyed last.
        ClipToastModel model(c.text);
        ClipToastView view(model);
        EXPECT_EQ(view.shownLines(), c.lines) << c.name;
        // 520 is the widest a toast may get; longer text wraps or is cut instead.
        EXPECT_LE(view.sizeHint().width(), 520) << c.name;
    }
    ClipToastModel wrapped(longLine);
    ClipToastView view(wrapped);
    const QStringList lines = view.shownLines();
    ASSERT_EQ(lines.size(), 2);
    // The text is kept from its start and loses its end: the second line closes with the ellipsis
    // and the last words are gone.
    EXPECT_TRUE(lines[0].startsWith("The runtime said no"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\u2026"))) << lines[1].toStdString();
    EXPECT_FALSE(lines.join(' ').contains("for sure"));
    EXPECT_GT(view.sizeHint().width(), 400) << "wrapped at the 520 limit";
    // Changing the model has to update the lines and the size hint of the existing view, which is
    // what lets a second toast reuse the panel.
    wrapped.setText(QStringLiteral("Short"));
    EXPECT_EQ(view.shownLines(), QStringList{"Short"}) << "the view follows its model";
    EXPECT_LT(view.sizeHint().width(), 520);
}

// Scheme 1 is dark and 2 is light, whatever the palette says. 0, an unknown number such as 7 and
// no answer at all leave the decision to the palette.
TEST(ClipAppearance, ThePortalDecidesWhenItStatesAScheme) {
    application();
    const QPalette light = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    const QPalette dark = darkPalette();
    struct Case {
        std::optional<std::uint32_t> scheme;
        const QPalette* palette;
        bool isDark;
    };
    const std::vector<Case> cases = {
        {1, &light, true},
        {2, &dark, false},
        {0, &dark, true},
        {0, &light, false},
        {std::nullopt, &dark, true},
        {std::nullopt, &light, false},
        {7, &dark, true},
    };
    // The 99 only labels a missing scheme in the failure text and takes no part in the check.
    for (const Case& c : cases)
        EXPECT_EQ(ClipAppearance::isDark(c.scheme, *c.palette), c.isDark) << c.scheme.value_or(99);
}

// The glass and every colour follow the appearance, also for a card already open.
TEST(ClipCardView, SwitchingTheAppearanceRedrawsWithTheOtherColours) {
    Card card(capture());
    // Between the cancel and add buttons nothing but the glass is drawn.
    auto* cancel = card.part("cancel");
    // The button's centre is in its own coordinates, so it is mapped to the panel's, where the
    // grabbed picture is sampled.
    const int y = cancel->mapTo(card.panel.get(), cancel->rect().center()).y();
    // Grabs the panel anew on each call, so the colour is the current one; 300 is the middle of
    // the 600 wide card.
    auto glassAt = [&] { return card.panel->grab().toImage().pixelColor(300, y); };
    std::optional<QColor> lightGlass, darkGlass;
    {
        // Set explicitly, so the light sample does not depend on the palette an earlier test or
        // the desktop left behind. The dark block sits inside it and ends first, which restores
        // the palettes in the right order.
        Appearance light(false);
        settle();
        lightGlass = glassAt();
        {
            Appearance dark(true);
            settle();
            darkGlass = glassAt();
        }
    }
    // rgb() leaves the alpha out, so only the three colour channels are compared.
    EXPECT_EQ(lightGlass->rgb(), QColor(0xFFFFFF).rgb()) << "the light surface, opaque without a compositor";
    EXPECT_EQ(darkGlass->rgb(), QColor(0x16181F).rgb()) << "the dark surface";
}

TEST(ClipViews, EachStateIsGrabbedInLightAndDark) {
    for (const bool dark : {false, true}) {
        // Made before the widgets of its round, so they are built in that appearance, and
        // destroyed after them, so the palette is back before the next round.
        Appearance appearance(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QString();
        {
            Card card(capture());
            savePicture(*card.panel, "card" + suffix);
            QTest::mouseClick(card.part<QAbstractButton>("autorun"), Qt::LeftButton);
            settle();
            savePicture(*card.panel, "card-off" + suffix);
        }
        {
            // Everything optional is removed, which gives the smallest card: no picture, icon,
            // site or chips.
            ClipCapture bare = capture(QImage());
            bare.source.url.reset();
            bare.source.selection.reset();
            bare.pageTextChars = 0;
            bare.appIcon = QImage();
            Card card(bare);
            savePicture(*card.panel, "card-bare" + suffix);
        }
        for (const auto& [name, text] : {std::pair{"toast", "Quillmere could not capture that."},
                 std::pair{"toast-two-lines", "First line\nSecond line\nThird line"}}) {
            ClipToastModel model(QString::fromUtf8(text));
            ClipPanel toast(999, new ClipToastView(model), ClipPanel::Focus::never);
            toast.show();
            settle();
            // The panel must fit its content exactly; a leftover height would show as an empty
            // strip in the picture.
            EXPECT_EQ(toast.height(), toast.content()->height());
            savePicture(toast, QString::fromLatin1(name) + suffix);
        }
    }
}

// What the panels do for the controller: a second toast reuses the shown panel; a closed card
// keeps drawing while it fades, without its model.
TEST(ClipFloatingPanels, ASecondToastChangesTheShownOne) {
    // ClipFloatingPanels works with widgets, so the application has to exist first.
    application();
    ClipFloatingPanels panels;
    panels.showToast("Quillmere could not capture that.");
    ClipPanel* first = panels.toastPanel();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(panels.toastVisible());
    panels.showToast("Quillmere is not connected yet. Try again in a moment.");
    // The same pointer means that the window on view was reused, so two toasts cannot lie on top
    // of each other.
    EXPECT_EQ(panels.toastPanel(), first);
    auto* view = qobject_cast<ClipToastView*>(first->content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shownLines(), QStringList{"Quillmere is not connected yet. Try again in a moment."});
    settle();
    EXPECT_EQ(first->width(), view->sizeHint().width()) << "the panel follows its content";
    panels.hideToast();
    EXPECT_FALSE(panels.toastVisible());
    // A hidden toast is given up at once, so the caller cannot reach the old panel through this
    // any more.
    EXPECT_EQ(panels.toastPanel(), nullptr);
}

TEST(ClipFloatingPanels, ACardClosedWhileSendingOutlivesItsModelSafely) {
    application();
    // Held by a pointer so the test can destroy the panels while the card is still fading.
    auto panels = std::make_unique<ClipFloatingPanels>();
    core::MemoryDefaults defaults;
    // On the heap because it is deleted from inside its own callback; a model on the stack would
    // then be destroyed twice.
    auto* model = new ClipCardModel(capture(), defaults);
    // As the controller does: the add sends, closes the card and lets the model go.
    model->onAdd = [&](ClipCardModel& m) {
        // The card is closed first, which parts the view from the model while the model still
        // exists.
        panels->closeCard();
        // Not a plain delete: the model is still running this callback, and its onAdd would be
        // destroyed in the middle of the call. The deletion waits for settle().
        m.deleteLater();
    };
    panels->showCard(*model, true);
    // A QPointer turns null when its object is deleted, so the test can ask whether the window
    // still exists without touching freed memory.
    QPointer<ClipPanel> panel = panels->cardPanel();
    ASSERT_TRUE(panel);
    auto* field = shown<QPlainTextEdit>(*panel, QStringLiteral("field"));
    ASSERT_NE(field, nullptr);
    QPointer<ClipCardModel> watched(model);
    QTest::keyClick(field, Qt::Key_Return);
    // Carries out the model's delayed deletion. The panel must survive the same rounds, since its
    // fade takes longer.
    settle();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(panels->cardPanel(), nullptr);
    ASSERT_TRUE(panel) << "still fading out";
    // Keys, clicks, typing and a change of appearance reach the fading card and touch no model.
    QTest::keyClick(field, Qt::Key_Return);
    // The field still accepts text, so each letter would reach the model if the view were still
    // tied to it.
    QTest::keyClicks(field, "late");
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::mouseClick(shown<QAbstractButton>(*panel, QStringLiteral("autorun")), Qt::LeftButton);
    QTest::mouseClick(shown<QAbstractButton>(*panel, QStringLiteral("add")), Qt::LeftButton);
    {
        Appearance dark(true);
        settle();
        panel->grab();
    }
    // Destroyed in mid-fade: the fading window belongs to the panels, although cardPanel() no
    // longer returns it.
    panels.reset();
    settle();
    EXPECT_TRUE(panel.isNull()) << "the panels take their fading windows with them";
}

}  // namespace
}  // namespace quillmere::host
