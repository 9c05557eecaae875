// The program icon of the demo card, from a desktop entry in the applications folders.
#include "host/clip/ClipAppIcon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>

namespace quillmere::host {
namespace {

TEST(ClipAppIcon, TheFirstEntryOfThatNameDecides) {
    QTemporaryDir root;
    const QString first = root.filePath("first"), second = root.filePath("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    QImage picture(24, 20, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString png = root.filePath("browser.png");
    ASSERT_TRUE(picture.save(png));
    auto write = [](const QString& folder, const char* id, const std::string& text) {
        std::ofstream(QDir(folder).filePath(QString::fromLatin1(id) + ".desktop").toStdString()) << text;
    };
    // Only the second folder has it, with the icon after another group's.
    write(second, "browser",
        "[Desktop Action new-window]\nIcon=/nowhere/else.png\n\n[Desktop Entry]\nType=Application\nName=Browser\nIcon "
        "= " +
            png.toStdString() + "\nExec=browser\n");
    // The first folder's entry for "plain" names no icon, so the second's is not asked.
    write(first, "plain", "[Desktop Entry]\nType=Application\nName=Plain\n");
    write(second, "plain", "[Desktop Entry]\nType=Application\nIcon=" + png.toStdString() + "\n");
    write(second, "missing-file",
        "[Desktop Entry]\nType=Application\nIcon=" + root.filePath("gone.png").toStdString() + "\n");
    struct Case {
        const char* id;
        QSize size;  // 0 × 0: no icon
    };
    for (const Case& c : std::vector<Case>{{"browser", {24, 20}}, {"plain", {0, 0}}, {"missing-file", {0, 0}},
             {"absent", {0, 0}}, {"../second/browser", {0, 0}}, {"", {0, 0}}})
        EXPECT_EQ(ClipAppIcon::fromDesktopEntry(c.id, {first.toStdString(), second.toStdString()}).size(), c.size)
            << c.id;
}

}  // namespace
}  // namespace quillmere::host
