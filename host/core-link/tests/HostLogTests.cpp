/*
 * Checks HostLog against real files: lines are queued by write, appended to host.log in batches by
 * a worker, and waited for with flush. Each test works in a temporary folder of its own and reads
 * the file back through contents and texts, which strip the time stamp and mark lines that lack
 * one. Tests about load hold the worker inside the beforeAppend hook with a promise, queue lines
 * meanwhile, then fulfil the promise and compare what was written with what was dropped. Others
 * cover file modes, size limits, resets and links planted in the log's place.
 */
#include "host/core-link/HostLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

using quillmere::host::HostLog;
namespace fs = std::filesystem;

namespace {

class HostLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs apart; whatever an aborted run
        // left under the same name is removed first.
        root = fs::temp_directory_path() /
            ("quillmere-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // None of these folders exists yet, so HostLog has to create them. The last one is called
        // "logs", which matters to the tests of reset.
        folder = root / "state" / "Quillmere Host (test)" / "logs";
    }
    void TearDown() override { fs::remove_all(root); }

    // Returns an empty string for a file that cannot be opened as well as for an empty one, so
    // tests that care about the difference check existence or mode too.
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Gives the permission bits without the file type, following links. A missing file gives 0,
    // which matches none of the modes expected here.
    static unsigned mode(const fs::path& p) {
        struct stat st { };
        if (::stat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    fs::path root;
    fs::path folder;
};

// Whether a line starts with "YYYY-MM-DDTHH:MM:SSZ " (std::regex would recurse per character on
// long lines).
bool stamped(std::string_view line) {
    // Each 'd' stands for one digit and the other characters must match exactly. The form is 21
    // characters long, the same 21 that texts cuts off. A shorter line is refused before it is
    // indexed.
    const std::string_view form = "dddd-dd-ddTdd:dd:ddZ ";
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool ok = form[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == form[i];
        if (!ok) return false;
    }
    return true;
}

// The texts of the file's lines, or "<malformed>..." for a line without the stamp.
std::vector<std::string> texts(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(file);
    std::string line;
    // A final newline does not produce an extra empty entry, so the number of texts is the number
    // of lines in the file.
    while (std::getline(in, line)) {
        if (stamped(line))
            out.push_back(line.substr(21));
        else
            out.push_back("<malformed>" + line);
    }
    return out;
}

}  // namespace

TEST_F(HostLogTest, WritesStampedLinesInCallOrder) {
    HostLog log(folder);
    // Checked before the first write: the constructor alone creates the folder, its parent and the
    // file, and closes them to other users.
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder.parent_path()), 0700u);
    EXPECT_EQ(mode(log.url()), 0600u);
    log.write("core: started");
    log.write("");
    for (int i = 0; i < 200; ++i) log.write("n=" + std::to_string(i));
    log.flush();
    const std::string file = contents(log.url());
    const std::string first = file.substr(0, file.find('\n'));
    EXPECT_TRUE(stamped(first)) << first;
    // 21 characters of stamp and 13 of text make 34, so nothing else stands between them.
    EXPECT_EQ(first.size(), 21u + std::string("core: started").size());
    std::tm stamp{};
    // strptime stops after the Z and ignores the text behind it. timegm then reads the fields as
    // UTC; mktime would shift them by the local time zone.
    ASSERT_NE(::strptime(first.c_str(), "%Y-%m-%dT%H:%M:%SZ", &stamp), nullptr);
    const auto written = ::timegm(&stamp);
    EXPECT_LE(std::abs(written - std::time(nullptr)), 5) << "the stamp is the UTC time of the call";
    auto lines = texts(file);
    // The two lines before the loop and the 200 from it: an empty text still gets a line of its
    // own.
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0], "core: started");
    EXPECT_EQ(lines[1], "");
    for (int i = 0; i < 200; ++i) ASSERT_EQ(lines[2 + i], "n=" + std::to_string(i));
    EXPECT_EQ(file.back(), '\n');
}

