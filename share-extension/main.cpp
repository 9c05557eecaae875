// quillmere-share: the share sheet other programs open with what they share (addresses or paths as
// arguments, --text and --title for text). It never touches the network: it reads the account and the
// tasks the host publishes and files one sealed record for the host to deliver.
#include "host/core-link/HostConfig.h"
#include "platform/clock/Clock.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "share-extension/MacShareController.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace quillmere;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("quillmere-share");
    QApplication::setQuitOnLastWindowClosed(false);

    std::string problem;
    const auto input = share::ShareInput::fromArguments(QApplication::arguments().mid(1), &problem);
    if (!input) {
        std::fprintf(stderr,
            "quillmere-share: %s\nusage: quillmere-share [--title TITLE] [--text TEXT] [URL or PATH ...]\n",
            problem.c_str());
        return 2;
    }

    const auto& config = host::HostConfig::current();
    platform::SecretServiceKeychain keychain;
    const host::ShareBoxPlace place{config.dataFolder(), &keychain, platform::Keychain::sharedAccessGroup()};
    const platform::QtImageCodec codec;
    share::MacSheet sheet(place, platform::Clock::system(), codec);
    share::MacShareController window(sheet, config.webBase);
    QObject::connect(
        &window, &share::MacShareController::finished, &app, [](int status) { QApplication::exit(status); });
    window.show();
    QTimer::singleShot(0, &sheet, [&] { sheet.load(*input); });
    return QApplication::exec();
}
