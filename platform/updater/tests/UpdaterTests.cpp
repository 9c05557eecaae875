/*
 * Checks the updater from the comparing of two version texts up to a process killed in the middle
 * of replacing files. The feed and signature tests call pure functions; the installer tests run on
 * a small prefix in a temporary folder and compare its whole tree before and after. The driver
 * tests reuse that prefix and key, serve feed and archive from a loopback server, and read the
 * outcome from the list of calls a recording delegate keeps. There the order is fixed: start the
 * driver, run a check, then call the install action the delegate was handed. Tests with several
 * cases restore the old tree between them.
 */
#include "platform/updater/Appcast.h"
#include "platform/updater/FeedUpdateDriver.h"
#include "platform/updater/UpdateError.h"
#include "platform/updater/UpdateInstaller.h"
#include "platform/updater/UpdateSignature.h"
#include "platform/updater/tests/UpdateFixture.h"
#include "testing/cloud/LoopbackPages.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

using namespace updatefixture;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Runs a call that must fail and hands back its code. An exception of another type passes through
// to the test framework. The value returned after the failure is a filler: the test has failed by
// then, and no case here expects busy.
UpdateError::Code codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UpdateError& e) {
        return e.code;
    }
    ADD_FAILURE() << "no UpdateError";
    return UpdateError::Code::busy;
}

// Expected signs from the order's rules: numbers as numbers, a missing part as 0, a pre-release
// below its release, pre-release identifiers as in semantic versioning, build metadata ignored.
TEST(Appcast, ComparesVersionsInOneOrder) {
    struct Case {
        std::string a, b;
        std::optional<int> sign;  // nothing: one of the two is not a version
    };
    // Dots split a pre-release into identifiers, and that decides some rows. In "rc.2" against
    // "rc.10" the second identifiers are the numbers 2 and 10, so the first version is lower. In
    // "b2" against "b1" there is one identifier with a letter in it, compared as text. "007"
    // equals "7" because both are numbers.
    for (const auto& c : std::vector<Case>{{"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"1.2.1", "1.2", 1},
             {"2", "10", -1}, {"1.0-b2", "1.0-b1", 1}, {"0.9.9", "1.0.0", -1}, {"", "0", 0},
             {"1.9.0-rc1", "1.9.0", -1}, {"1.9.0-rc.2", "1.9.0-rc.10", -1}, {"1.0-alpha", "1.0-alpha.1", -1},
             {"1.0-alpha.1", "1.0-alpha.beta", -1}, {"1.0-beta", "1.0-alpha.9", 1}, {"1.0-9", "1.0-a", -1},
             {"1.0-007", "1.0-7", 0}, {"1.4.2+77", "1.4.2", 0}, {"1.4.2+77", "1.4.3-rc", -1}, {"1..2", "1.2", 0},
             {"99999999999999999999", "1", std::nullopt},  // a release number beyond 64 bits
             {"1a", "2", std::nullopt}, {"1.0b2", "1.0", std::nullopt}, {"1.x", "1", std::nullopt},
             {"1. 2", "1.2", std::nullopt}, {"1.0-", "1.0", std::nullopt}, {"1.0-rc..1", "1.0", std::nullopt},
             {"1.0+", "1.0", std::nullopt}, {"-", "0", std::nullopt}, {"-rc1", "0", std::nullopt},
             {"+7", "7", std::nullopt}, {"v1.2", "1.2", std::nullopt},
             {std::string(300, '1'), "1", std::nullopt}}) {
        // Each pair is asked both ways round, so an answer that depends on which side a text
        // stands on shows up, also for texts that are no versions.
        const auto r = Appcast::compareVersions(c.a, c.b);
        const auto back = Appcast::compareVersions(c.b, c.a);
        if (!c.sign) {
            EXPECT_EQ(r, std::nullopt) << c.a << " vs " << c.b;
            EXPECT_EQ(back, std::nullopt) << c.b << " vs " << c.a;
            continue;
        }
        ASSERT_TRUE(r && back) << c.a << " vs " << c.b;
        // Just the sign of the answer counts, so it is reduced to -1, 0 or 1 before comparing. The
        // other way round must give the negated sign, and 0 stays 0.
        EXPECT_EQ((*r > 0) - (*r < 0), *c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ((*back > 0) - (*back < 0), -*c.sign) << c.b << " vs " << c.a;
    }
}

// A version made of chosen parts, written in one of the equivalent ways the order must treat
// alike (trailing zero parts, doubled dots, build metadata, leading zeros).
struct MadeVersion {
    std::vector<int> release;  // no trailing zeros: the value the text stands for
    std::vector<std::string> pre;
    std::string text;
};

// Up to three release parts are drawn, from 0 to 2 or from 10 to 12, so that order as text and
// order as number disagree often: "10" sorts before "2" as text. The draws come from the caller's
// generator, so one more or one fewer draw here changes the versions made after it.
MadeVersion makeVersion(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    MadeVersion v;
    for (int i = 0, n = pick(4); i < n; ++i) v.release.push_back(pick(3) == 0 ? 10 + pick(3) : pick(3));
    // About a third of the versions get a pre-release, of one to three identifiers.
    for (int i = 0, n = pick(3) == 0 ? 1 + pick(3) : 0; i < n; ++i) {
        // The words cover the kinds the order tells apart: plain words, one that begins with
        // another ("rc" and "rc1"), one with a hyphen inside, and numbers whose text order is
        // wrong ("10" and "2").
        static const std::vector<std::string> words = {"alpha", "beta", "rc", "rc1", "x-y", "0", "2", "10"};
        v.pre.push_back(words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))]);
    }
    // The separators and zeros change the text but not the value. Parts 1 and 10 can come out as
    // "1.10", "1..10" or "01.010", and `release` holds 1 and 10 for all of them.
    for (std::size_t i = 0; i < v.release.size(); ++i)
        v.text += (i ? (pick(8) == 0 ? ".." : ".") : "") + std::string(pick(6) == 0 ? "0" : "") +
            std::to_string(v.release[i]);
    for (int i = 0, zeros = pick(3); i < zeros; ++i) v.text += v.text.empty() ? "0" : ".0";
    while (!v.release.empty() && v.release.back() == 0) v.release.pop_back();
    const bool build = pick(4) == 0;
    // A text that starts with "-" or "+" is not a version, as the table above has it, so a zero
    // goes in front. Without a suffix the empty text stays empty, because it is itself a version
    // equal to 0.
    if (v.text.empty() && (build || !v.pre.empty())) v.text = "0";
    for (std::size_t i = 0; i < v.pre.size(); ++i) v.text += (i ? "." : "-") + v.pre[i];
    if (build) v.text += "+build." + std::to_string(pick(100));
    return v;
}

