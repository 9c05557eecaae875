/*
 * Checks the rules that turn composer input into attachments: when a paste is long enough to
 * become a file, what that file is called, and how attached things are folded into an outgoing
 * message. A pasted file's name is built from an instant in the local zone, then made unique
 * against the names already taken, and both forms must still be recognised as pasted names. The
 * naming tests therefore pin the process locale and time zone, while the others are plain tables
 * and comparisons.
 */
#include "core/chat/ComposerAttachments.h"
#include "core/documents/tests/LocalTimeZones.h"

#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using namespace ComposerAttachments;

TEST(ComposerAttachments, LongPastesBecomeFiles) {
    // The limit is inclusive: 8000 characters stay text and the 8001st makes a file.
    EXPECT_FALSE(pasteBecomesFile(std::string(8000, 'a')));
    EXPECT_TRUE(pasteBecomesFile(std::string(8001, 'a')));
    EXPECT_FALSE(pasteBecomesFile(""));
    // User-perceived characters: 8000 accented letters of two code points each stay text.
    std::string accented;
    // Each round adds three bytes and two code points but one character, so the text ends at 24000
    // bytes and still counts 8000.
    for (int i = 0; i < 8000; ++i) accented += "e\xCC\x81";
    EXPECT_FALSE(pasteBecomesFile(accented));
    EXPECT_TRUE(pasteBecomesFile(accented + "x"));
    // A CR LF pair is one character.
    std::string lines;
    // Counted by bytes or code points this would be 16000 and over the limit.
    for (int i = 0; i < 8000; ++i) lines += "\r\n";
    EXPECT_FALSE(pasteBecomesFile(lines));
    // Ill-formed bytes count one character each and never stop the count.
    EXPECT_TRUE(pasteBecomesFile(std::string(8001, '\xFF')));
    EXPECT_TRUE(pasteBecomesFile(std::string(5'000'000, 'a')));
}

// Pins the device's locale and zone for one test, whatever the process runs under.
class PastedNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The default locale is process-wide, so it is saved before it is replaced and TearDown
        // can put it back for later tests.
        savedLocale_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale_, status);
    }

    // As a member it is built before SetUp runs and destroyed after TearDown, so the zone holds
    // for the whole test body.
    testsupport::PinnedTZ zone_{std::string("America/New_York")};

private:
    icu::Locale savedLocale_;
};

TEST_F(PastedNames, AreDatedInTheDevicesZoneAndMadeUnique) {
    // 09:05 on 3 March 2026 in New York (EST, UTC-5) is 14:05 UTC.
    const auto at =
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 3) + std::chrono::hours(14) + std::chrono::minutes(5);
    const std::string name = pastedFileName(at);
    EXPECT_EQ(name, "pasted-2026-03-03-0905.txt");
    // The number goes before the extension and starts at 2, since the unnumbered name counts as
    // the first.
    const std::string unique = uniqueName(name, {name});
    EXPECT_EQ(unique, "pasted-2026-03-03-0905-2.txt");
    EXPECT_TRUE(isPastedFileName(name));
    EXPECT_TRUE(isPastedFileName(unique));
    // Summer time: 23:59 on 1 July 2026 in New York (EDT, UTC-4) is 03:59 UTC the next day.
    const auto summer =
        std::chrono::sys_days(std::chrono::year(2026) / 7 / 2) + std::chrono::hours(3) + std::chrono::minutes(59);
    // The local date falls a day before the UTC date, so a name built from UTC fields would fail
    // here.
    EXPECT_EQ(pastedFileName(summer), "pasted-2026-07-01-2359.txt");
}

// The name's date and time are the C library's local reading of the instant, whatever TZ holds: a zone
// name, a POSIX rule with or without daylight time, or nothing.
TEST_F(PastedNames, AreDatedAsTheCLibraryReadsTheLocalTimeUnderEveryTZ) {
    for (const auto& zone : testsupport::localTimeZones()) {
        // Rebuilt on each round, this pin takes over from the fixture's New York zone for the
        // instants checked below.
        testsupport::PinnedTZ pinned(zone);
        for (const std::int64_t ms : testsupport::localTimeInstants()) {
            const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
            EXPECT_EQ(pastedFileName(at), "pasted-" + testsupport::libcLocalText(ms, "%Y-%m-%d-%H%M") + ".txt")
                << testsupport::zoneName(zone) << " at " << ms;
        }
    }
}

TEST(ComposerAttachments, PastedNamePattern) {
    // The whole name must match and case counts. A numbered suffix needs digits after its hyphen,
    // and a trailing newline is refused, which a pattern ending in a plain "$" may let through.
    const std::pair<const char*, bool> cases[] = {
        {"pasted-2026-03-03-0905.txt", true},
        {"pasted-2026-03-03-0905-12.txt", true},
        {"Pasted-2026-03-03-0905.txt", false},
        {"pasted-2026-03-03.txt", false},
        {"pasted-2026-03-03-0905-.txt", false},
        {"pasted-2026-03-03-0905.TXT", false},
        {"xpasted-2026-03-03-0905.txt", false},
        {"pasted-2026-03-03-0905.txt.exe", false},
        {"pasted-2026-03-03-0905.txt\n", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(isPastedFileName(name), want) << name;
}

TEST(ComposerAttachments, UniqueNames) {
    const struct {
        const char* name;
        std::vector<std::string> taken;
        const char* want;
    } cases[] = {
        {"notes.txt", {}, "notes.txt"},
        {"notes.txt", {"notes.txt", "notes-2.txt"}, "notes-3.txt"},
        {"notes.txt", {"Notes.txt"}, "notes.txt"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar-2.gz"},
        {".env", {".env"}, ".env-2"},
        {"README", {"README", "README-2"}, "README-3"},
        {"trailing.", {"trailing."}, "trailing-2."},
        {"", {""}, "-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(uniqueName(c.name, c.taken), c.want) << c.name;
}

TEST(ComposerAttachments, AttachMessageListsFilesAndSendsImages) {
    const AttachedThing image{"p.png", "https://u/p", "image/png", AttachmentKind::image, "users/u/p.png"};
    const AttachedThing file{"a.pdf", "https://u/a", "application/pdf", AttachmentKind::file, "users/u/a.pdf"};
    // An attachment of unknown kind is treated as a file: it is listed by name and not sent as an
    // image.
    const AttachedThing odd{"b.bin", "https://u/b", "", AttachmentKind::unknown, "users/u/b.bin"};
    const MsgImage sent{"https://u/p", "image/png", "p.png"};

    EXPECT_EQ(attachMessage("look", {image}), (AttachMessage{"look", {sent}, {}}));
    EXPECT_EQ(attachMessage("", {file, odd}), (AttachMessage{"I attached:\n- a.pdf\n- b.bin", {}, {file, odd}}));
    EXPECT_EQ(attachMessage("see these", {file, image, odd}),
        (AttachMessage{"see these\n\nI attached:\n- a.pdf\n- b.bin", {sent}, {file, odd}}));

    const Attachment stored{"id1", "n.txt", "text/plain", 3, AttachmentKind::file, "users/u/n.txt", "https://u/n", 7};
    // The id, the size 3 and the final 7 have no place in the result; the other five values carry
    // over.
    EXPECT_EQ(AttachedThing::from(stored),
        (AttachedThing{"n.txt", "https://u/n", "text/plain", AttachmentKind::file, "users/u/n.txt"}));
}

}  // namespace
}  // namespace quillmere::core
