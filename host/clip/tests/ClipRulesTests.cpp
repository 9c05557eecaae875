/*
 * Pins down the rules that turn a capture into stored data: ids, interim titles, previews,
 * document paths and the source's JSON. Inputs go straight to makeClipId(), ClipCapturer's static
 * functions and ClipSource, and the results are compared with exact values, so a change of rule
 * shows up as a changed table row. Time and randomness are arguments of makeClipId(), which makes
 * exact ids possible. The tests share no state, and the preview tests write into temporary folders
 * that vanish with their QTemporaryDir.
 */
#include "core/documents/JSONValue.h"
#include "host/clip/ClipCapturer.h"
#include "host/clip/ClipId.h"
#include "host/clip/ClipSource.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

// The time digits come first and random letters fill the id up to 26. The two parts are mapped
// differently: time digit 30 becomes X, which stands at index 29 of the alphabet, while the random
// values 18 and 31 match their index.
TEST(ClipId, StartsWithTheTimeInBase32WithoutAmbiguousLetters) {
    // 1,700,000,000,000 in base 32 is 1HF7UAQ00; the U becomes X.
    const std::string id = makeClipId(1'700'000'000'000ULL, [] { return std::uint64_t{0}; });
    EXPECT_EQ(id, "1HF7XAQ0000000000000000000");
    // The top five bits choose the letter: 31 is Z, 18 is the 19th letter of the alphabet (J follows H).
    const std::string high = makeClipId(1'700'000'000'000ULL, [] { return ~std::uint64_t{0}; });
    EXPECT_EQ(high, "1HF7XAQ00ZZZZZZZZZZZZZZZZZ");
    // 18 shifted by 59 lands in the top five of 64 bits. Time 0 takes one character, since the
    // time is not padded, and leaves 25 for the random letters.
    const std::string mid = makeClipId(0, [] { return std::uint64_t{18} << 59; });
    EXPECT_EQ(mid, "0" + std::string(25, 'J'));
}

TEST(ClipId, EveryIdIs26CharactersOfTheAlphabet) {
    const std::string allowed = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    // A fixed seed, so a failing round can be repeated.
    std::mt19937_64 random(54);
    for (int round = 0; round < 500; ++round) {
        // Shifting by 0 to 63 bits spreads the times over all magnitudes, so the time part varies
        // from one digit to thirteen.
        const std::uint64_t ms = random() >> (random() % 64);
        const std::string id = makeClipId(ms, [&] { return random(); });
        ASSERT_EQ(id.size(), 26u) << ms;
        EXPECT_EQ(id.find_first_not_of(allowed), std::string::npos) << id;
    }
    const std::string now = makeClipId();
    EXPECT_EQ(now.size(), 26u);
    EXPECT_EQ(now.find_first_not_of(allowed), std::string::npos) << now;
}

// Builds text as a list of characters, so the expected cut is made without the code under test.
std::string joinCharacters(const std::vector<std::string>& characters, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < characters.size(); ++i) out += characters[i];
    return out;
}

TEST(ClipInterimTitle, Table) {
    std::vector<std::string> long300;
    // Three of the five pieces are one visible character made of two code points. 120 characters
    // are 24 rounds of the five, which is 192 code points or 504 bytes, so a cut that counts
    // either of those fails the long case.
    const std::vector<std::string> pieces = {
        "a", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "b", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "e\xCC\x81"};
    for (int i = 0; i < 300; ++i) long300.push_back(pieces[static_cast<std::size_t>(i) % pieces.size()]);

    struct Case {
        const char* name;
        std::optional<std::string> window;
        std::optional<std::string> page;
        std::string app;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"counter and trailing app", "(12) Project chat - Team - Slack", std::nullopt, "Slack", "Project chat - Team"},
        {"plain file name", "Budget.xlsx", std::nullopt, "Numbers", "Budget.xlsx"},
        {"no titles", std::nullopt, std::nullopt, "Terminal", "Terminal"},
        {"empty window title", "", std::nullopt, "Terminal", "Terminal"},
        {"blank window title", " \t\n ", std::nullopt, "Terminal", "Terminal"},
        {"mail subject", "Quarterly numbers - ann@example.com - Example Mail - Google Chrome - Ann Lee", std::nullopt,
            "Google Chrome", "Quarterly numbers"},
        {"page title first", "Window - Firefox", "Page title", "Firefox", "Page title"},
        {"blank page title falls back", "Window - Firefox", "  ", "Firefox", "Window"},
        {"other separators", "Roadmap \xE2\x80\x94 Notion | Work \xC2\xB7 Zoom", std::nullopt, "Editor", "Roadmap"},
        {"noise is the whole title", "Slack", std::nullopt, "Slack", "Slack"},
        {"counter alone", "(3) Inbox", std::nullopt, "Reader", "Inbox"},
        {"dash without spaces stays", "re-run - notes", std::nullopt, "Editor", "re-run - notes"},
        {"long with emoji", joinCharacters(long300, 300), std::nullopt, "Editor", joinCharacters(long300, 120)},
    };
    for (const Case& c : cases) {
        // The window title is passed first, yet a page title that is not blank wins over it; the
        // app name is the last resort.
        EXPECT_EQ(ClipCapturer::interimTitle(c.window, c.page, c.app), c.expected) << c.name;
    }
}