// The order written out from its rules over the parts, independently of the parser.
int expectedOrder(const MadeVersion& a, const MadeVersion& b) {
    // The loop runs over the longer release and reads 0 past the end of the shorter, so 1.2
    // against 1.2.1 is decided at the third part, 0 against 1.
    for (std::size_t i = 0; i < std::max(a.release.size(), b.release.size()); ++i) {
        const int x = i < a.release.size() ? a.release[i] : 0, y = i < b.release.size() ? b.release[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal releases, the side without a pre-release is the release itself and ranks higher.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        // An identifier made of digits is a number and ranks below one that holds anything else.
        // Two equal numbers fall through to the next identifier. For "rc.2" against "rc.10" the
        // words tie, then 2 is below 10 and the answer is -1.
        const bool nx = std::all_of(x.begin(), x.end(), ::isdigit), ny = std::all_of(y.begin(), y.end(), ::isdigit);
        if (nx && ny && std::stoi(x) != std::stoi(y)) return std::stoi(x) < std::stoi(y) ? -1 : 1;
        if (nx != ny) return nx ? -1 : 1;
        if (!nx && x != y) return x < y ? -1 : 1;
    }
    // When the shared identifiers are all equal, the longer list ranks higher: "alpha" is below
    // "alpha.1".
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

TEST(Appcast, TheVersionOrderIsTotalAntisymmetricAndTransitive) {
    // The fixed seed gives the same versions on each run, so a failure can be repeated.
    std::mt19937 random(20261228);
    std::vector<MadeVersion> versions;
    for (int i = 0; i < 80; ++i) versions.push_back(makeVersion(random));
    // Brings the answer down to -1, 0 or 1 so that it can be compared with the expected sign and
    // kept in the table, and passes on the empty answer for a text that is no version.
    const auto order = [](const MadeVersion& a, const MadeVersion& b) {
        const auto r = Appcast::compareVersions(a.text, b.text);
        return r ? std::optional<int>((*r > 0) - (*r < 0)) : std::nullopt;
    };
    // Every pair through the texts, against the rules and both ways round.
    std::vector<std::vector<int>> signs(versions.size(), std::vector<int>(versions.size()));
    // The 80 versions make 6,400 ordered pairs, each version against itself included. Their signs
    // are kept in a table, so the 512,000 triples below need no further parsing.
    for (std::size_t i = 0; i < versions.size(); ++i)
        for (std::size_t j = 0; j < versions.size(); ++j) {
            const auto& a = versions[i];
            const auto& b = versions[j];
            const auto ab = order(a, b), ba = order(b, a);
            ASSERT_TRUE(ab && ba) << "every made version is a version: " << a.text << " vs " << b.text;
            EXPECT_EQ(*ab, expectedOrder(a, b)) << a.text << " vs " << b.text;
            EXPECT_EQ(*ab, -*ba) << a.text << " vs " << b.text;
            signs[i][j] = *ab;
        }
    // Every triple over the answers: no cycle, and sameness carries over.
    for (std::size_t i = 0; i < versions.size(); ++i)
        for (std::size_t j = 0; j < versions.size(); ++j)
            for (std::size_t k = 0; k < versions.size(); ++k) {
                // Just triples with a <= b and b <= c say something about a and c; the others are
                // skipped because the same three versions come up again in another arrangement. A
                // cycle a < b < c < a would show here as a positive sign between a and c.
                if (signs[i][j] > 0 || signs[j][k] > 0) continue;
                ASSERT_LE(signs[i][k], 0) << versions[i].text << " <= " << versions[j].text << " <= " << versions[k].text;
                if (signs[i][j] == 0 && signs[j][k] == 0) {
                    ASSERT_EQ(signs[i][k], 0) << versions[i].text << " = " << versions[j].text << " = " << versions[k].text;
                }
            }
}

TEST(Appcast, TheItemOfferedIsTheSameWhateverTheFeedsOrder) {
    // Version and address are what these checks vary. No channel and no minimum system are set, so
    // neither can rule an item out, and length and signature are fillers.
    auto item = [](std::string v, std::string url = "https://e.org/x") {
        return AppcastItem{v, v, std::nullopt, std::nullopt, std::move(url), 1, "s"};
    };
    auto pickOf = [](std::vector<AppcastItem> items, const std::string& current) {
        // next_permutation goes through all orders only when it begins with the sorted one, and it
        // must use the same comparison as this sort. Address and version together form the key, so
        // two items that differ in either count as different.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.url + a.version < b.url + b.version; });
        std::set<std::string> picks;
        do {
            // The set gathers what each order picked. One element in it means the order of the
            // feed made no difference.
            const auto best = Appcast::best(items, {}, current, std::nullopt);
            picks.insert(best ? best->version + " " + best->url : "none");
        } while (std::next_permutation(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.url + a.version < b.url + b.version; }));
        return picks;
    };
    using Picks = std::set<std::string>;
    // "1a" is no version and never offered; the release outranks its candidate; of two items of
    // the same version (written two ways), one and the same is offered in every order.
    EXPECT_EQ(pickOf({item("2"), item("10"), item("1a")}, "1"), (Picks{"10 https://e.org/x"}));
    EXPECT_EQ(pickOf({item("1.9.0"), item("1.9.0-rc2"), item("1.8")}, "1.9.0-rc1"), (Picks{"1.9.0 https://e.org/x"}));
    // The two items are equal as versions, so the check asks for a single pick over all orders and
    // leaves open which of the two it is.
    EXPECT_EQ(pickOf({item("1.2", "https://e.org/b"), item("1.2.0", "https://e.org/a"), item("1.1")}, "1.0").size(), 1u);
    // Each item fails for its own reason: a candidate of 1.0 is below 1.0, "1a" cannot be
    // compared, and 0.9 is older.
    EXPECT_EQ(pickOf({item("1.0-rc1"), item("1a"), item("0.9")}, "1.0"), (Picks{"none"}));
    // When the installed version cannot be read, nothing can be shown to be newer, so nothing is
    // offered.
    EXPECT_EQ(pickOf({item("2.0")}, "not a version"), (Picks{"none"}));

    // Over generated feeds: every order of the same items gives the same pick, and nothing
    // allowed outranks it.
    std::mt19937 random(7);
    // Each round tries up to 120 orders of five items. In every third round the last item is "1b",
    // which is no version. Five items share three addresses, so items with the same address and
    // different versions are common, and fully equal items can occur.
    for (int round = 0; round < 60; ++round) {
        std::vector<AppcastItem> items;
        for (int i = 0; i < 5; ++i)
            items.push_back(item(round % 3 == 0 && i == 4 ? "1b" : makeVersion(random).text,
                "https://e.org/" + std::to_string(random() % 3)));
        const auto current = makeVersion(random).text;
        const auto picks = pickOf(items, current);
        ASSERT_EQ(picks.size(), 1u) << "round " << round;
        // Asked once more with the items in the order they were made, to compare the pick with
        // each item the feed holds.
        const auto best = Appcast::best(items, {}, current, std::nullopt);
        for (const auto& other : items) {
            const auto newer = Appcast::compareVersions(other.version, current);
            // Items that are no version, or not above the current one, put no demand on the pick.
            // One newer item is enough to require that something is offered, and the pick may then
            // not rank below it.
            if (!newer || *newer <= 0) continue;
            ASSERT_TRUE(best) << "round " << round;
            EXPECT_GE(*Appcast::compareVersions(best->version, other.version), 0) << "round " << round;
        }
    }
}

TEST(Appcast, ReadsItemsAndSkipsIncompleteOnes) {
    // Five items go in, and the first and the last are complete. Each of the three between them
    // breaks one rule, so a reader that dropped one of the checks would return more than two.
    const auto xml = feed(feedItem("1.4.0", "https://example.org/a.tar.gz", 10, "c2ln", "beta", "12") +
        // No signature, a length that is not a number, a non-web address: each item is skipped.
        feedItem("1.5.0", "https://example.org/b.tar.gz", 10, "") +
        "<item><qm:version>1.6</qm:version><enclosure url=\"https://e.org/c\" length=\"ten\" qm:edSignature=\"x\"/>"
        "</item>" +
        feedItem("1.7.0", "file:///etc/passwd", 10, "c2ln") +
        "<item><qm:version>1.3</qm:version><qm:shortVersionString>1.3 (fall)</qm:shortVersionString>"
        "<enclosure url=\"http://127.0.0.1:9/x\" length=\"7\" qm:edSignature=\"c2ln\"/></item>");
    const auto items = Appcast::parse(xml);
    // Stops the test here when the count is off, because the lines below index into the list.
    ASSERT_EQ(items.size(), 2u);
    // The item carries no short version text, so its version serves as the displayed one too. The
    // list keeps the order of the feed.
    EXPECT_EQ(items[0], (AppcastItem{"1.4.0", "1.4.0", "beta", "12", "https://example.org/a.tar.gz", 10, "c2ln"}));
    EXPECT_EQ(items[1].displayVersion, "1.3 (fall)");
    EXPECT_EQ(items[1].channel, std::nullopt);
    // XML that breaks off, and whole XML with another root element, are both errors. An empty list
    // would look like a feed without updates.
    EXPECT_EQ(codeOf([] { Appcast::parse("<rss><channel><item>"); }), UpdateError::Code::badFeed);
    EXPECT_EQ(codeOf([] { Appcast::parse("<html/>"); }), UpdateError::Code::badFeed);
}

TEST(Appcast, OffersTheNewestAllowedItem) {
    auto item = [](std::string v, std::optional<std::string> channel, std::optional<std::string> minimum = {}) {
        return AppcastItem{v, v, std::move(channel), std::move(minimum), "https://e.org/x", 1, "s"};
    };
    // The items are out of version order on purpose, so taking the first or the last allowed one
    // gives wrong answers.
    const std::vector<AppcastItem> items = {item("1.1", std::nullopt), item("1.3", "beta"), item("1.2", std::nullopt),
        item("1.4", std::nullopt, "13"), item("0.9", std::nullopt)};
    auto version = [&](std::set<std::string> channels, std::string current, std::optional<std::string> system) {
        const auto best = Appcast::best(items, channels, current, system);
        return best ? best->version : std::string("none");
    };
    // On system 12 with no channel allowed, 1.4 falls out for its minimum of 13 and 1.3 for its
    // channel. Of 1.1, 1.2 and 0.9 the newest is 1.2.
    EXPECT_EQ(version({}, "1.0", "12"), "1.2");
    EXPECT_EQ(version({"beta"}, "1.0", "12"), "1.3");
    // The minimum is inclusive: system 13 meets a minimum of 13, and 1.4 then outranks the beta
    // item 1.3.
    EXPECT_EQ(version({"beta"}, "1.0", "13"), "1.4");
    EXPECT_EQ(version({}, "1.2", "12"), "none");  // equal is not newer
    // Allowing a channel no item is in adds nothing and takes no stable item away. With the
    // system's version unknown, a minimum does not rule an item out, so 1.4 is offered.
    EXPECT_EQ(version({"nightly"}, "1.0", std::nullopt), "1.4");
}

TEST(UpdateSignature, AcceptsOnlyTheKeysSignatureOverTheSameBytes) {
    const SigningKey key, other;
    const QByteArray data("archive bytes");
    const auto signature = key.sign(data);
    EXPECT_TRUE(UpdateSignature::verify(key.publicKey(), data, signature));
    // One changed byte of the same length is enough to refuse the data.
    EXPECT_FALSE(UpdateSignature::verify(key.publicKey(), QByteArray("archive byteZ"), signature));
    EXPECT_FALSE(UpdateSignature::verify(other.publicKey(), data, signature));
    // The full text has 88 characters. The first 40 decode to 30 bytes, fewer than the 64 a
    // signature has, and the answer is false, not an exception.
    EXPECT_FALSE(UpdateSignature::verify(key.publicKey(), data, signature.substr(0, 40)));
    // The length stays at 88, but "!" is outside the base64 alphabet. A decoder that skips such
    // characters must not make this pass.
    EXPECT_FALSE(UpdateSignature::verify(key.publicKey(), data, "!" + signature.substr(1)));
    EXPECT_EQ(UpdateSignature::publicKeyFromBase64(key.publicKeyBase64()), key.publicKey());
    // This is well-formed base64 for 5 bytes, where a public key has 32, so no key comes out.
    EXPECT_EQ(UpdateSignature::publicKeyFromBase64("c2hvcnQ="), std::nullopt);
}

// Gives each test a prefix with an old copy in it and a key of its own. Tests that change neither
// the archive nor its item get a valid update, so a refusal comes from the one thing they alter.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The prefix is a folder inside the temporary one, so that archives, scratch trees and
        // linked folders can lie beside it without showing in a listing of the prefix.
        prefix = fs::path(dir.path().toStdString()) / "prefix";
        writeFile(prefix / "bin" / "quillmere-host", "old program");
        writeFile(prefix / "share" / "quillmere" / "keep.txt", "untouched");
    }
    // Length and signature are taken from the bytes passed in, so the item matches its archive.
    // The version is the caller's claim and may differ from the one in the archive's manifest.
    AppcastItem itemFor(const QByteArray& archive, const std::string& version) {
        return {
            version, version, std::nullopt, std::nullopt, "https://e.org/u.tar.gz", archive.size(), key.sign(archive)};
    }
    // The installed version is fixed at 1.0.0, which is what each item's version is measured
    // against.
    void install(const QByteArray& archive, const AppcastItem& item) {
        UpdateInstaller::install(archive, item, "1.0.0", key.publicKey(), prefix, OneShotRunner::system());
    }
    // Must name the same files and texts as SetUp writes, since the tests take it for the
    // untouched prefix.
    std::map<std::string, std::string> before() {
        return {{"bin/quillmere-host", "old program"}, {"share/quillmere/keep.txt", "untouched"}};
    }
    // Looks at the direct children of the prefix by name, whatever they hold, so an empty staging
    // folder counts as well.
    std::vector<fs::path> stagingFolders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(prefix))
            if (e.path().filename().string().starts_with(UpdateInstaller::stagingPrefix)) out.push_back(e.path());
        return out;
    }

    QTemporaryDir dir;
    fs::path prefix;
    SigningKey key;
    // One file replaces an old one and one is new, in a folder the prefix lacks. keep.txt is left
    // out, so that a file the update does not name can be seen to survive.
    const std::map<std::string, std::string> update = {
        {"bin/quillmere-host", "new program"}, {"share/quillmere/runtime/core.mjs", "export {}"}};
};

