// quillmere-share: the share sheet other programs open with what they share (addresses or paths as
// arguments, --text and --title for text). It never touches the network: it reads the account and the
// tasks the host publishes and files one sealed record for the host to deliver.
#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostConfig.h"
#include "host/shares/CanvasBridge.h"
#include "platform/clock/Clock.h"
#include "platform/images/AppIcons.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/process/SearchPath.h"
#include "share-extension/MacShareController.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

constexpr const char* kUsage = "usage: quillmere-share [--title TITLE] [--text TEXT] [URL or PATH ...]\n"
                               "       quillmere-share --help | --version\n";

// The program's own options, read before Qt sees anything: among them are names Qt would take as
// its own (it reads "--title" as a window title on X11). They stay the bytes the system passed, so a
// path whose name is not UTF-8 still names its file.
std::vector<std::string> ownArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

// --help or --version among the options (before "--"), whatever else is given. "-help" too, as the
// host takes it.
std::optional<std::string> infoOption(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") break;
        if (a == "--help" || a == "-help" || a == "-h") return "--help";
        if (a == "--version") return a;
        // A value is no option, whatever it spells.
        if (a == "--text" || a == "--title") ++i;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can search PATH: the sign-in page opens through Qt's desktop opener.
    platform::keepAbsoluteSearchPath();
    const std::vector<std::string> arguments = ownArguments(argc, argv);
    if (const auto info = infoOption(arguments)) {
        if (*info == "--version")
            std::printf("quillmere-share %s (%s)\n", host::HostConfig::appVersion().c_str(),
                host::HostConfig::buildNumber().c_str());
        else
            std::printf("quillmere-share: share links, text, pictures and files with Quillmere Host\n%s", kUsage);
        return 0;
    }
    std::string problem;
    const auto input = share::ShareInput::fromArguments(arguments, &problem);
    if (!input) {
        std::fprintf(stderr, "quillmere-share: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }

    // Qt is given the program's name alone, so it takes none of the share's arguments.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("quillmere-share");
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmere-share"));
    QApplication::setWindowIcon(platform::AppIcons::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    const auto& config = host::HostConfig::current();
    // The keyring is reached through its worker only: the desktop's prompt may be up for as long as
    // a person takes, and the window keeps working meanwhile.
    auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    platform::KeychainQueue keyring(keychain);
    host::ShareBoxPlace place{config.dataFolder(), keychain.get(), platform::Keychain::sharedAccessGroup()};
    // Entries of the box that are not what the host writes are skipped; the line says which.
    place.log = [](const std::string& line) { std::fprintf(stderr, "quillmere-share: %s\n", line.c_str()); };
    const platform::QtImageCodec codec;
    share::MacSheet sheet(place, keyring, platform::Clock::system(), codec);
    // The canvas script comes with the agent runtime: without it pictures cannot become a canvas.
    sheet.setPicturesAvailable(host::CanvasBridge::available(host::CoreProcess::resourceFolder()));
    share::MacShareController window(sheet, config.webBase);
    QObject::connect(
        &window, &share::MacShareController::finished, &app, [](int status) { QApplication::exit(status); });
    window.show();
    QTimer::singleShot(0, &sheet, [&] { sheet.load(*input); });
    const int status = QApplication::exec();
    // The window is closed: a keyring call still in flight is given up, and the answers reach the
    // sheet's waiting loads and saves, which end, before the sheet and the keyring go.
    keyring.stop();
    QCoreApplication::sendPostedEvents();
    return status;
}