TEST_F(HostLogTest, ControlCharactersCannotForgeALine) {
    struct Case {
        std::string text;
        std::string want;
    };
    // Control characters become visible escapes, including the line breaks outside ASCII (U+0085,
    // U+2028, U+2029), while ordinary characters such as an accented letter stay as they are. The
    // NUL case passes its length of 8, since a plain literal would end at the NUL. The literal
    // after \x85 is split because the following "e" would be read as another hex digit.
    std::vector<Case> cases = {
        {"a\nb", "a\\nb"},
        {"x\r\n2025-01-01T00:00:00Z forged", "x\\r\\n2025-01-01T00:00:00Z forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
        {"del\x7f", "del\\x7f"},
        {"nel\xc2\x85"
         "end",
            "nel\\u0085end"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostLog::lineText(c.text), c.want);

    // The same texts now take the whole way through the file. A line break that got through
    // unescaped would raise the line count above the number of cases.
    HostLog log(folder);
    for (const auto& c : cases) log.write(c.text);
    log.flush();
    auto lines = texts(contents(log.url()));
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].want);
}

TEST_F(HostLogTest, LongTextIsCutAtACharacterBoundary) {
    // Each NUL grows to the four characters \x00, so this text would come out about four times the
    // limit if the cut measured the input and not the escaped result.
    std::string text = "x" + std::string(HostLog::maxTextBytes, '\0');
    std::string cut = HostLog::lineText(text);
    EXPECT_LT(cut.size(), HostLog::maxTextBytes + 64);
    EXPECT_NE(cut.find("more bytes)"), std::string::npos);

    std::string accents;
    while (accents.size() < HostLog::maxTextBytes + 10) accents += "\xc3\xa9";
    // The leading "a" puts each two-byte letter at an odd offset. What is kept must be that one
    // byte plus whole pairs, which is why the size less one has to be even.
    std::string cutAccents = HostLog::lineText("a" + accents);
    const std::string suffixStart = "\xe2\x80\xa6 (";
    auto at = cutAccents.rfind(suffixStart);
    ASSERT_NE(at, std::string::npos);
    std::string kept = cutAccents.substr(0, at);
    EXPECT_EQ((kept.size() - 1) % 2, 0u) << "a UTF-8 sequence was split";
    // stoul reads the number and stops at the text after it. These letters are not escaped, so
    // bytes kept plus bytes reported as cut must equal the input: accents and the leading "a".
    const std::size_t more = std::stoul(cutAccents.substr(at + suffixStart.size()));
    EXPECT_EQ(kept.size() + more, accents.size() + 1);
}

TEST_F(HostLogTest, ExistingFolderAndFileKeepModesAndContent) {
    fs::create_directories(folder);
    // 0750 and 0640 differ from the 0700 and 0600 a new log gets, so a constructor that reset the
    // modes would be noticed.
    fs::permissions(folder, fs::perms(0750));
    { std::ofstream(folder / "host.log") << "old line\n"; }
    fs::permissions(folder / "host.log", fs::perms(0640));
    {
        // No flush here: closing the log at the end of the block has to bring the queued line to
        // the file.
        HostLog log(folder);
        log.write("new line");
    }
    EXPECT_EQ(mode(folder), 0750u);
    EXPECT_EQ(mode(folder / "host.log"), 0640u);
    auto file = contents(folder / "host.log");
    // "old line\n" is nine bytes long. It has no stamp, so it is compared by itself and the
    // appended rest goes through texts.
    EXPECT_EQ(file.substr(0, 9), "old line\n");
    EXPECT_EQ(texts(file.substr(9)), std::vector<std::string>{"new line"});
}