TEST(ClipTitleParts, SplitsOnSpacedSeparatorsOnly) {
    EXPECT_EQ(ClipCapturer::titleParts("a - b \xE2\x80\x93 c |d"), (std::vector<std::string>{"a", "b", "c |d"}));
    // The leading separator and the doubled one leave empty parts, which are dropped instead of
    // returned.
    EXPECT_EQ(ClipCapturer::titleParts(" - x -  - y"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ClipCapturer::titleParts("line\none - two"), (std::vector<std::string>{"line\none", "two"}));
}

struct PreviewSize {
    int width;
    int height;
    int expectedWidth;
    int expectedHeight;
};

TEST(ClipPreview, ShrinksToTheLongestSideWithoutAlpha) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 5120×2880 shrinks by 2200/5120, and 2880 becomes 1237.5, cut down to 1237. Pictures at or
    // below 2200 keep their size and are not enlarged.
    const std::vector<PreviewSize> sizes = {
        {5120, 2880, 2200, 1237}, {1000, 600, 1000, 600}, {2880, 5120, 1237, 2200}, {2200, 10, 2200, 10}};
    for (const PreviewSize& s : sizes) {
        QImage image(s.width, s.height, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 40, 90));
        // The folder "one" does not exist in the first round, so writePreview() has to create it;
        // later rounds replace the file already there.
        const auto path = std::filesystem::path(dir.path().toStdString()) / "one" / "preview.jpg";
        ASSERT_TRUE(ClipCapturer::writePreview(image, path)) << s.width;
        QImageReader reader(QString::fromStdString(path.string()));
        EXPECT_EQ(reader.format(), "jpeg");
        const QImage read = reader.read();
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(read.width(), s.expectedWidth);
        EXPECT_EQ(read.height(), s.expectedHeight);
        EXPECT_FALSE(read.hasAlphaChannel());
    }
}

TEST(ClipPreview, FailsWithoutAnImageOrAPlaceToWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    EXPECT_FALSE(ClipCapturer::writePreview(QImage(), root / "preview.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root / "preview.jpg"));
    // The temporary stream closes at the end of the statement and leaves a plain file, so no
    // folder can be made at that path.
    std::ofstream(root / "file") << "x";
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    EXPECT_FALSE(ClipCapturer::writePreview(image, root / "file" / "preview.jpg"));
}

TEST(ClipDocumentPath, Table) {
    // Absolute paths pass unchanged and file URLs are percent-decoded. Relative names, web
    // addresses and empty text give no path.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/home/ann/Budget.xlsx", "/home/ann/Budget.xlsx"},
        {"file:///home/ann/My%20Notes.txt", "/home/ann/My Notes.txt"},
        {"https://example.com/doc", std::nullopt},
        {"Budget.xlsx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ClipCapturer::documentPath(text), expected) << text;
}

TEST(ClipSourceMap, KeysFollowPresence) {
    const ClipSource bare{.app = "an app", .kind = "region"};
    EXPECT_EQ(core::writeWireJSON(bare.dictionary()), R"({"app":"an app","kind":"region"})");

    // An empty document still gets its key, but an empty selection is left out just like an absent
    // one.
    const ClipSource emptyParts{.app = "Files", .selection = "", .document = "", .kind = "window"};
    EXPECT_EQ(core::writeWireJSON(emptyParts.dictionary()), R"({"app":"Files","document":"","kind":"window"})");

    const ClipSource full{.app = "Firefox",
        .bundleId = "firefox",
        .windowTitle = "W",
        .url = "https://a.b/",
        .pageTitle = "P",
        .selection = "S",
        .document = "/d",
        .kind = "window"};
    EXPECT_EQ(core::writeWireJSON(full.dictionary()),
        R"({"app":"Firefox","bundle_id":"firefox","document":"/d","kind":"window","page_title":"P",)"
        R"("selection":"S","url":"https://a.b/","window_title":"W"})");
}

}  // namespace
}  // namespace quillmere::host
