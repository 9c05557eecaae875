#include "platform/defaults/UserDefaults.h"

#include "core/tree/ChatLayout.h"

#include <algorithm>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmere;

TEST(UserDefaultsTests, TheDeviceIdSurvivesARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quillmere.conf");
    std::string first;
    {
        platform::UserDefaults defaults(file);
        first = core::DeviceIdentity::deviceId(defaults);
    }
    platform::UserDefaults restarted(file);
    EXPECT_EQ(restarted.stringForKey(core::DeviceIdentity::kDefaultsKey), first);
    EXPECT_EQ(core::DeviceIdentity::deviceId(restarted), first);
    EXPECT_EQ(first.size(), 36u);
}

TEST(UserDefaultsTests, AMissingValueReadsAsNothingAndTextRoundTrips) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("Quillmere.conf"));
    EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
    defaults.setString("text", "value");
    EXPECT_EQ(defaults.stringForKey("text"), std::optional<std::string>("value"));
}

TEST(UserDefaultsTests, KeysWithSlashesReadBackByteExact) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quillmere.conf");
    const std::vector<std::string> keys{"a/b", "a//b", "/lead", "trail/", "back\\slash", "100%2F", "qm-device-id"};
    {
        platform::UserDefaults defaults(file);
        for (const auto& key : keys) defaults.setString(key, "v:" + key);
    }
    platform::UserDefaults second(file);
    for (const auto& key : keys) EXPECT_EQ(second.stringForKey(key), std::optional<std::string>("v:" + key)) << key;
    auto listed = second.allKeys();
    std::sort(listed.begin(), listed.end());
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

TEST(UserDefaultsTests, TaskViewChoicesSurviveThroughTheFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quillmere.conf");
    {
        platform::UserDefaults defaults(file);
        core::TaskViewPreferences prefs(defaults);
        prefs.choose(core::ChatLayout::chat, std::string("u1"), "a?", false, false);
    }
    platform::UserDefaults second(file);
    EXPECT_EQ(second.allKeys(), (std::vector<std::string>{"qm-task-view-v1:WyJ1MSIsImE/Il0="}));
    EXPECT_EQ(second.stringForKey("qm-task-view-v1:WyJ1MSIsImE/Il0="), std::optional<std::string>("chat"));
    core::TaskViewPreferences prefs(second);
    EXPECT_EQ(prefs.layout(std::string("u1"), "a?", "peek", false, false, false), core::ChatLayout::chat);
}