TEST_F(HostLogTest, DeletedFileDropsLinesUntilRestart) {
    {
        HostLog log(folder);
        log.write("one");
        log.flush();
        // Deleted under a running log, the file is not created again by later writes; that takes a
        // new HostLog, as the second half shows.
        fs::remove(log.url());
        log.write("vanishes");
        log.flush();
        EXPECT_FALSE(fs::exists(log.url()));
    }
    HostLog again(folder);
    EXPECT_EQ(mode(again.url()), 0600u);
    again.write("two");
    again.flush();
    EXPECT_EQ(texts(contents(again.url())), std::vector<std::string>{"two"});
}

TEST_F(HostLogTest, ResetEmptiesOnlyTheLogsFolder) {
    HostLog log(folder);
    log.write("before");
    // Another file and a subfolder inside the logs folder must go, while beside.txt, one level up,
    // must stay.
    std::ofstream(folder / "core.log") << "core output\n";
    fs::create_directories(folder / "old");
    std::ofstream(folder.parent_path() / "beside.txt") << "keep\n";
    // Called without a flush, so "before" may be in the file or still queued; it must be gone in
    // either case.
    log.reset();
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(log.url()), 0600u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"host.log"});
    EXPECT_EQ(contents(log.url()), "");
    EXPECT_TRUE(fs::exists(folder.parent_path() / "beside.txt"));
    log.write("after");
    log.flush();
    EXPECT_EQ(texts(contents(log.url())), std::vector<std::string>{"after"});
}

TEST_F(HostLogTest, ResetNeverRemovesAFolderThatIsNotALogsFolder) {
    struct Case {
        std::string name;
        fs::path dir;
        bool viaLink;
    };
    // A reset clears a folder only if it really is one called "logs". The second case has the
    // right name but is a link to a folder with another name.
    std::vector<Case> cases = {
        {"a folder with another name", root / "home", false},
        {"a link named logs", root / "elsewhere" / "logs", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = root / "precious";
        fs::create_directories(target);
        std::ofstream(target / "keep.txt") << "keep\n";
        fs::path dir = c.dir;
        if (c.viaLink) {
            fs::create_directories(dir.parent_path());
            fs::create_directory_symlink(target, dir);
        } else {
            dir = target;
        }
        HostLog log(dir);
        log.write("line");
        log.reset();
        EXPECT_TRUE(fs::exists(target / "keep.txt"));
        // This holds whether host.log was emptied or was not created behind the link, since
        // contents gives an empty string for both.
        EXPECT_EQ(contents(target / "host.log"), "");
        fs::remove_all(root);
    }
}

// While the disk does not take lines (here: the worker is held before its first write), lines
// beyond the queue's bound are dropped and counted, and the count is logged once lines flow again.
TEST_F(HostLogTest, QueueIsBoundedWhileTheFileIsBlocked) {
    std::promise<void> disk;
    HostLog::Options options;
    // Larger than everything the queue can hold, so the file does not roll over and every line can
    // be counted in one place.
    options.maxFileBytes = 4 * HostLog::maxQueuedBytes;
    // The shared future can be copied into the hook and waited on repeatedly; after set_value each
    // wait returns at once.
    options.beforeAppend = [slow = disk.get_future().share()] { slow.wait(); };
    HostLog log(folder, options);

    // The 100 bytes of room keep the appended number from pushing a text over the limit and having
    // it cut.
    const std::string big(HostLog::maxTextBytes - 100, 'x');
    // Enough lines to fill the queue by their text alone, and 20 more.
    const std::size_t lines = HostLog::maxQueuedBytes / big.size() + 20;
    for (std::size_t i = 0; i < lines; ++i) log.write(big + std::to_string(i));

    disk.set_value();
    log.flush();
    log.write("after");
    log.flush();
    const std::string received = contents(log.url());

    auto all = texts(received);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.back(), "after");
    const std::string& note = all[all.size() - 2];
    ASSERT_EQ(note.rfind("log: dropped ", 0), 0u) << note;
    // "log: dropped " is 13 characters long, so the count starts right behind it.
    const std::size_t dropped = std::stoul(note.substr(13));
    EXPECT_GE(dropped, 15u);
    // The two lines taken off are the note and "after"; what remains, plus the dropped count, must
    // be the number written.
    EXPECT_EQ(all.size() - 2 + dropped, lines) << "every line was either written or counted";
}