TEST_F(InstallerTest, ASignedNewerArchiveReplacesTheFilesItHolds) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    install(archive, itemFor(archive, "1.1.0"));
    // The manifest is in the archive but not in this map, so the comparison also shows that
    // quillmere-update.json is not put into the prefix.
    auto expected = update;
    expected["share/quillmere/keep.txt"] = "untouched";
    EXPECT_EQ(filesUnder(prefix), expected);  // and no staging folder is left
}

TEST_F(InstallerTest, RefusesBeforeWritingAnything) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    const auto oldArchive = makeArchive(withManifest(update, "0.9.0"));
    const auto unnamed = makeArchive(update);
    // The item is a function, so it is built when its case runs. Each case changes one thing in an
    // otherwise valid update, and the code shows which check refused it.
    struct Case {
        const char* what;
        std::function<AppcastItem()> item;
        UpdateError::Code code;
        const QByteArray* bytes = nullptr;  // the archive installed; `archive` when null
    };
    const SigningKey stranger;
    // The first two cases use the valid archive of 1.1.0 with a lower version in the item, and
    // notNewer is expected, not versionMismatch: the item's version is judged before the manifest.
    // "1.0" counts as the same version as the installed 1.0.0.
    const std::vector<Case> cases = {
        {"older, validly signed", [&] { return itemFor(archive, "0.9.0"); }, UpdateError::Code::notNewer},
        {"same version", [&] { return itemFor(archive, "1.0"); }, UpdateError::Code::notNewer},
        {"signature of another key",
            [&] {
                // The signature is well formed and over the right bytes, but from a key the
                // installer was not given.
                auto item = itemFor(archive, "1.1.0");
                item.signature = stranger.sign(archive);
                return item;
            },
            UpdateError::Code::badSignature},
        {"signature of other bytes",
            [&] {
                auto item = itemFor(archive, "1.1.0");
                // Here the key is right and the signed bytes are one longer than the archive.
                item.signature = key.sign(archive + "x");
                return item;
            },
            UpdateError::Code::badSignature},
        {"length differs",
            [&] {
                auto item = itemFor(archive, "1.1.0");
                // The signature still fits the archive, so the differing length alone must be
                // enough.
                item.length += 1;
                return item;
            },
            UpdateError::Code::lengthMismatch},
        {"signed old archive under a newer feed version", [&] { return itemFor(oldArchive, "1.1.0"); },
            UpdateError::Code::versionMismatch, &oldArchive},
        {"signed archive that names no version", [&] { return itemFor(unnamed, "1.1.0"); },
            UpdateError::Code::versionMismatch, &unnamed},
        {"signed archive of another newer version", [&] { return itemFor(archive, "1.2.0"); },
            UpdateError::Code::versionMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { install(c.bytes ? *c.bytes : archive, c.item()); }), c.code) << c.what;
        EXPECT_EQ(filesUnder(prefix), before()) << c.what;
        // The two entries are bin and share. filesUnder lists files, so an empty staging folder
        // would pass the check before this one and is caught here.
        EXPECT_EQ(std::distance(fs::directory_iterator(prefix), fs::directory_iterator()), 2) << c.what;
    }
}

