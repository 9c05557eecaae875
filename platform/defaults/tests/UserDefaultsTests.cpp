#include "platform/defaults/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmere;

TEST(UserDefaultsTests, TheDeviceIdSurvivesARestart)
{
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

TEST(UserDefaultsTests, AMissingValueReadsAsNothingAndTextRoundTrips)
{
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("Quillmere.conf"));
    EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
    defaults.setString("text", "value");
    EXPECT_EQ(defaults.stringForKey("text"), std::optional<std::string>("value"));
}
