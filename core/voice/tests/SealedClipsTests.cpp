/*
 * Checks an on-disk cache of voice clips: how a clip's key is derived, how its bytes are laid out,
 * which files get evicted, and what saving, loading and forgetting do to the folder. The key,
 * format and eviction tests call functions on values in memory, while the SealedClipsCache tests
 * work on real files under a temporary root made for each test. A clip travels from save, through
 * the encoded form, to root/listen/uid/key.pcm, and load brings it back. Refused input is seen as
 * an absent result or an untouched folder.
 */
#include "core/voice/SealedClips.h"

#include "core/documents/JSONValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sys/stat.h>

namespace quillmere::core {
namespace {

namespace fs = std::filesystem;
using SealedClips::Clip;
using SealedClips::Entry;
using SealedClips::Words;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t MiB = 1048576;

TEST(SealedClipsKey, KnownKeyAndFieldRules) {
    // Pins the digest itself: keys name the saved files, so a change in how they are derived would
    // turn clips already on disk into misses. The second check shows that words left out count as
    // empty ones.
    EXPECT_EQ(SealedClips::key("u1", Words("T", "canvas")),
        "52cadd30e4fe17adb481486f79dd6b16180c6b667453617c8f029a692650e9d4");
    EXPECT_EQ(SealedClips::key("u1", Words("T", "canvas")),
        SealedClips::key("u1", Words("T", "canvas", "", "", "", "", "", "", "")));

    const Words base("T", "canvas", "full", "run1", "msg", "text", "user", "title", "name");
    // Two users with the same words must get different keys. With the nine one-field changes and
    // the moved character below that makes 2 + 9 + 1 = 12 distinct keys; a field left out of the
    // digest would repeat the base key and leave 11.
    std::set<std::string> keys{SealedClips::key("u1", base), SealedClips::key("u2", base)};
    for (int field = 0; field < 9; ++field) {
        Words changed = base;
        // The pointers aim into this turn's copy, so the array is rebuilt on each turn. A field
        // added to Words is covered only once it is listed here and the loop bound and the
        // expected count are raised.
        std::string* members[] = {&changed.taskId, &changed.kind, &changed.depth, &changed.runId, &changed.messageId,
            &changed.text, &changed.userMessage, &changed.title, &changed.name};
        members[field]->push_back('x');
        keys.insert(SealedClips::key("u1", changed));
    }
    // A character moved from the end of runId to the start of messageId.
    Words moved = base;
    // "run1" + "msg" and "run" + "1msg" both join to "run1msg", so hashing the fields end to end
    // without their lengths would give the base key again.
    moved.runId = "run";
    moved.messageId = "1msg";
    keys.insert(SealedClips::key("u1", moved));
    EXPECT_EQ(keys.size(), 12u);
    for (const auto& k : keys) {
        ASSERT_EQ(k.size(), 64u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// Random words, multi-byte text and characters moved across field boundaries, against python3's
// hashlib over the same fields.
TEST(SealedClipsKey, AgreesWithAnIndependentDigest) {
    if (std::system("python3 -c 'import hashlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not here";
    // The characters take one to four bytes in UTF-8, so a length counted in characters rather
    // than bytes would change the digest. The quote also has to survive the trip through JSON.
    const std::vector<std::string> alphabet = {"a", "b", "Z", " ", "\u00e9", "\u4e2d", "\U0001F600", "/", "\"", "0"};
    // The fixed seed makes a failing case come back on the next run.
    std::mt19937 random(113);
    std::vector<std::pair<std::vector<std::string>, std::string>> cases;
    for (int n = 0; n < 60; ++n) {
        // Field 0 is the user id; fields 1 to 9 are the words in the order the Words constructor
        // takes them.
        std::vector<std::string> fields(10);
        for (auto& f : fields)
            for (unsigned len = random() % 5; len > 0; --len) f += alphabet[random() % alphabet.size()];
        if (n % 3 == 0 && !fields[4].empty()) {  // runId's last character moves into messageId
            // Steps back over continuation bytes (10xxxxxx) to move a whole character. For 61 C3
            // A9 start goes from 2 to 1, so C3 A9 moves and 61 stays; a split character would
            // leave invalid UTF-8 on both sides.
            std::size_t start = fields[4].size() - 1;
            while (start > 0 && (static_cast<unsigned char>(fields[4][start]) & 0xC0) == 0x80) --start;
            fields[5] = fields[4].substr(start) + fields[5];
            fields[4].resize(start);
        }
        const Words words(
            fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8], fields[9]);
        cases.push_back({fields, SealedClips::key(fields[0], words)});
    }
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    const fs::path input = fs::temp_directory_path() / ("clip-keys-" + std::to_string(::getpid()) + ".json");
    const fs::path program = input.string() + ".py";
    // Removal sits in a destructor because a failed ASSERT returns from the test early. The
    // error_code overloads keep a failed removal from throwing there.
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } cleanup{input, program};
    {
        JSONArray all;
        for (const auto& [fields, key] : cases) {
            JSONArray row;
            for (const auto& f : fields) row.emplace_back(f);
            all.emplace_back(std::move(row));
        }
        // The unnamed stream is closed at the end of the statement, so the whole file is written
        // before Python opens it.
        std::ofstream(input) << writeWireJSON(JSONValue(std::move(all)));
    }
    // Rebuilds the digest input: "c1", then the ten fields, each as a four-byte little-endian byte
    // count followed by its UTF-8 bytes. "T" becomes 01 00 00 00 54, and an empty field still adds
    // four zero bytes.
    const std::string script = "import hashlib,json,struct,sys\n"
                               "for fields in json.load(open(sys.argv[1])):\n"
                               "  data=b''\n"
                               "  for f in ['c1']+fields:\n"
                               "    b=f.encode('utf-8'); data+=struct.pack('<I',len(b))+b\n"
                               "  print(hashlib.sha256(data).hexdigest())\n";
    std::ofstream(program) << script;
    FILE* pipe = ::popen(("python3 '" + program.string() + "' '" + input.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose waits for the script and returns its exit status, so a Python error is reported as
    // such and not just as a digest mismatch.
    EXPECT_EQ(::pclose(pipe), 0);
    std::string expected;
    for (const auto& c : cases) expected += c.second + "\n";
    EXPECT_EQ(output, expected);
}

TEST(SealedClipsFormat, EncodeAndDecode) {
    const Clip clip{{0x01, 0x02}, 24000};
    const Bytes bytes = SealedClips::encode(clip);
    // Four tag bytes "QML1", the rate as a little-endian double (24000 is 0x40D7700000000000),
    // then the samples as they are. The samples therefore start at byte 12.
    EXPECT_EQ(bytes, (Bytes{0x51, 0x4D, 0x4C, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xD7, 0x40, 0x01, 0x02}));
    EXPECT_EQ(SealedClips::decode(std::string(bytes.begin(), bytes.end())), clip);

    const std::string good(bytes.begin(), bytes.end());
    auto withRate = [&](double rate) {
        Bytes b = SealedClips::encode(Clip{{0x01}, rate});
        return std::string(b.begin(), b.end());
    };
    // In order: a header with no samples after it, a wrong tag, input shorter than the tag, empty
    // input, and rates that are zero, negative, infinite or not a number.
    for (const std::string& bad :
        {good.substr(0, 12), std::string("QML2") + good.substr(4), good.substr(0, 3), std::string(), withRate(0),
            withRate(-24000), withRate(std::numeric_limits<double>::infinity()), withRate(std::nan(""))})
        EXPECT_EQ(SealedClips::decode(bad), std::nullopt);
}

TEST(SealedClipsEvictions, KeepTheNewestRunThatFits) {
    using std::chrono::seconds;
    const auto t = [](int s) { return std::chrono::system_clock::time_point(seconds(s)); };
    // The entries come unsorted and are judged from the newest: a and b make 90 MiB and fit, c
    // would bring the total to 130 MiB and goes.
    EXPECT_EQ(SealedClips::evictions({{"c", t(1), 40 * MiB}, {"a", t(3), 50 * MiB}, {"b", t(2), 40 * MiB}},
                  SealedClips::maxClips, SealedClips::maxBytes),
        std::vector<std::string>{"c"});
    // b would fit by itself, but once an entry fails to fit, everything older goes too. What stays
    // is an unbroken run from the newest.
    EXPECT_EQ(SealedClips::evictions({{"a", t(3), SealedClips::maxBytes + 1}, {"b", t(2), 1}}, SealedClips::maxClips,
                  SealedClips::maxBytes),
        (std::vector<std::string>{"a", "b"}));
    // Equal times keep the given order; the count limit applies from the 25th on.
    std::vector<Entry> many;
    for (int i = 0; i < 26; ++i) many.push_back({"f" + std::to_string(i), t(5), 1});
    EXPECT_EQ(SealedClips::evictions(many, 24, SealedClips::maxBytes), (std::vector<std::string>{"f24", "f25"}));
    // A size past any total still evicts everything after it.
    EXPECT_EQ(SealedClips::evictions({{"a", t(3), INT64_MAX}, {"b", t(2), INT64_MAX}}, 24, SealedClips::maxBytes),
        (std::vector<std::string>{"a", "b"}));
}

// Gives each test its own empty root directory and removes it afterwards, so the tests share no
// cached files.
class SealedClipsCache : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string, and root_ is
        // taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "sealed-clips-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path file(const std::string& key) const { return root_ / "listen" / "u1" / (key + ".pcm"); }
    static void setTime(const fs::path& path, std::int64_t seconds) {
        // Access and modification time are both set, to whole seconds.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info { };
        // EXPECT is used because ASSERT needs a function returning void. If stat fails, the zeroed
        // struct makes the result 0, which matches none of the expected modes.
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(SealedClipsCache, FolderRules) {
    EXPECT_EQ(SealedClips::folder("u1", root_), root_ / "listen" / "u1");
    // The explicit length 3 keeps the embedded null; built from the bare literal the string would
    // end after "a".
    for (const std::string& uid : std::vector<std::string>{"..", ".", "", "a/b", std::string("a\0b", 3)}) {
        EXPECT_EQ(SealedClips::folder(uid, root_), std::nullopt) << uid;
        SealedClips::save(uid, "k", Clip{{1, 2}, 24000}, root_);
        EXPECT_EQ(SealedClips::load(uid, "k", root_), std::nullopt);
        SealedClips::forget(uid, root_);
    }
    for (const std::string& key : std::vector<std::string>{"..", ".", "", "a/b", std::string("a\0b", 3)}) {
        // The user id is valid here, so the empty root at the end shows that a bad key is refused
        // before the user's folder is created.
        SealedClips::save("u1", key, Clip{{1, 2}, 24000}, root_);
        EXPECT_EQ(SealedClips::load("u1", key, root_), std::nullopt);
    }
    // Nothing above made a folder or a file.
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(SealedClipsCache, DefaultRootIsTheApplicationsCacheFolder) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    // The values are copied because a later setenv may invalidate the pointers getenv returned.
    const std::optional<std::string> keep = old ? std::optional<std::string>(old) : std::nullopt;
    const char* oldHome = std::getenv("HOME");
    const std::optional<std::string> keepHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
    EXPECT_EQ(SealedClips::folder("u1", std::nullopt), root_ / "Quillmere Host" / "listen" / "u1");
    SealedClips::save("u1", "k", Clip{{1, 2}, 24000}, std::nullopt);
    // Loading through an explicit root proves where the save with no root put its file.
    EXPECT_EQ(SealedClips::load("u1", "k", root_ / "Quillmere Host"), (Clip{{1, 2}, 24000}));
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    ::setenv("HOME", root_.c_str(), 1);
    // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and the path falls back to
    // .cache under HOME.
    EXPECT_EQ(SealedClips::folder("u1", std::nullopt), root_ / ".cache" / "Quillmere Host" / "listen" / "u1");
    // The environment belongs to the whole process, so it is put back for later tests. A variable
    // that was unset is unset again, which differs from setting it to an empty string.
    if (keep)
        ::setenv("XDG_CACHE_HOME", keep->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    if (keepHome)
        ::setenv("HOME", keepHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(SealedClipsCache, SaveLoadForgetAndModes) {
    const Clip clip{{1, 2, 3}, 22050};
    SealedClips::save("u1", "k1", clip, root_);
    EXPECT_EQ(SealedClips::load("u1", "k1", root_), clip);
    EXPECT_EQ(modeOf(root_ / "listen"), 0700u);
    EXPECT_EQ(modeOf(root_ / "listen" / "u1"), 0700u);
    EXPECT_EQ(modeOf(file("k1")), 0600u);
    // A folder found wider is narrowed on the next save.
    fs::permissions(root_ / "listen" / "u1", fs::perms::all);
    SealedClips::save("u1", "k1", Clip{{9}, 8000}, root_);
    EXPECT_EQ(modeOf(root_ / "listen" / "u1"), 0700u);
    EXPECT_EQ(SealedClips::load("u1", "k1", root_), (Clip{{9}, 8000}));

    // Bad data is a miss that leaves the file alone.
    std::ofstream(file("bad"), std::ios::binary) << "QML1junk";
    // The tag is right, but the file's 8 bytes end before the 12-byte header does.
    EXPECT_EQ(SealedClips::load("u1", "bad", root_), std::nullopt);
    EXPECT_TRUE(fs::exists(file("bad")));
    EXPECT_EQ(SealedClips::load("u1", "missing", root_), std::nullopt);

    SealedClips::forget("u1", root_);
    EXPECT_FALSE(fs::exists(root_ / "listen" / "u1"));
    // Forgetting a folder that is already gone, or a user who never had one, must pass quietly.
    SealedClips::forget("u1", root_);
    SealedClips::forget("nobody", root_);
}

TEST_F(SealedClipsCache, EmptyClipWritesNothing) {
    SealedClips::save("u1", "k", Clip{{}, 24000}, root_);
    // Not even the parent folder appears, so the empty clip is turned away before any directory is
    // made.
    EXPECT_FALSE(fs::exists(root_ / "listen"));
}

TEST_F(SealedClipsCache, TheTwentyFifthSaveEvictsTheOldestNotJustLoaded) {
    for (int i = 0; i < 24; ++i) {
        SealedClips::save("u1", "k" + std::to_string(i), Clip{{1, 2}, 24000}, root_);
        // Set times one second apart fix the age order; saves in a quick loop could otherwise
        // share a timestamp.
        setTime(file("k" + std::to_string(i)), 1000000 + i);
    }
    // k0 is the oldest but has just been played, so k1 is the one to go.
    ASSERT_TRUE(SealedClips::load("u1", "k0", root_));
    // This is the 25th file. The load above has to renew k0, which leaves k1, at 1000001, as the
    // oldest.
    SealedClips::save("u1", "k24", Clip{{1, 2}, 24000}, root_);
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(root_ / "listen" / "u1")) left.insert(item.path().filename());
    EXPECT_EQ(left.size(), 24u);
    EXPECT_FALSE(left.contains("k1.pcm"));
    EXPECT_TRUE(left.contains("k0.pcm"));
    EXPECT_TRUE(left.contains("k24.pcm"));
}

// Counts whole-file renames, so a test can see a clip was written before the eviction removed it.
class CountingFiles : public FileOps {
public:
    int renames = 0;
    // Counts the call before passing it on, so a failed rename counts too, and the real rename
    // still takes place.
    int renameFile(const char* from, const char* to) override {
        ++renames;
        return FileOps::renameFile(from, to);
    }
};

TEST_F(SealedClipsCache, LimitSizedClipIsWrittenThenEvicted) {
    CountingFiles files;
    SealedClips::save("u1", "small", Clip{{1, 2}, 24000}, root_, files);
    // Samples of exactly maxBytes pass the size check in save, but the 12-byte header makes the
    // file larger than maxBytes, so eviction removes it straight after the write.
    SealedClips::save(
        "u1", "big", Clip{Bytes(static_cast<std::size_t>(SealedClips::maxBytes), 0x11), 24000}, root_, files);
    EXPECT_EQ(files.renames, 2);
    EXPECT_FALSE(fs::exists(file("big")));
    // The newest entry alone is over the limit, so the older one goes with it.
    EXPECT_FALSE(fs::exists(file("small")));

    // One byte more of samples is refused before writing, so the rename count stays at 2.
    SealedClips::save(
        "u1", "over", Clip{Bytes(static_cast<std::size_t>(SealedClips::maxBytes) + 1, 0), 24000}, root_, files);
    EXPECT_EQ(files.renames, 2);
}

}  // namespace
}  // namespace quillmere::core