// A link planted where the log folder or the log file belongs is never followed: the link's target
// gets no line and keeps its mode.
TEST_F(HostLogTest, APlantedLinkIsNeverWrittenThrough) {
    struct Case {
        std::string name;
        bool linkFolder;
    };
    for (const Case& c : {Case{"the logs folder", true}, Case{"host.log", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = root / "target";
        fs::create_directories(target);
        // 0755 here and 0644 below differ from the modes a log gives its own folder and file, so a
        // mode change made through the link would show.
        fs::permissions(target, fs::perms(0755));
        std::ofstream(target / "host.log") << "theirs\n";
        fs::permissions(target / "host.log", fs::perms(0644));
        fs::create_directories(folder.parent_path());
        if (c.linkFolder) {
            fs::create_directory_symlink(target, folder);
        } else {
            fs::create_directories(folder);
            fs::create_symlink(target / "host.log", folder / "host.log");
        }
        {
            HostLog log(folder);
            log.write("secret-free line");
            log.flush();
            // The reset prepares the folder and file afresh, so the link is tried a second time,
            // with another line after it.
            log.reset();
            log.write("after reset");
            log.flush();
        }
        EXPECT_EQ(contents(target / "host.log"), "theirs\n");
        EXPECT_EQ(mode(target), 0755u);
        EXPECT_EQ(mode(target / "host.log"), 0644u);
        fs::remove_all(root);
    }
}

// A runtime writing garbage must not flood the log: repeats of one text inside the window become one
// line with their count, and a later repeat after the window is written again.
TEST_F(HostLogTest, RepeatsWithinTheWindowCollapseIntoOneCountedLine) {
    auto now = std::chrono::steady_clock::time_point{};
    HostLog::Options options;
    // The clock is a variable that moves only where the test advances it, so the 20,000 writes
    // below fall at one instant however long they take.
    options.steadyNow = [&] { return now; };
    HostLog log(folder, options);
    log.write("core: not an event: x");
    for (int i = 0; i < 19'999; ++i) log.write("core: not an event: x");
    // A different text ends the run, and the count of the run before it is logged first. "core:
    // exited" then repeats once inside the window, and the write after the clock moves by exactly
    // repeatWindow counts as outside it, which gives five lines.
    log.write("core: exited");
    log.write("core: exited");
    now += options.repeatWindow;
    log.write("core: exited");
    log.flush();
    const auto lines = texts(contents(log.url()));
    EXPECT_EQ(lines,
        (std::vector<std::string>{"core: not an event: x", "log: the line above repeated 19999 more times",
            "core: exited", "log: the line above repeated 1 more times", "core: exited"}));
    log.write("core: exited");
    log.flush();
    EXPECT_EQ(texts(contents(log.url())).size(), 6u) << "a flush ends the run: the text is written again";
}

TEST_F(HostLogTest, APastLimitFileBecomesTheOneBeforeAndANewFileBegins) {
    HostLog::Options options;
    // A line takes 68 to 70 bytes with stamp and newline, so 200 of them come to 13,890 bytes. Two
    // files of about 4096 cannot hold that: the file rolls over more than once and the oldest
    // lines are lost.
    options.maxFileBytes = 4096;
    HostLog log(folder, options);
    for (int i = 0; i < 200; ++i) log.write("line " + std::to_string(i) + std::string(40, '.'));
    log.flush();
    ASSERT_TRUE(fs::exists(log.previousURL()));
    // The 200 bytes allowed above the limit are more than any one of these lines takes.
    EXPECT_LE(fs::file_size(log.url()), 4096u + 200u);
    EXPECT_LE(fs::file_size(log.previousURL()), 4096u + 200u);
    EXPECT_EQ(mode(log.url()), 0600u);
    const auto now = texts(contents(log.url()));
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.back(), "line 199" + std::string(40, '.')) << "the newest lines are in host.log";
    const auto before = texts(contents(log.previousURL()));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back().substr(0, 5), "line ");
    // stoi reads the number after "line " and stops at the dots. The last line of the older file
    // must come before the first line of the newer one.
    EXPECT_LT(std::stoi(before.back().substr(5)), std::stoi(now.front().substr(5))) << "host.log.1 holds older lines";

    log.reset();
    EXPECT_FALSE(fs::exists(log.previousURL())) << "a reset leaves only an empty host.log";
}

// A pipe (nobody reading it) or a link planted at host.log neither freezes the host nor takes its
// lines: the log says once on standard error why, and its lines follow there.
TEST_F(HostLogTest, APlantedPipeOrLinkAtTheFileSendsTheLogToStandardError) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
    };
    // Opening a pipe for writing normally blocks until somebody reads from it, so a log that
    // opened it carelessly would hang this test.
    const std::vector<Case> cases = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link",
            [this](const fs::path& p) {
                std::ofstream(root / "theirs") << "theirs\n";
                fs::create_symlink(root / "theirs", p);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0700));
        c.plant(folder / "host.log");
        ::testing::internal::CaptureStderr();
        {
            // Lives inside the capture, and is closed before the capture ends, so that everything
            // it sends to standard error is caught.
            HostLog log(folder);
            log.write("one line");
            log.flush();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(" log: " + (folder / "host.log").string() +
                      " is not a regular file, so this log goes to standard error\n"),
            std::string::npos)
            << err;
        // The Z is the end of the time stamp: lines sent to standard error are stamped like those
        // in the file.
        EXPECT_NE(err.find("Z one line\n"), std::string::npos) << err;
        if (c.name == "link") {
            EXPECT_EQ(contents(root / "theirs"), "theirs\n");
        }
    }
}