TEST_F(InstallerTest, RefusesArchivesThatReachOutsideTheirFolder) {
    // makeArchive writes regular files, so the tree with a link in it is built and packed by hand,
    // beside the prefix.
    const fs::path scratch = fs::path(dir.path().toStdString()) / "scratch";
    writeFile(scratch / "tree" / "bin" / "quillmere-host", "evil");
    // The map holds one entry, whose text is the manifest for 1.1.0. With a fitting version the
    // archive gets past that check, and its entries are what is left to refuse.
    writeFile(scratch / "tree" / "quillmere-update.json", withManifest({}, "1.1.0").begin()->second);
    // Were this link unpacked and followed, files under share/ would land in the system's folder.
    fs::create_symlink("/etc", scratch / "tree" / "share");
    const auto tar = fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
    // The assertion leaves this lambda and not the test, but the failure is recorded all the same.
    auto run = [&](std::vector<std::string> args) {
        OneShotSpec spec;
        spec.program = tar;
        spec.arguments = std::move(args);
        ASSERT_EQ(OneShotRunner::system().run(spec).status, 0);
    };
    run({"-czf", (scratch / "link.tar.gz").string(), "-C", (scratch / "tree").string(), "quillmere-update.json", "bin",
        "share"});
    // The transform changes the stored name and not the file: bin/quillmere-host is packed as
    // ../../outside/quillmere-host. From a staging folder directly in the prefix that path ends
    // beside the prefix, which is where the last check of the loop looks.
    run({"-czf", (scratch / "dots.tar.gz").string(), "-C", (scratch / "tree").string(), "--transform",
        "s,^bin,../../outside,", "quillmere-update.json", "bin/quillmere-host"});
    for (const auto* name : {"link.tar.gz", "dots.tar.gz"}) {
        const auto text = readFile(scratch / name);
        const QByteArray archive(text.data(), static_cast<qsizetype>(text.size()));
        // Both archives are signed by the right key, so a valid signature does not excuse an entry
        // that leaves the folder.
        EXPECT_EQ(codeOf([&] { install(archive, itemFor(archive, "1.1.0")); }), UpdateError::Code::unpackFailed)
            << name;
        EXPECT_EQ(filesUnder(prefix), before()) << name;
        EXPECT_FALSE(fs::exists(fs::path(dir.path().toStdString()) / "outside")) << name;
    }
}

// Every path under `root` with a file's bytes or "<folder>", so a stray empty folder shows too.
std::map<std::string, std::string> treeUnder(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<folder>" : readFile(e.path());
    return out;
}

// The same failures where the file system cannot exchange two names: the old file then gets a
// second name in the staging folder (a hard link, or a copy where links are refused) before the new
// one is renamed over it.
TEST_F(InstallerTest, AFailureAtAnyStepOfPuttingFilesInPlaceLeavesTheOldCopyWhole) {
    // Two files the update replaces and one in a folder the prefix does not have yet.
    const std::map<std::string, std::string> files = {{"bin/quillmere-host", "new program"},
        {"share/quillmere/keep.txt", "replaced"}, {"share/quillmere/runtime/core.mjs", "export {}"}};
    const auto archive = makeArchive(withManifest(files, "1.1.0"));
    // writeFile makes a file without the execute bit. Setting it here lets the test notice an old
    // program that was put back from a copy without its permissions.
    fs::permissions(prefix / "bin" / "quillmere-host", fs::perms::owner_all);
    const auto old = treeUnder(prefix);
    struct Case {
        const char* name;
        int refusal;  // what the exchange answers; 0 where it works
        bool copies;  // keepAside by copy rather than by link
        int steps;    // of putting files in place, each failed once
    };
    // One folder made and one file moved in; each replaced file is one exchange, or the refused
    // exchange, its second name and the rename over it.
    for (const auto& c : std::vector<Case>{
             {"exchange", 0, false, 4}, {"links", EINVAL, false, 8}, {"copies", ENOTSUP, true, 8}}) {
        // The step counts come from three files: one folder plus one move plus two exchanges is 4,
        // and one folder plus one move plus twice three steps is 8.
        bool installed = false;
        int failures = 0;
        // Each round fails one step later than the round before. With four steps, rounds 0 to 3
        // fail and round 4 finds no step left to fail and installs. The limit of 20 just ends the
        // loop if that never happens.
        for (int failing = 0; failing < 20 && !installed; ++failing) {
            int step = 0;
            UpdateInstaller::FileSteps steps;
            // The counter is shared by all the hooks and moves on with each call, so it fires once
            // per install. Calls after the failed one do their real work.
            const auto failHere = [&] { return step++ == failing; };
            steps.rename = [&](const fs::path& from, const fs::path& to) {
                return !failHere() && ::rename(from.c_str(), to.c_str()) == 0;
            };
            steps.exchange = [&](const fs::path& from, const fs::path& to) {
                // EIO stands for a real error and must end the install. EINVAL and ENOTSUP, the
                // refusals below, say that this file system cannot exchange names, and send the
                // installer to the way with a second name.
                if (failHere()) return EIO;
                if (c.refusal) return c.refusal;
                // RENAME_EXCHANGE swaps the two names in one step, so at no moment is the target's
                // name without a file.
                return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
            };
            steps.keepAside = [&](const fs::path& file, const fs::path& aside) {
                if (failHere()) return false;
                // The copying case goes through the installer's own copyAside, so that the
                // permissions it keeps are tested as well.
                return c.copies ? UpdateInstaller::copyAside(file, aside) : ::link(file.c_str(), aside.c_str()) == 0;
            };
            steps.makeFolder = [&](const fs::path& folder) { return !failHere() && ::mkdir(folder.c_str(), 0755) == 0; };
            try {
                UpdateInstaller::install(archive, itemFor(archive, "1.1.0"), "1.0.0", key.publicKey(), prefix,
                    OneShotRunner::system(), steps);
                installed = true;
            } catch (const UpdateError& e) {
                ++failures;
                EXPECT_EQ(e.code, UpdateError::Code::installFailed) << c.name << ", step " << failing;
                // The tree lists folders too, so the new runtime folder and the staging folder
                // must be gone after a failure, not just the files put back.
                EXPECT_EQ(treeUnder(prefix), old) << c.name << ", step " << failing;
                // Put back, a copy included, the program is still a program.
                EXPECT_EQ(fs::status(prefix / "bin" / "quillmere-host").permissions() & fs::perms::owner_exec,
                    fs::perms::owner_exec)
                    << c.name << ", step " << failing;
            }
        }
        ASSERT_TRUE(installed) << c.name;
        EXPECT_EQ(failures, c.steps) << c.name << ": every step was failed once";
        // This update names every file the prefix held, so the result is exactly its own files,
        // with nothing left of the old copy.
        EXPECT_EQ(filesUnder(prefix), files) << c.name;
        EXPECT_TRUE(stagingFolders().empty()) << c.name;
        // The next case needs the old copy again, execute bit included. The assertion at the end
        // makes sure it begins from the same tree.
        for (const auto& e : fs::directory_iterator(prefix)) fs::remove_all(e.path());
        writeFile(prefix / "bin" / "quillmere-host", "old program");
        writeFile(prefix / "share" / "quillmere" / "keep.txt", "untouched");
        fs::permissions(prefix / "bin" / "quillmere-host", fs::perms::owner_all);
        ASSERT_EQ(treeUnder(prefix), old);
    }
}

