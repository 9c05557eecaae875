/*
 * Checks a launch marker kept on disk, a mail count and a watchdog report. LaunchGuard's begin
 * tells whether an earlier launch left its marker behind and then leaves one itself; settled
 * removes it, so whether settled ran in between decides what the next begin answers. MailBadge and
 * WatchdogReport get all their input, the time included, as arguments, so fixed values are enough
 * to test them.
 */
#include "core/orvo/ShellReports.h"

#include "core/sync/DurableFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace quillmere::core;

namespace {

class LaunchGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string
        // and is stored only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "launchguard-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(LaunchGuardTest, BeginSettled) {
    // Neither a nor b exists yet, so begin has to make both folders before it can write the
    // marker.
    const LaunchGuard guard(dir_ / "a" / "b");
    EXPECT_EQ(guard.marker(), dir_ / "a" / "b" / "launch-unsettled");
    EXPECT_FALSE(guard.begin());
    EXPECT_EQ(readWholeFile(guard.marker()), "unsettled");
    // The marker of the first begin is still there, so this launch counts as following an
    // unsettled one.
    EXPECT_TRUE(guard.begin());
    guard.settled();
    EXPECT_FALSE(std::filesystem::exists(guard.marker()));
    EXPECT_FALSE(guard.begin());
    guard.settled();
    guard.settled();  // no marker: ignored
    EXPECT_FALSE(guard.begin());
    // Only the marker is left in the folder: no temporary file stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "a" / "b")) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(LaunchGuardTest, UnwritableFolderAnswersFalse) {
    const std::filesystem::path file = dir_ / "plain";
    writeFileDurably(file, "x", FileOps::system());
    const LaunchGuard guard(file);  // the marker's folder is a file
    EXPECT_FALSE(guard.begin());
    // The first call could leave no marker, so the second finds none either.
    EXPECT_FALSE(guard.begin());
}

TEST_F(LaunchGuardTest, DataHomeFolder) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // Copied before setenv runs, since that may invalidate the text getenv pointed to. Later
    // oldXdg only tells an unset variable from an empty one.
    const std::string keep = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    EXPECT_EQ(LaunchGuard::inDataHome("Quillmere")->marker(), dir_ / "Quillmere" / "launch-unsettled");
    // The name has to be one folder directly inside the data home, so the folder itself, its
    // parent and a nested path are refused.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(LaunchGuard::inDataHome(bad)) << bad;
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative value is not used. The fallback ends in share/Q, and the test also accepts that
    // there is none.
    const auto fallback = LaunchGuard::inDataHome("Q");
    if (fallback) {
        EXPECT_EQ(fallback->marker().parent_path().filename(), "Q");
        EXPECT_EQ(fallback->marker().parent_path().parent_path().filename(), "share");
    }
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(MailBadge, Table) {
    struct Row {
        std::optional<std::int64_t> server;
        bool loaded, complete;
        std::int64_t visible, hidden, count;
    };
    // Before loading, the server's number is shown, but never below 0. Once the list is complete,
    // visible decides alone. In between, the larger of visible and server minus hidden is taken:
    // 40 - 5 = 35 beats 2, while 3 - 5 = -2 loses to 2.
    const Row rows[] = {
        {7, false, false, 0, 0, 7},
        {std::nullopt, false, false, 4, 0, 0},
        {-3, false, false, 0, 0, 0},
        {40, true, true, 2, 0, 2},
        {40, true, true, -1, 0, 0},
        {40, true, false, 2, 5, 35},
        {3, true, false, 2, 5, 2},
        {std::nullopt, true, false, 2, 5, 2},
        {std::nullopt, true, false, -2, 5, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MailBadge::count(r.server, r.loaded, r.complete, r.visible, r.hidden), r.count);
}

TEST(WatchdogReport, Document) {
    const JSONObject frame{{"symbol", "main"}};
    // The last text that starts with "screen:" names the screen, here screen:b. The marker with a
    // number as its text is passed over for that but stays in the report.
    const std::vector<JSONObject> markers{
        {{"text", "screen:a"}}, {{"text", "tap"}}, {{"text", "screen:b"}}, {{"text", 3}}};
    // The last 999 microseconds are cut off, not rounded, so reported_at ends in 123.
    const auto now = std::chrono::system_clock::time_point(std::chrono::microseconds(1'760'000'000'123'999));
    const JSONObject doc = WatchdogReport::document(
        2500, {{frame, frame, frame}, {frame, frame, frame}}, markers, "b1", "os1", "dev1", now);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc) keys.push_back(k);
    EXPECT_EQ(keys,
        (std::vector<std::string>{"build", "device", "duration_ms", "kind", "markers", "os", "platform", "reported_at",
            "samples", "screen"}));
    EXPECT_EQ(doc.at("kind"), JSONValue("watchdog"));
    EXPECT_EQ(doc.at("platform"), JSONValue("ios"));
    EXPECT_EQ(doc.at("build"), JSONValue("b1"));
    EXPECT_EQ(doc.at("os"), JSONValue("os1"));
    EXPECT_EQ(doc.at("device"), JSONValue("dev1"));
    EXPECT_EQ(doc.at("duration_ms"), JSONValue(2500));
    EXPECT_EQ(doc.at("screen"), JSONValue("screen:b"));
    EXPECT_EQ(doc.at("reported_at").intValue(), 1'760'000'000'123);
    const JSONArray frames{frame, frame, frame};
    // Each sample's frames sit inside an object, which keeps one array from lying directly in
    // another.
    EXPECT_EQ(doc.at("samples"), JSONValue(JSONArray{JSONObject{{"frames", frames}}, JSONObject{{"frames", frames}}}));
    EXPECT_EQ(doc.at("markers"), JSONValue(JSONArray(markers.begin(), markers.end())));
    EXPECT_FALSE(WatchdogReport::hasNestedArray(JSONValue(doc), false));

    // One marker has no text and "screenish" lacks the colon, so no screen is found.
    const JSONObject empty =
        WatchdogReport::document(1, {}, {{{"note", "x"}}, {{"text", "screenish"}}}, "", "", "", now);
    EXPECT_EQ(empty.at("screen"), JSONValue(""));
    EXPECT_EQ(empty.at("samples"), JSONValue(JSONArray{}));
}

TEST(WatchdogReport, HasNestedArray) {
    auto list = [](std::initializer_list<JSONValue> items) { return JSONValue(JSONArray(items)); };
    const JSONValue one(1);
    EXPECT_TRUE(WatchdogReport::hasNestedArray(list({list({one})}), false));
    EXPECT_FALSE(WatchdogReport::hasNestedArray(list({JSONObject{{"a", list({one})}}}), false));
    EXPECT_TRUE(WatchdogReport::hasNestedArray(JSONObject{{"a", list({list({one})})}}, false));
    EXPECT_FALSE(WatchdogReport::hasNestedArray("x", false));
    // The second argument says that the value itself lies in an array, so even an empty array
    // counts as nested.
    EXPECT_TRUE(WatchdogReport::hasNestedArray(list({}), true));
    EXPECT_FALSE(WatchdogReport::hasNestedArray(list({one, "x"}), false));
}

}  // namespace
