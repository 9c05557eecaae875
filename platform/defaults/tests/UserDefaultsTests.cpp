/*
 * Exercises the settings store on real files in temporary folders. Where a value must survive a
 * restart, one store writes in an inner scope and is destroyed at its end, which writes out what
 * is still pending; a second store on the same path then reads it back. The last test looks at the
 * permissions of the file and its folder instead.
 */
#include "platform/defaults/UserDefaults.h"

#include "core/tree/ChatLayout.h"

#include <algorithm>

#include <sys/stat.h>

#include <QFile>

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
    // The first store is gone by now, so the id must have outlived it; asking for the id again
    // must return the stored one, not make another.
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
    // "a/b" and "a//b" must stay two keys, though QSettings by itself collapses repeated slashes.
    // "100%2F" already looks like an escape: its "%" is stored as "%25", giving "100%252F", so it
    // reads back as it was and not as "100/".
    const std::vector<std::string> keys{"a/b", "a//b", "/lead", "trail/", "back\\slash", "100%2F", "qm-device-id"};
    {
        platform::UserDefaults defaults(file);
        for (const auto& key : keys) defaults.setString(key, "v:" + key);
    }
    platform::UserDefaults second(file);
    for (const auto& key : keys) EXPECT_EQ(second.stringForKey(key), std::optional<std::string>("v:" + key)) << key;
    auto listed = second.allKeys();
    // Both lists are sorted because the order in which keys are listed is not the order in which
    // they were set.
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
    // This key has a "/" in it, so listing and reading it both depend on the escaping being undone
    // exactly.
    EXPECT_EQ(second.allKeys(), (std::vector<std::string>{"qm-task-view-v1:WyJ1MSIsImE/Il0="}));
    EXPECT_EQ(second.stringForKey("qm-task-view-v1:WyJ1MSIsImE/Il0="), std::optional<std::string>("chat"));
    core::TaskViewPreferences prefs(second);
    EXPECT_EQ(prefs.layout(std::string("u1"), "a?", "peek", false, false, false), core::ChatLayout::chat);
}

TEST(UserDefaultsTests, BytesRemovalAndKeysSurviveARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quillmere.conf");
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // The 0xff byte is not valid UTF-8, so a detour through text would damage it.
    const std::string bytes("{\"text\":\"a\\u0000\"}\0\xff\n", 22);
    {
        platform::UserDefaults defaults(file);
        defaults.setData("qm-draft-v1:a/b=", bytes);
        defaults.setData("gone", "x");
        // setString() syncs, which puts "gone" in the file as well. The removal after it is not
        // synced and reaches the file when the store is destroyed.
        defaults.setString("text", "t");
        defaults.removeValue("gone");
        EXPECT_EQ(defaults.dataForKey("gone"), std::nullopt);
    }
    platform::UserDefaults second(file);
    EXPECT_EQ(second.dataForKey("qm-draft-v1:a/b="), std::optional<std::string>(bytes));
    // Text and bytes keep their own slots.
    EXPECT_EQ(second.stringForKey("qm-draft-v1:a/b="), std::nullopt);
    EXPECT_EQ(second.dataForKey("text"), std::nullopt);
    auto keys = second.allKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"qm-draft-v1:a/b=", "text"}));
}

TEST(UserDefaultsTests, TheFileIsReadableByItsOwnerOnly) {
    QTemporaryDir dir;
    // The two paths take different ways through the store: one has neither folder nor file yet, so
    // both are created, while the other is an existing file open to all readers that must be
    // tightened.
    const QString fresh = dir.filePath("fresh/Quillmere.conf");
    const QString loose = dir.filePath("Loose.conf");
    {
        QFile f(loose);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nold=1\n");
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(loose).constData(), 0644), 0);
    }
    const auto mode = [](const QString& path) {
        struct stat st { };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Keeps the permission bits and drops the file type that st_mode also carries.
        return st.st_mode & 0777;
    };
    // A fixed umask makes the result independent of the environment: 0022 would let ordinary new
    // files be readable by others. It applies to the whole process, so the old one is put back at
    // the end.
    const mode_t oldMask = ::umask(0022);
    for (const QString& path : {fresh, loose}) {
        {
            platform::UserDefaults defaults(path);
            defaults.setData("qm-draft-v1:x", "secret draft");
            defaults.setString("device", "d");
            // Checked while the store is open, after setString() has synced, and again below once
            // the destructor has run, since either write could change the mode.
            EXPECT_EQ(mode(path), 0600u) << path.toStdString();
        }
        EXPECT_EQ(mode(path), 0600u) << path.toStdString();
        platform::UserDefaults reread(path);
        EXPECT_EQ(reread.dataForKey("qm-draft-v1:x"), std::optional<std::string>("secret draft"));
    }
    EXPECT_EQ(mode(dir.filePath("fresh")), 0700u) << "a folder made for the settings is owner-only";
    ::umask(oldMask);
}