TEST_F(InstallerTest, AListingThatIsTooLongIsRefusedForWhatItIs) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    std::string manyNames;
    // The loop counts from 0 up to and including 20000, which gives 20,001 names, one over the
    // limit. Together they take 128,897 bytes, far below 4 MiB, so the number of entries is what
    // stops this one.
    for (int i = 0; i <= 20000; ++i) manyNames += "f" + std::to_string(i) + "\n";
    // One single name of 4,194,304 bytes without a line break: the number of entries is tiny and
    // the size alone is at fault.
    const std::string longNames(4 * 1024 * 1024, 'a');
    struct Case {
        const char* what;
        std::string listing;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"20,001 entries", manyNames, "the update holds more than 20000 entries"},
        {"a listing of 4 MiB", longNames, "the update's list of files is too long"},
    };
    for (const auto& c : cases) {
        FakeOneShotRunner runner;
        // The status is 0 although the text may have been cut at the cap, so the installer cannot
        // learn of a cut from the status and must judge the listing itself.
        runner.answer = [&](const OneShotSpec& spec) {
            // tar keeps at most the cap it is given.
            return OneShotResult{0, c.listing.substr(0, spec.outputCap), "", false};
        };
        // Stays empty if nothing is thrown, and the comparison below then fails. The text is
        // compared, not just the code, because it tells which of the two limits was met.
        std::string message;
        try {
            UpdateInstaller::install(archive, itemFor(archive, "1.1.0"), "1.0.0", key.publicKey(), prefix, runner);
        } catch (const UpdateError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.what;
        // The one call is the listing. Unpacking would be a second.
        EXPECT_EQ(runner.calls().size(), 1u) << c.what << ": nothing is unpacked";
        EXPECT_EQ(filesUnder(prefix), before()) << c.what;
    }
}

TEST_F(InstallerTest, OnlyAUserOwnedWritablePrefixIsUpdated) {
    EXPECT_TRUE(UpdateInstaller::userOwned(prefix));
    EXPECT_FALSE(UpdateInstaller::userOwned(prefix / "missing"));
    // Root owns /usr, so the answer would differ when the tests run as root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(UpdateInstaller::userOwned("/usr"));
    }
    // The expected path is canonical because the temporary folder may itself be reached through a
    // link. Just a file in bin/ leads to a prefix; the one under share/ gives nothing.
    EXPECT_EQ(UpdateInstaller::prefixOf(prefix / "bin" / "quillmere-host"), fs::canonical(prefix));
    EXPECT_EQ(UpdateInstaller::prefixOf(prefix / "share" / "quillmere" / "keep.txt"), std::nullopt);
}

// The machinery against a loopback server: the feed, the archive, and every report to the delegate.
struct RecordingDelegate final : UpdateDriverDelegate {
    // While this is empty the driver reads the feed from its options; a value here takes its
    // place.
    std::optional<std::string> feed;
    std::set<std::string> channels;
    std::vector<std::string> calls;
    // Holds the action that starts the install, and is empty until an update is ready. Tests call
    // it at the moment they choose, or check that it is still empty.
    std::function<void()> install;
    std::optional<UpdateError::Code> abortCode;
    std::optional<std::string> feedAddress() override { return feed; }
    std::set<std::string> allowedChannels() override { return channels; }
    void didFindValidUpdate(const AppcastItem& item) override { calls.push_back("found " + item.version); }
    void didNotFindUpdate() override { calls.push_back("none"); }
    void didAbort(const UpdateError& error) override {
        calls.push_back(std::string("abort ") + error.what());
        abortCode = error.code;
    }
    bool willInstallOnQuit(const AppcastItem& item, std::function<void()> installNow) override {
        calls.push_back("ready " + item.displayVersion);
        install = std::move(installNow);
        return true;
    }
};

