// The pairing, unpaired and misplaced screens and the QR view, offscreen: found by their object
// names, read as plain text, grabbed to PNG (kept in the build folder for a look) and the QR code
// read back with zbarimg.

#include "host/shell/tests/PairingFixture.h"

#include "host/pairing/PairScreen.h"
#include "host/pairing/QRCode.h"
#include "host/pairing/MisplacedScreen.h"
#include "host/pairing/UnpairedScreen.h"
#include "host/settings/HostNavigation.h"
#include "host/settings/SetupRoot.h"
#include "host/views/Views.h"
#include "platform/process/OneShotRun.h"
#include "testing/support/ShownChildren.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>

#include <algorithm>

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

// The macro has to expand to a string literal: it is joined to the path by adjacent-literal
// concatenation, and QStringLiteral takes nothing but a literal.
const QString shots = QStringLiteral(QUILLMERE_BINARY_DIR "/host/pairing/screens");

// Helpers for driving a real widget from the model. A test builds a screen on the shared model,
// shows it, changes the model, calls settle() and then looks up children by object name.
// Googletest makes a new fixture for each test, so `opened` starts empty every time.
class ScreenTest : public PairingTest {
protected:
    void SetUp() override {
        PairingTest::SetUp();
        // Creates the parent folders too and succeeds when the folder is already there. Saving a
        // pixmap does not create folders, so without this the expectation in save() would fail on
        // a fresh build.
        QDir().mkpath(shots);
        makeModel();
    }
    // Searches all descendants and gives null unless both the name and the type T match. Tests
    // dereference the result directly, so an object name changed in a screen has to be changed
    // here as well.
    template <class T = QWidget> T* child(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    void show(QWidget& w) {
        w.resize(780, 560);
        w.show();
        // Qt reports a focus widget only while one of its windows is active. The tests that walk
        // by Tab or call setFocus() depend on this.
        QApplication::setActiveWindow(&w);
        settle();
    }
    void save(QWidget& w, const char* name) { EXPECT_TRUE(w.grab().save(shots + "/" + name + ".png")); }
    // What zbarimg reads from a grab of the widget; nothing when zbarimg is missing.
    std::optional<std::string> decode(QWidget& w, const char* name) {
        const QString path = shots + "/" + name + ".png";
        EXPECT_TRUE(w.grab().save(path));
        const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
        // A missing tool is kept apart from a failed reading: the first gives nullopt and lets the
        // caller skip, the second gives a text that does not match and fails the test.
        if (zbarimg.isEmpty()) return std::nullopt;
        platform::OneShotSpec spec;
        spec.program = zbarimg.toStdString();
        // --raw leaves out the symbology prefix and -q the summary, so the output is the bare text
        // of the code and a newline.
        spec.arguments = {"--raw", "-q", path.toStdString()};
        return platform::SystemOneShotRunner().run(spec).out;
    }
    // Only the URL varies between offers; the code and the four words stay the same. A test that
    // checks that words are replaced has to set its own.
    PairingOffer offer(std::string url) {
        return PairingOffer{"QM-4711", std::move(url), {"amber", "birch", "cedar", "delta"}, clock.now() + 600s};
    }
    std::vector<QUrl> opened;
};

TEST_F(ScreenTest, WithoutAnOfferOnlyTheStepsAndTheProgressShow) {
    // The callback stands in for the desktop's link opener. Its result tells the screen whether
    // the link was opened, and returning true keeps the "nothing opens web links" sentence away.
    PairScreen screen(*model, nullptr, [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    show(screen);
    EXPECT_EQ(child<QLabel>(screen, "pair-title")->text(), "Pair this computer");
    QStringList texts;
    // The labels come in the order of the object tree, so this comparison pins the order of the
    // steps as well as their wording.
    for (auto* label : child(screen, "pair-steps")->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts,
        (QStringList{"1",
            "Point your iPhone's camera at the code, or open the link on any device signed in to Quillmere.", "2",
            "Check the four words there match the ones here.", "3", "Press Pair. This window moves on by itself."}));
    EXPECT_EQ(child<QLabel>(screen, "pair-new-account")->text(), "New to Quillmere? Create your account");
    // A QLabel's default format guesses whether its text is markup. Plain text makes sure that a
    // link or an error message is shown as written, never rendered as HTML.
    for (auto* label : screen.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(child(screen, "pair-progress")->isVisible());
    EXPECT_FALSE(child(screen, "pair-qr")->isVisible());
    EXPECT_FALSE(child(screen, "pair-link")->isVisible());
    EXPECT_FALSE(child(screen, "fingerprint-words")->isVisible());
    EXPECT_FALSE(child(screen, "pair-error")->isVisible());
    save(screen, "pairing-no-offer");

    QTest::mouseClick(child(screen, "pair-new-account"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QUrl>{config.webBase}));
}

TEST_F(ScreenTest, AnOfferShowsItsCodeLinkAndWordsWithTheErrorBesideThem) {
    PairScreen screen(*model, nullptr, [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    show(screen);
    const std::string url = "https://quillmere.app/pair#QM-4711-https://x";
    model->setOffer(offer(url));
    model->setPairingError(std::string("Can't reach Quillmere. Retrying…"));
    settle();

    EXPECT_FALSE(child(screen, "pair-progress")->isVisible());
    ASSERT_TRUE(child(screen, "pair-qr")->isVisible());
    EXPECT_EQ(child<QLabel>(screen, "pair-link")->text(), "quillmere.app/pair#QM-4711-x");
    EXPECT_EQ(child(screen, "fingerprint-words")->accessibleName(), "Check words: amber, birch, cedar, delta");
    QStringList words;
    for (auto* label : child(screen, "fingerprint-words")->findChildren<QLabel*>()) words << label->text();
    EXPECT_EQ(words, (QStringList{"amber", "birch", "cedar", "delta"}));
    EXPECT_TRUE(child(screen, "pair-error")->isVisible());
    // The message is the last label in the error row, hence back().
    EXPECT_EQ(child(screen, "pair-error")->findChildren<QLabel*>().back()->text(), "Can't reach Quillmere. Retrying…");
    EXPECT_EQ(child(screen, "pair-qr")->accessibleName(), QString::fromStdString("QR code for " + url));
    save(screen, "pairing-offer-and-error");

    // Grabs the panel around the code rather than the QR view alone, so the code is read as it
    // sits in its surroundings on the screen.
    const auto read = decode(*child(screen, "pair-code-panel"), "pairing-code");
    // Skipping returns from the test, so what follows runs only where zbarimg is installed.
    if (!read) GTEST_SKIP() << "zbarimg is not installed";
    EXPECT_EQ(*read, url + "\n");

    QTest::mouseClick(child(screen, "pair-link"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QString::fromStdString(url))}));

    // A new code replaces the words; the error goes when the model clears it.
    auto next = offer("https://quillmere.app/pair#QM-4712");
    // offer() would give the same four words again, and the check below could not tell new words
    // from stale ones.
    next.words = {"echo", "fable", "gauge", "habit"};
    model->setOffer(next);
    model->setPairingError(std::nullopt);
    settle();
    EXPECT_EQ(child(screen, "fingerprint-words")->accessibleName(), "Check words: echo, fable, gauge, habit");
    EXPECT_FALSE(child(screen, "pair-error")->isVisible());
}

TEST_F(ScreenTest, ALinkThatIsNotHttpsIsPlainTextAndNoCode) {
    PairScreen screen(*model, nullptr, [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    show(screen);
    // One case for each way to be refused: plain http, a script, a local file, https with a user
    // name and password in it, and text with no scheme at all.
    for (const char* url : {"http://quillmere.app/pair", "javascript:alert(1)", "file:///etc/passwd",
             "https://user:pw@quillmere.app/pair", "not a link"}) {
        SCOPED_TRACE(url);
        model->setOffer(offer(url));
        settle();
        EXPECT_TRUE(child(screen, "pair-link")->isVisible());
        EXPECT_EQ(child<QLabel>(screen, "pair-link")->text(), QString::fromLatin1(url).remove("https://"));
        EXPECT_FALSE(child(screen, "pair-qr")->isVisible());
        QTest::mouseClick(child(screen, "pair-link"), Qt::LeftButton);
    }
    // Checked once after the loop: a click that opened any of the five would have left its URL
    // here.
    EXPECT_TRUE(opened.empty());
}

TEST_F(ScreenTest, TheConfiguredLoopbackOriginOpensInTests) {
    // A copy, so that `config` keeps its own origin for the last two checks.
    HostConfig c = config;
    c.webBase = QUrl("http://127.0.0.1:8123");
    EXPECT_TRUE(PairScreen::opensLink("http://127.0.0.1:8123/pair#x", c));
    // The port counts as part of the origin: 8124 is refused though scheme and host match the
    // configured 8123.
    EXPECT_FALSE(PairScreen::opensLink("http://127.0.0.1:8124/pair#x", c));
    EXPECT_FALSE(PairScreen::opensLink("http://quillmere.app/pair", c));
    EXPECT_TRUE(PairScreen::opensLink("https://quillmere.app/pair", config));
    EXPECT_FALSE(PairScreen::opensLink("http://quillmere.app/pair", config));
}

TEST_F(ScreenTest, TheQRViewIsLabelledAndDrawsNothingWithoutACode) {
    // With no label given, the accessible name is made from the encoded text; the labelled code
    // below uses its label instead.
    QRCode plain(QStringLiteral("hello"), std::nullopt);
    EXPECT_EQ(plain.accessibleName(), "QR code for hello");
    EXPECT_FALSE(plain.image().isNull());
    // The width must be a whole number of modules, since a remainder would mean squares of uneven
    // size or a cut edge.
    EXPECT_EQ(plain.image().width() % QRCode::modulePixels, 0);
    QRCode labelled(QStringLiteral("hello"), QStringLiteral("Recovery link"));
    EXPECT_EQ(labelled.accessibleName(), "Recovery link");
    EXPECT_TRUE(QRCode::imageFor(QString()).isNull());
    // The largest QR code holds 2953 bytes, so 8000 characters cannot be encoded. The result is a
    // null image, as for the empty text above.
    EXPECT_TRUE(QRCode::imageFor(QString(8000, QLatin1Char('x'))).isNull());
}

TEST_F(ScreenTest, TheUnpairedScreenPairsAgainOnReturnAndQuitsOnQuit) {
    int quits = 0;
    // Sets up the state that Pair again has to undo: the unpaired screen, the first-run flag and
    // an offer left from before. Each is checked after the key press.
    model->setScreen(Screen::unpaired);
    model->setFirstRunSetup(true);
    model->setOffer(offer("https://quillmere.app/pair#old"));
    UnpairedScreen screen(*model, nullptr, [&] { ++quits; });
    show(screen);
    QStringList texts;
    for (auto* label : screen.findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    EXPECT_EQ(texts,
        (QStringList{"This computer was unpaired from your account",
            "Its keys and working files have been removed from this computer."}));
    EXPECT_EQ(child<QPushButton>(screen, "unpaired-quit")->text(), "Quit");
    EXPECT_EQ(child<QPushButton>(screen, "unpaired-pair-again")->text(), "Pair again");
    save(screen, "unpaired");

    // Sent to the screen itself and not to a button, so this tests what Return does by default.
    // With two buttons present it must pair again and leave `quits` at 0.
    QTest::keyClick(&screen, Qt::Key_Return);
    EXPECT_EQ(model->screen(), Screen::pairing);
    EXPECT_FALSE(model->firstRunSetup());
    EXPECT_FALSE(model->offer());
    EXPECT_TRUE(model->pairing().pairingRuns());
    EXPECT_EQ(quits, 0);
    QTest::mouseClick(child(screen, "unpaired-quit"), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
}

TEST_F(ScreenTest, TheMisplacedScreenQuitsOnReturn) {
    int quits = 0;
    // This screen takes no model, only the quit callback, and here Return does quit.
    MisplacedScreen screen(nullptr, [&] { ++quits; });
    show(screen);
    QStringList texts;
    for (auto* label : screen.findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    EXPECT_EQ(texts,
        (QStringList{"Move Quillmere to an install folder",
            "Quillmere runs your tasks only from an install folder. Drag it there, then open it again."}));
    save(screen, "misplaced");
    QTest::keyClick(&screen, Qt::Key_Return);
    EXPECT_EQ(quits, 1);
}

// The pairing screen in the window's one size (780 x 560, its default and its minimum): no text cut,
// before and after the code comes, with no error line, the network's (which every offline first run
// shows) and the keyring's with its Try Again button.
TEST_F(ScreenTest, NoTextOfThePairingScreenIsCutWithOrWithoutTheErrorLine) {
    HostNavigation nav;
    // The root is given `nav` and the model; `nav` is declared first so that it is destroyed after
    // the root.
    SetupRoot root(*model, nav, [] {});
    model->setScreen(Screen::pairing);
    show(root);
    // The keyring text must stay last: the loop expects the Try Again button exactly when the
    // error equals errors.back().
    const std::vector<std::optional<std::string>> errors = {
        std::nullopt, "Can't reach Quillmere. Retrying…", std::string(PairingService::keyringText)};
    // False has to come first. The loop sets an offer but never clears one, so after the first
    // round with an offer all later rounds have it too.
    for (const bool withOffer : {false, true}) {
        for (const auto& error : errors) {
            const std::string label = std::string(withOffer ? "offer" : "no offer") + ", " + error.value_or("no error");
            if (withOffer) model->setOffer(offer("https://quillmere.app/pair#QM-4711"));
            model->setPairingError(error);
            settle();
            auto* screen = child(root, "pairingScreen");
            ASSERT_TRUE(screen && screen->isVisible()) << label;
            EXPECT_EQ(child(root, "pair-error")->isVisible(), error.has_value()) << label;
            EXPECT_EQ(child(root, "pair-try-again")->isVisible(), error == errors.back()) << label;
            // Compared with an empty list instead of asking for empty(), so that a failure prints
            // the texts that were cut.
            EXPECT_EQ(quillmere::testing::clippedTexts(root), std::vector<std::string>()) << label;
            // Six rounds write two files, each overwriting the last. What remains is the offer
            // without an error and the offer with the keyring error.
            save(root, error ? "pairing-fits-with-error" : "pairing-fits");
        }
    }
}

// The problem line's orange reads as text (4.5:1 or more against the window) in both appearances,
// and the busy bar stops while a keyring problem waits on the user.
TEST_F(ScreenTest, TheProblemLineReadsOnTheWindowAndAKeyringProblemStopsTheBusyBar) {
    const QPalette original = qApp->palette();
    QPalette light = qApp->style()->standardPalette();
    // A grey window is harder for a dark ink than a white one. By the usual WCAG formula, an ink
    // that just reaches 4.5 on white gets only about 3.9 on this grey.
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    // The two colours given to QPalette are button and window, in that order, so "white" has a
    // white ground and Qt derives the text colour from it.
    const std::vector<std::pair<const char*, QPalette>> appearances = {
        {"light", light}, {"white", QPalette(Qt::black, Qt::white)}, {"dark", Views::demoDarkPalette()}};
    for (const auto& [name, palette] : appearances) {
        SCOPED_TRACE(name);
        qApp->setPalette(palette);
        // Built anew in each round, after the palette is set, so that its colours are chosen under
        // the appearance being tested.
        PairScreen screen(*model, nullptr);
        show(screen);
        model->setPairingError(std::string(PairingService::keyringText));
        settle();
        auto* text = child<QLabel>(screen, "pair-error-text");
        ASSERT_TRUE(text && text->isVisible());
        // This is the ink the palette promises. The pixels are measured separately below, because
        // painting can differ from the palette.
        const QColor ink = text->palette().color(QPalette::WindowText);
        const QColor ground = screen.palette().color(QPalette::Window);
        EXPECT_GE(Views::contrastRatio(ink, ground), 4.5) << ink.name().toStdString() << " on "
                                                           << ground.name().toStdString();
        // What shows on the screen: the text's darkest (or brightest) pixels against the ground.
        const QImage picture = text->grab().toImage();
        // 1 is the lowest contrast there is, that of a colour with itself. Smoothed edges blend
        // ink and ground, so most pixels fall short and only the best one counts.
        double best = 1;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                best = std::max(best, Views::contrastRatio(picture.pixelColor(x, y), ground));
        EXPECT_GE(best, 4.5);
        // No offer is set in this test, so the bar would be showing if the keyring problem did not
        // hide it.
        EXPECT_FALSE(child(screen, "pair-progress")->isVisible()) << "the bar spins while nothing is on its way";

        model->setPairingError(std::string("Can't reach Quillmere. Retrying…"));
        settle();
        EXPECT_TRUE(child(screen, "pair-progress")->isVisible()) << "a network problem is retried: the bar goes on";
        // The model outlives the screen, so the error is cleared before the next appearance
        // starts.
        model->setPairingError(std::nullopt);
        settle();
    }
    // The palette belongs to the whole application and would otherwise carry over into the tests
    // that run after this one.
    qApp->setPalette(original);
}

// Both links are reached by Tab and opened by Return; where nothing opens them, the screen says so.
TEST_F(ScreenTest, TheLinksAreReachedByTabAndSayWhenNothingOpensThem) {
    // The callback captures this by reference, so the test can switch the opener off and on while
    // the same screen stays up.
    bool opener = true;
    PairScreen screen(*model, nullptr, [&](const QUrl& u) {
        opened.push_back(u);
        return opener;
    });
    show(screen);
    model->setOffer(offer("https://quillmere.app/pair#QM-4711"));
    settle();
    std::vector<QString> reached;
    for (int i = 0; i < 6; ++i) {
        // Keys go to the widget that has the focus, as they would from a keyboard, and to the
        // screen while nothing has it yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &screen, Qt::Key_Tab);
        // A widget without an object name is not recorded but still uses up one of the six
        // presses. A widget may be recorded twice; only its presence is checked, not the order.
        if (auto* w = QApplication::focusWidget(); w && !w->objectName().isEmpty()) reached.push_back(w->objectName());
    }
    EXPECT_NE(std::ranges::find(reached, "pair-new-account"), reached.end());
    EXPECT_NE(std::ranges::find(reached, "pair-link"), reached.end());
    for (const char* name : {"pair-new-account", "pair-link"}) {
        auto* link = child<QLabel>(screen, name);
        EXPECT_EQ(link->accessibleName(), link->text()) << name;
    }

    child(screen, "pair-link")->setFocus();
    QTest::keyClick(child(screen, "pair-link"), Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://quillmere.app/pair#QM-4711")}));
    EXPECT_FALSE(child(screen, "pair-no-opener")->isVisible());

    opener = false;
    child(screen, "pair-new-account")->setFocus();
    // Space this time, after Return on the other link: both keys have to open a link.
    QTest::keyClick(child(screen, "pair-new-account"), Qt::Key_Space);
    settle();
    auto* said = child<QLabel>(screen, "pair-no-opener");
    ASSERT_TRUE(said->isVisible());
    EXPECT_EQ(said->text(), "Nothing on this computer opens web links. Go to " +
            config.webBase.toString().remove("https://") + " in a browser.");
    // The sentence takes up room that was free before, so the layout is checked for cut text
    // again.
    EXPECT_EQ(quillmere::testing::clippedTexts(screen), std::vector<std::string>());
    // A link that opens again takes the sentence away.
    opener = true;
    QTest::keyClick(child(screen, "pair-new-account"), Qt::Key_Return);
    settle();
    EXPECT_FALSE(said->isVisible());
}

// The desktop's own opener: this test platform has none, so the screen says where to go.
TEST_F(ScreenTest, WithoutAnOpenerOnThisDesktopTheAccountLinkSaysWhereToGo) {
    // No callback is passed, so the screen falls back on its default way of opening links.
    PairScreen screen(*model);
    show(screen);
    QTest::mouseClick(child(screen, "pair-new-account"), Qt::LeftButton);
    settle();
    auto* said = child<QLabel>(screen, "pair-no-opener");
    ASSERT_TRUE(said && said->isVisible());
    // Only the start is compared here; the test above checks the whole sentence with the address.
    EXPECT_TRUE(said->text().startsWith("Nothing on this computer opens web links. Go to "));
}

TEST_F(ScreenTest, TheSetupWindowShowsTheScreenOfTheModel) {
    HostNavigation nav;
    SetupRoot root(*model, nav, [] {});
    // Shown once, before the loop: the same window has to follow the model as its screen changes.
    show(root);
    const std::vector<std::pair<Screen, const char*>> cases = {{Screen::pairing, "pairingScreen"},
        {Screen::unpaired, "unpairedScreen"}, {Screen::misplaced, "misplacedScreen"}};
    for (const auto& [screen, name] : cases) {
        model->setScreen(screen);
        settle();
        // Looked up again in each round, after settle(), so it does not matter whether a screen
        // exists before the model asks for it.
        auto* shown = root.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(shown) << name;
        EXPECT_TRUE(shown->isVisible()) << name;
    }
}

}  // namespace
}  // namespace quillmere::host::testing