namespace {

// Whether this process holds host.log open right now (the writer's only handle on it).
bool holdsOpen(const fs::path& file) {
    std::error_code ec;
    const auto target = fs::weakly_canonical(file, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor may be closed between listing and reading its link. The separate error code
        // turns that into an empty path, which does not match, and avoids an exception.
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == target) return true;
    }
    return false;
}

}  // namespace

// A backlog goes to the file a batch at a time: while thousands of lines are written, the file is
// opened a handful of times, not once per line.
TEST_F(HostLogTest, ABacklogIsWrittenInBatchesNotAFileOpenPerLine) {
    std::promise<void> disk;
    auto held = disk.get_future().share();
    int opens = 0;
    bool first = true;
    fs::path url;
    HostLog::Options options;
    // Far above what 4000 lines need, so no roll-over adds openings of its own.
    options.maxFileBytes = 64 * 1024 * 1024;
    // The first call holds the worker until the whole backlog is queued. From then on each call
    // that finds host.log closed counts as one opening, since a batch keeps it open between its
    // lines.
    options.beforeAppend = [&] {
        if (first) {
            first = false;
            held.wait();
        }
        // Before each line of a batch after its first, the file is already open.
        if (!holdsOpen(url)) ++opens;
    };
    HostLog log(folder, options);
    // Must be set before the first write, because from then on the hook reads it on the worker.
    url = log.url();
    const int lines = 4000;
    const std::string text(90, 'x');
    for (int i = 0; i < lines; ++i) log.write(text + std::to_string(i));
    disk.set_value();
    log.flush();
    const auto written = texts(contents(log.url()));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(written.back(), text + std::to_string(lines - 1));
    // A line is 21 bytes of stamp, 90 of text, up to 4 digits and a newline, 116 at most. Taking
    // 120 and adding 4 leaves some slack over the number of full batches.
    const int bound = static_cast<int>(lines * 120 / HostLog::batchBytes) + 4;
    EXPECT_LE(opens, bound) << "the file was opened per line";
}