// Adds a driver, a loopback server and the delegate to the installer's prefix. A driver keeps a
// plain pointer to the delegate, so it has to be gone before the fixture is.
class DriverTest : public InstallerTest {
protected:
    void SetUp() override {
        // The application object keeps referring to these for as long as it lives, so they are
        // static. A process can have one such object; the first test makes it and the later ones
        // reuse it.
        static int argc = 1;
        static char name[] = "platform_updater_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        InstallerTest::SetUp();
    }
    // The options copy the prefix as it is at this call, so a test that wants another prefix
    // changes the member first. Relaunching is counted and starts nothing.
    std::unique_ptr<FeedUpdateDriver> driver(std::optional<UpdateSignature::PublicKey> signingKey) {
        FeedUpdateDriver::Options options;
        options.feed = pages.url("/appcast.xml");
        options.key = signingKey;
        options.currentVersion = "1.0.0";
        options.prefix = prefix;
        options.relaunch = [this] { ++relaunches; };
        auto d = std::make_unique<FeedUpdateDriver>(options);
        d->delegate = &delegate;
        return d;
    }
    void runCheck(FeedUpdateDriver& d) {
        // The number of calls before the check tells whether it has reported anything. Both
        // conditions are needed: "found" is recorded while the download still runs, so a new call
        // alone does not mean the end. An abort inside checkInBackground itself leaves the loop
        // without a wait.
        const auto before = delegate.calls.size();
        d.checkInBackground();
        // Waits on the outcome, not on time: a check ends with none, abort or ready.
        while (d.busy() || delegate.calls.size() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The install runs on a thread of its own and reports back through the event loop.
    void waitForInstall(FeedUpdateDriver& d) {
        while (d.installing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // A path can be served again with other bytes, and the next check then sees the new page. The
    // address of the page depends on the server's port, so feeds are built from pages.url.
    void serve(const std::string& path, const QByteArray& body) {
        quillmere::testing::LoopbackPages::Page page;
        page.contentType = "application/octet-stream";
        page.body = body.toStdString();
        pages.setPage(path, page);
    }

    quillmere::testing::LoopbackPages pages;
    RecordingDelegate delegate;
    int relaunches = 0;
};

TEST_F(DriverTest, OffersStableOnlyUnlessBetaIsAllowedAndInstallsWhenAsked) {
    const auto stable = makeArchive(withManifest(update, "1.1.0"));
    auto betaFiles = withManifest(update, "1.2.0");
    // A program text of its own tells the beta from the stable update. The feed lists the beta
    // first and it has the higher version, so just the channel keeps it from being offered.
    betaFiles["bin/quillmere-host"] = "beta program";
    const auto beta = makeArchive(betaFiles);
    serve("/stable.tar.gz", stable);
    serve("/beta.tar.gz", beta);
    serve("/appcast.xml",
        feed(feedItem("1.2.0", pages.url("/beta.tar.gz"), beta.size(), key.sign(beta), "beta") +
            feedItem("1.1.0", pages.url("/stable.tar.gz"), stable.size(), key.sign(stable))));
    auto d = driver(key.publicKey());
    d->start();

    runCheck(*d);
    EXPECT_THAT(delegate.calls, ElementsAre("found 1.1.0", "ready 1.1.0"));
    EXPECT_EQ(filesUnder(prefix), before());  // nothing installs until the action runs
    // Stops the test if no update was handed over, since calling an empty function would throw.
    ASSERT_TRUE(delegate.install);
    delegate.install();
    waitForInstall(*d);
    EXPECT_EQ(readFile(prefix / "bin" / "quillmere-host"), "new program");
    // The stable update is in place and the program was asked to start again exactly once.
    EXPECT_EQ(relaunches, 1);

    delegate.calls.clear();
    delegate.channels = {"beta"};
    // The installed version is fixed when a driver is made, so the state after the update needs a
    // new driver, with 1.1.0 as its version. The fields are given by position, so this line
    // depends on their order in Options.
    auto later = std::make_unique<FeedUpdateDriver>(FeedUpdateDriver::Options{
        pages.url("/appcast.xml"), key.publicKey(), "1.1.0", std::nullopt, prefix, nullptr, [] {}});
    later->delegate = &delegate;
    later->start();
    runCheck(*later);
    EXPECT_THAT(delegate.calls, ElementsAre("found 1.2.0", "ready 1.2.0"));
}

TEST_F(DriverTest, ABadSignatureOrANotNewerFeedInstallsNothing) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    serve("/u.tar.gz", archive);
    auto d = driver(key.publicKey());
    d->start();

    // The signature is a real one by the right key, over other bytes. The item looks newer and is
    // reported as found; the fault shows once the archive has been fetched.
    serve("/appcast.xml", feed(feedItem("1.1.0", pages.url("/u.tar.gz"), archive.size(), key.sign("other"))));
    runCheck(*d);
    EXPECT_THAT(delegate.calls, ElementsAre("found 1.1.0", "abort the update's signature is not valid"));

    delegate.calls.clear();
    // The signature fits the archive now and the announced length is one byte short. The same
    // driver is used again, so an aborted check must leave it ready for the next.
    serve("/appcast.xml", feed(feedItem("1.1.0", pages.url("/u.tar.gz"), archive.size() - 1, key.sign(archive))));
    runCheck(*d);
    EXPECT_THAT(delegate.calls, ElementsAre("found 1.1.0", "abort the downloaded update has the wrong size"));

    delegate.calls.clear();
    // Length and signature are both right, but 0.9.0 is below 1.0.0. There is no "found" call, so
    // the item was dropped before any download.
    serve("/appcast.xml", feed(feedItem("0.9.0", pages.url("/u.tar.gz"), archive.size(), key.sign(archive))));
    runCheck(*d);
    EXPECT_THAT(delegate.calls, ElementsAre("none"));

    EXPECT_FALSE(delegate.install);
    EXPECT_EQ(filesUnder(prefix), before());
    EXPECT_EQ(relaunches, 0);
}

TEST_F(DriverTest, TheInstallRunsOffTheMainThreadAndReportsBackOnIt) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    serve("/u.tar.gz", archive);
    serve("/appcast.xml", feed(feedItem("1.1.0", pages.url("/u.tar.gz"), archive.size(), key.sign(archive))));
    // Works as a gate: tar calls wait on it until the test opens it, and once open it stays open
    // for later calls.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Written on the thread that runs tar and read on the test's thread, hence atomic.
    std::atomic<bool> tarOnMainThread = false;
    FakeOneShotRunner runner;
    const auto mainThread = QThread::currentThread();
    runner.answer = [&](const OneShotSpec& spec) {
        if (QThread::currentThread() == mainThread) tarOnMainThread = true;
        released.wait();
        // Past the gate the real tar does the work, so the archive is truly installed in the end.
        return OneShotRunner::system().run(spec);
    };
    FeedUpdateDriver::Options options;
    options.feed = pages.url("/appcast.xml");
    options.key = key.publicKey();
    options.currentVersion = "1.0.0";
    options.prefix = prefix;
    options.runner = &runner;
    QThread* relaunchedOn = nullptr;
    options.relaunch = [&] { relaunchedOn = QThread::currentThread(); };
    // Made after the runner and the values its options refer to, so it is destroyed before them.
    FeedUpdateDriver d(options);
    d.delegate = &delegate;
    d.start();
    runCheck(d);
    ASSERT_TRUE(delegate.install);
    // An install on this thread would hang here for good, because the gate is opened further down
    // on this same thread.
    delegate.install();  // returns while tar waits
    EXPECT_TRUE(d.installing());
    EXPECT_EQ(filesUnder(prefix), before());
    release.set_value();
    // The end of the install reaches this thread through its event loop, so the loop has to run
    // before the relaunch can be seen.
    waitForInstall(d);
    EXPECT_FALSE(tarOnMainThread.load());
    EXPECT_EQ(relaunchedOn, mainThread);
    EXPECT_EQ(readFile(prefix / "bin" / "quillmere-host"), "new program");
}

TEST_F(DriverTest, APlainHttpFeedIsReadOnlyFromThisMachine) {
    for (const auto& [address, allowed] :
        std::vector<std::pair<std::string, bool>>{{"http://updates.example.com/appcast.xml", false},
            {"http://10.0.0.1/appcast.xml", false}, {"ftp://updates.example.com/appcast.xml", false},
            {"https://updates.example.com/appcast.xml", true}, {"http://127.0.0.1:8080/appcast.xml", true},
            {"http://localhost/appcast.xml", true}, {"http://[::1]/appcast.xml", true}})
        EXPECT_EQ(Appcast::isUpdateAddress(address), allowed) << address;
    auto d = driver(key.publicKey());
    d->start();
    // The delegate's address takes precedence over the valid loopback address in the options.
    delegate.feed = "http://updates.example.com/appcast.xml";
    // Called directly and not through runCheck, because the refusal is reported before the call
    // returns and no event has to be waited for.
    d->checkInBackground();
    EXPECT_THAT(delegate.calls, ElementsAre("abort the update feed address is not valid"));
    EXPECT_FALSE(d->busy());
}

TEST_F(DriverTest, WillNotStartWithoutAKeyOrAUserOwnedPrefix) {
    // The prefix is fine here, so the missing key is the one reason to refuse.
    EXPECT_EQ(codeOf([&] { driver(std::nullopt)->start(); }), UpdateError::Code::noSigningKey);
    auto d = driver(key.publicKey());
    // Changes the fixture's own member, which the next driver copies. Each test has its own
    // fixture, so no other test sees it.
    prefix = "/usr";
    auto managed = driver(key.publicKey());
    if (::geteuid() != 0) {
        EXPECT_EQ(codeOf([&] { managed->start(); }), UpdateError::Code::packageManaged);
    }
}

// The install as a child process killed with SIGKILL at each point of a three-file swap (two
// files replaced, one new in a folder the prefix lacks), then the program's start: the prefix
// holds the old copy or the new one, whole and byte for byte, and no staging folder is left. While
// the killed install still ran, a start left its folder alone.
TEST_F(DriverTest, AnInstallKilledAtAnyStepOfItsSwapLeavesOneWholeCopyAfterTheNextStart) {
    const std::map<std::string, std::string> files = {{"bin/quillmere-host", "new program"},
        {"share/quillmere/keep.txt", "replaced"}, {"share/quillmere/runtime/core.mjs", "export {}"}};
    const auto archive = makeArchive(withManifest(files, "1.1.0"));
    const auto oldTree = treeUnder(prefix);
    auto newTree = oldTree;
    for (const auto& [name, text] : files) newTree[name] = text;
    // The tree lists folders as well, so the folder the update creates needs an entry of its own.
    newTree["share/quillmere/runtime"] = "<folder>";
    // Lies beside the prefix, so that it does not show in the trees compared below. The child
    // process reads the archive from here.
    const fs::path archiveFile = fs::path(dir.path().toStdString()) / "update.tar.gz";
    writeFile(archiveFile, archive.toStdString());

    // Exchanging the program, the last step, decides which copy wins. Killed before step 3, both
    // files under share/ are new already, and the next start puts the old ones back. Killed after
    // step 3, the new copy stands.
    struct Case {
        const char* mode;
        int step;
        bool whole;               // true: the new copy; false: the old one
        const char* refusal = "";  // what every exchange answers; empty where exchange works
    };
    // The steps in order: the new folder, the two files under share/ (core.mjs moved in and
    // keep.txt exchanged, in the order the unpacked tree lists them), the program exchanged last.
    std::vector<Case> cases = {{"unpacked", 0, false}, {"before", 0, false}, {"after", 0, false},
        {"after", 1, false}, {"after", 2, false}, {"before", 3, false}, {"after", 3, true}};
    // Where the file system cannot exchange two names, each replaced file takes three steps (the
    // refused exchange, the old file's second name, the rename over it): eight in all, the
    // program's rename last. A kill before each of them, and after the last.
    const char* refusals[] = {"EINVAL", "ENOSYS", "ENOTSUP"};
    // The three refusals take turns over the eight steps: 0, 3 and 6 get EINVAL, 1, 4 and 7 get
    // ENOSYS, 2 and 5 get ENOTSUP.
    for (int k = 0; k < 8; ++k) cases.push_back({"before", k, false, refusals[k % 3]});
    cases.push_back({"after", 7, true, "EINVAL"});
    for (const auto& c : cases) {
        const std::string name = std::string(c.mode) + " " + std::to_string(c.step) + " " + c.refusal;
        // The child gets the signature and the public key, not the private one, and installs the
        // archive as any signed update. Mode and step tell it where to stand still.
        QStringList arguments = {QString::fromStdString(prefix.string()), QString::fromStdString(archiveFile.string()),
            "1.1.0", QString::fromStdString(key.sign(archive)), QString::fromStdString(key.publicKeyBase64()), c.mode,
            QString::number(c.step)};
        if (*c.refusal) arguments << c.refusal;
        QProcess child;
        child.start(QUILLMERE_SWAP_STOPPER, arguments);
        ASSERT_TRUE(child.waitForStarted(10000)) << name;
        while (!child.canReadLine()) ASSERT_TRUE(child.waitForReadyRead(60000)) << name << ": no stop";
        // The line means the child has reached its point and stands still, so the tree can be read
        // without racing it. Reading keeps the line break, hence the trim.
        ASSERT_EQ(child.readLine().trimmed().toStdString(), "stopped") << name;

        // While the swap stands still, every file the copy had is still there under its name,
        // old or new byte for byte: a program is there to start.
        const auto midway = treeUnder(prefix);
        for (const auto& [file, text] : oldTree) {
            // Folders have no bytes to compare. Files new in the update are not asked for either,
            // as they may or may not be there yet.
            if (text == "<folder>") continue;
            ASSERT_TRUE(midway.contains(file)) << name << ": " << file << " is missing";
            EXPECT_TRUE(midway.at(file) == text || midway.at(file) == newTree.at(file)) << name << ": " << file;
        }

        const auto staging = stagingFolders();
        ASSERT_EQ(staging.size(), 1u) << name;
        // Called from this process while the child is alive and holds a half-done swap. Clearing
        // its folder now would take away what the child still needs.
        UpdateInstaller::recover(prefix);
        EXPECT_EQ(stagingFolders(), staging) << name << ": the running install's folder was kept";

        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // SIGKILL gives the child no chance to tidy up, so its staging folder stays behind. The
        // wait makes sure the process has ended before the next start looks at it.
        ASSERT_TRUE(child.waitForFinished(10000)) << name;
        // The program's start: its update machinery is made over its own prefix.
        FeedUpdateDriver::Options start;
        // Just the prefix is set. Making the driver is enough to finish or undo the swap; start()
        // is not called, and neither key nor feed is needed.
        start.prefix = prefix;
        FeedUpdateDriver started(start);
        EXPECT_EQ(treeUnder(prefix), c.whole ? newTree : oldTree) << name;
        EXPECT_TRUE(stagingFolders().empty()) << name;

        // Back to the old copy for the next case.
        for (const auto& e : fs::directory_iterator(prefix)) fs::remove_all(e.path());
        writeFile(prefix / "bin" / "quillmere-host", "old program");
        writeFile(prefix / "share" / "quillmere" / "keep.txt", "untouched");
    }
}

// Every path under `root` as treeUnder gives it, with folders that are links followed.
std::map<std::string, std::string> treeThrough(const fs::path& root) {
    // The paths are cut by their text. fs::relative would resolve links first and name a file by
    // its place in the other folder, and the tree would no longer match that of a plain prefix.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink))
        out[e.path().lexically_relative(root).string()] = e.is_directory() ? "<folder>" : readFile(e.path());
    return out;
}

// The same kills when share/ or bin/ of the prefix is a link to a folder elsewhere: the swap
// names its files through the link as it does without one, so the next start finishes or undoes
// it alike, and the link stays a link.
TEST_F(DriverTest, AnInstallKilledMidSwapIsFinishedOrUndoneWhenAFolderOfThePrefixIsALink) {
    const std::map<std::string, std::string> files = {{"bin/quillmere-host", "new program"},
        {"share/quillmere/keep.txt", "replaced"}, {"share/quillmere/runtime/core.mjs", "export {}"}};
    const auto archive = makeArchive(withManifest(files, "1.1.0"));
    const fs::path archiveFile = fs::path(dir.path().toStdString()) / "update.tar.gz";
    writeFile(archiveFile, archive.toStdString());
    const fs::path away = fs::path(dir.path().toStdString()) / "away";
    // Taken while the prefix is still plain, so the linked prefix is held to the same names and
    // bytes.
    const auto oldTree = treeThrough(prefix);
    auto newTree = oldTree;
    for (const auto& [name, text] : files) newTree[name] = text;
    newTree["share/quillmere/runtime"] = "<folder>";

    struct Case {
        const char* mode;
        int step;
        bool whole;  // true: the new copy; false: the old one
    };
    // As in the plain prefix: the new folder, the two files under share/, the program last.
    const std::vector<Case> cases = {
        {"after", 0, false}, {"after", 2, false}, {"before", 3, false}, {"after", 3, true}};
    for (const char* linked : {"share", "bin"}) {
        for (const auto& c : cases) {
            const std::string name = std::string(linked) + " linked, " + c.mode + " " + std::to_string(c.step);
            // Removing a link leaves its target alone, so the folder it points to is removed
            // separately. Each case builds the prefix anew, whatever the one before left.
            for (const auto& e : fs::directory_iterator(prefix)) fs::remove_all(e.path());
            fs::remove_all(away);
            writeFile(prefix / "bin" / "quillmere-host", "old program");
            writeFile(prefix / "share" / "quillmere" / "keep.txt", "untouched");
            fs::create_directories(away);
            // The real folder moves away with its files and a link takes its name. Both lie in the
            // same temporary folder, so a plain rename is enough.
            fs::rename(prefix / linked, away / linked);
            fs::create_directory_symlink(away / linked, prefix / linked);
            // Makes sure that, read through the link, the prefix looks like the plain one before
            // the child begins.
            ASSERT_EQ(treeThrough(prefix), oldTree) << name;

            QProcess child;
            child.start(QUILLMERE_SWAP_STOPPER,
                {QString::fromStdString(prefix.string()), QString::fromStdString(archiveFile.string()), "1.1.0",
                    QString::fromStdString(key.sign(archive)), QString::fromStdString(key.publicKeyBase64()), c.mode,
                    QString::number(c.step)});
            ASSERT_TRUE(child.waitForStarted(10000)) << name;
            while (!child.canReadLine()) ASSERT_TRUE(child.waitForReadyRead(60000)) << name << ": no stop";
            ASSERT_EQ(child.readLine().trimmed().toStdString(), "stopped") << name;
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            ASSERT_TRUE(child.waitForFinished(10000)) << name;

            FeedUpdateDriver::Options start;
            start.prefix = prefix;
            FeedUpdateDriver started(start);
            EXPECT_EQ(treeThrough(prefix), c.whole ? newTree : oldTree) << name;
            EXPECT_TRUE(stagingFolders().empty()) << name;
            // The swap must work inside the folder the link points to. Putting a real folder in
            // place of the link would give the same tree through treeThrough and is caught here.
            EXPECT_TRUE(fs::is_symlink(prefix / linked)) << name;
        }
    }
}

// The program quitting (its update machinery going) while an install runs: a swap under way is
// waited for, so the prefix is the new copy whole once the machinery has gone; a swap that has not
// begun never begins, and the prefix stays the old copy.
TEST_F(DriverTest, QuittingWaitsForASwapUnderWayAndKeepsAnotherFromBeginning) {
    const auto archive = makeArchive(withManifest(update, "1.1.0"));
    serve("/u.tar.gz", archive);
    serve("/appcast.xml", feed(feedItem("1.1.0", pages.url("/u.tar.gz"), archive.size(), key.sign(archive))));
    auto expected = update;
    expected["share/quillmere/keep.txt"] = "untouched";
    // Builds the options afresh, so the hooks and the runner of one half do not reach the other.
    const auto options = [&] {
        FeedUpdateDriver::Options o;
        o.feed = pages.url("/appcast.xml");
        o.key = key.publicKey();
        o.currentVersion = "1.0.0";
        o.prefix = prefix;
        o.relaunch = [] {};
        return o;
    };
    // Returns a driver whose install has been started and may still be running. The lambda returns
    // a value, so it cannot use a fatal assertion; the second test of the action avoids calling an
    // empty function.
    const auto installing = [&](FeedUpdateDriver::Options o) {
        auto d = std::make_unique<FeedUpdateDriver>(std::move(o));
        d->delegate = &delegate;
        d->start();
        runCheck(*d);
        EXPECT_TRUE(delegate.install);
        if (delegate.install) delegate.install();
        return d;
    };

    {
        // The swap stops at its last step until released, well after the machinery began to go.
        std::promise<void> reached, release;
        auto released = release.get_future().share();
        auto o = options();
        // This update replaces one file, the program, so the exchange is asked for once. A second
        // call would throw, since a promise can be set just once.
        o.fileSteps.exchange = [&](const fs::path& from, const fs::path& to) {
            reached.set_value();
            released.wait();
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        };
        auto d = installing(std::move(o));
        // Without this wait the driver could go before the swap has begun, which is the other half
        // of the test.
        reached.get_future().wait();
        // The release comes from another thread because this one is held inside reset() until the
        // swap ends. The 300 milliseconds let the destruction begin first.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            release.set_value();
        });
        // If this returned without waiting, the program would still be the old one when the files
        // are read below.
        d.reset();
        releaser.join();
        EXPECT_EQ(filesUnder(prefix), expected) << "the machinery went before the swap ended";
    }

