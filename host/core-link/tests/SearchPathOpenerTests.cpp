// The host's desktop openers on a virtual X server (where Qt hands a page to xdg-open), from a
// folder that holds a planted xdg-open, with a PATH that names that folder: the planted one never
// runs, and the one in an absolute PATH entry gets every page.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

void writeOpener(const QString& path, const QString& record) {
    QDir().mkpath(QFileInfo(path).path());
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(path.toStdString()) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.toStdString() << "'\n";
    ::chmod(path.toLocal8Bit().constData(), 0755);
}

// A file that doesn't exist gives an empty list, which is how an opener that never ran shows up.
// The empty piece after the last newline is dropped.
std::vector<std::string> lines(const QString& path) {
    QFile f(path);
    std::vector<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const auto& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out.push_back(line.toStdString());
    return out;
}

TEST(SearchPathOpenerTest, ThePlantedOpenerNeverRunsWhateverTheHostOpens) {
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs xvfb)";
    // Three ways for a PATH to reach the start folder: a dot, an empty entry, which a search takes
    // as the current folder, and the relative "bin". The %1 becomes the absolute tools folder.
    for (const char* form : {".:%1:/usr/bin:/bin", "/usr/bin::%1:/bin", "bin:%1:/usr/bin:/bin"}) {
        SCOPED_TRACE(form);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString start = dir.filePath("start");
        const QString planted = dir.filePath("planted-ran");
        const QString safe = dir.filePath("safe-ran");
        // The copy in the start folder answers to the dot and the empty entry, the one below it to
        // "bin".
        writeOpener(start + "/xdg-open", planted);
        writeOpener(start + "/bin/xdg-open", planted);
        writeOpener(dir.filePath("tools/xdg-open"), safe);

        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Relative entries resolve against this folder, so without it the planted scripts could
        // not be found at all.
        run.setWorkingDirectory(start);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Drops any real display; xvfb-run supplies its own, and -a lets it pick a free server
        // number.
        env.remove("DISPLAY");
        env.insert("PATH", QString(form).arg(dir.filePath("tools")));
        run.setProcessEnvironment(env);
        run.start(xvfbRun, {"-a", "-s", "-screen 0 640x480x24", QUILLMERE_OPENER_PROBE, dir.path()});
        ASSERT_TRUE(run.waitForStarted(10000));
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.readAllStandardOutput().trimmed(), "opened");
        EXPECT_EQ(lines(planted), std::vector<std::string>()) << "the planted xdg-open ran";
        // The probe writes note.txt into the folder passed to it, and the opener receives it as a
        // file URL.
        const std::string note = QUrl::fromLocalFile(dir.filePath("note.txt")).toString().toStdString();
        EXPECT_EQ(lines(safe),
            (std::vector<std::string>{"https://quillmere.example/open", "https://quillmere.example/pair?code=ABCD",
                "https://sign-in.example/login", "https://quillmere.example/privacy", note}))
            << "every page reached the opener in the absolute entry";
    }
}

}  // namespace