// At quit the log gets a bounded wait: what the disk has not taken by then is dropped, and one line
// counts it. Every line is either in the file or counted.
TEST_F(HostLogTest, ABoundedFlushDropsWhatIsLeftWithOneCountingLine) {
    std::promise<void> disk;
    auto held = disk.get_future().share();
    HostLog::Options options;
    options.beforeAppend = [held] { held.wait(); };
    std::size_t lines = 3000;
    {
        HostLog log(folder, options);
        for (std::size_t i = 0; i < lines; ++i) log.write("sign-in needed " + std::to_string(i));
        // The disk takes nothing until the bound has passed.
        EXPECT_FALSE(log.flush(std::chrono::milliseconds(20)));
        // Released before the block ends: with the worker still waiting in the hook, the log could
        // not finish as it is destroyed.
        disk.set_value();
    }
    const auto written = texts(contents(folder / "host.log"));
    ASSERT_FALSE(written.empty());
    const std::string& note = written.back();
    const std::string head = "log: dropped ";
    ASSERT_EQ(note.rfind(head, 0), 0u) << note;
    // The search starts behind the head, so it finds the space after the number and compares the
    // rest of the note.
    EXPECT_EQ(note.substr(note.find(' ', head.size())), " lines still waiting at quit");
    const std::size_t dropped = std::stoul(note.substr(head.size()));
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(written.size() - 1 + dropped, lines) << "a line was lost without being counted";
    // What was written is an unbroken run from the first line on; the dropped ones are the newest.
    for (std::size_t i = 0; i + 1 < written.size(); ++i) ASSERT_EQ(written[i], "sign-in needed " + std::to_string(i));

    // A flush whose lines reach the disk in time drops nothing.
    HostLog calm(folder / "calm" / "logs");
    calm.write("one");
    EXPECT_TRUE(calm.flush(std::chrono::milliseconds(60'000)));
    EXPECT_EQ(texts(contents(calm.url())), std::vector<std::string>{"one"});
}

// A wipe's reset removes the lines still waiting with the folder they were meant for: it waits for
// the batch under way only, never for the backlog line by line.
TEST_F(HostLogTest, AResetDoesNotWaitForTheBacklog) {
    std::promise<void> disk;
    auto held = disk.get_future().share();
    std::atomic<int> appended{0};
    HostLog::Options options;
    options.maxFileBytes = 64 * 1024 * 1024;
    options.beforeAppend = [&] {
        // appended++ yields the old value, so the hook blocks on its first call alone and counts
        // on every one. The counter is atomic because the test thread reads it meanwhile.
        if (appended++ == 0) held.wait();
    };
    HostLog log(folder, options);
    const std::string text(1000, 'y');
    const int lines = 3000;
    for (int i = 0; i < lines; ++i) log.write(text + std::to_string(i));
    while (appended.load() == 0) std::this_thread::yield();  // the worker holds its first batch
    // Runs on another thread because the reset waits for the batch under way, and that batch waits
    // for this thread to call set_value. Called directly, the two would wait for each other.
    auto reset = std::async(std::launch::async, [&] { log.reset(); });
    // The reset takes the backlog away before it waits; only then does the disk move again.
    for (int i = 0; i < 60'000 && log.waiting() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The disk is still held here, so the queue can be empty only because the reset discarded it,
    // not because the worker wrote it.
    EXPECT_EQ(log.waiting(), 0u);
    disk.set_value();
    reset.get();
    // One batch holds at most batchBytes divided by the 1000-byte text, plus a little for
    // rounding. Working through the backlog would bring the count towards 3000.
    EXPECT_LE(appended.load(), static_cast<int>(HostLog::batchBytes / text.size()) + 2)
        << "the reset waited for the backlog";
    EXPECT_EQ(contents(log.url()), "");
    log.write("after the reset");
    log.flush();
    EXPECT_EQ(texts(contents(log.url())), std::vector<std::string>{"after the reset"});
}