    // Back to the old copy: the program is rewritten and the new folder removed, while keep.txt
    // was never touched. The old action is cleared so that the next one is known to come from the
    // second driver.
    writeFile(prefix / "bin" / "quillmere-host", "old program");
    fs::remove_all(prefix / "share" / "quillmere" / "runtime");
    delegate.install = nullptr;
    {
        // tar waits until the machinery has gone; the swap is then never begun.
        std::promise<void> release;
        auto released = release.get_future().share();
        std::atomic<bool> asked = false;
        FakeOneShotRunner runner;
        runner.answer = [&](const OneShotSpec& spec) {
            released.wait();
            return OneShotRunner::system().run(spec);
        };
        auto o = options();
        o.runner = &runner;
        // Records that the install got as far as asking whether the swap may begin. The hook
        // itself says yes, so the driver having gone is what holds the swap back.
        o.fileSteps.begin = [&] {
            asked = true;
            return true;
        };
        auto d = installing(std::move(o));
        // Must return while tar is still held, since the gate opens on the next line. Waiting for
        // the install here would never end.
        d.reset();
        release.set_value();
        // The install goes on in its own thread without a driver and uses the runner and the flag
        // of this block, so the test waits for it, up to 10 seconds. The flag alone would be too
        // early; the staging folder being gone marks the end.
        for (int i = 0; i < 1000 && !(asked && stagingFolders().empty()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(asked.load());
        EXPECT_EQ(filesUnder(prefix), before());
    }
}

}  // namespace
}  // namespace quillmere::platform
