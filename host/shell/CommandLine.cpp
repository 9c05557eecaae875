#include "host/shell/CommandLine.h"

#include "host/core-link/HostConfig.h"
#include "host/settings/HostNavigation.h"

#include <algorithm>

namespace quillmere::host::CommandLine {

namespace {

std::string paneNames() {
    std::string names;
    for (const auto pane : allHostPanes) {
        if (!names.empty()) names += ", ";
        names += toString(pane).toStdString();
    }
    return names;
}

}  // namespace

std::string usage() {
    return "Usage: quillmere-host [options]\n"
           "Runs your Quillmere tasks on this computer from the system tray.\n"
           "\n"
           "Options:\n"
           "  -h, --help               show this text and exit\n"
           "  --version                show the version and exit\n"
           "  -ShowSettings            open the window at launch\n"
           "  -Pane NAME               the settings pane to show: " +
        paneNames() +
        "\n"
        "  -Key value               any other pair sets the user default Key for this run\n"
        "\n"
        "Demo (sample data; no account, keyring, runtime or network):\n"
        "  -DemoState               turn demo mode on (the flags below need it)\n"
        "  -DemoDark                the dark appearance\n"
        "  -DemoChecks              the connect step; -Providers SCENARIO picks what it finds\n"
        "                           (claude, codex, antigravity joined by +, or missing, install,\n"
        "                           signin, expired, fallback, cancelled, browser, google, limit,\n"
        "                           plan, noanswer, update, testing)\n"
        "  -DemoSettings            with -DemoChecks, the settings window on AI subscriptions\n"
        "  -DemoFinish              the finish step\n"
        "  -DemoPairing             the pairing screen with a sample code\n"
        "  -DemoUnpaired            the unpaired screen\n"
        "  -DemoBoardMove           a board move in progress\n"
        "  -DemoGoogle              the account pane opens its Google sheet\n"
        "  -DemoPhrase              the board pane opens its recovery-phrase sheet\n"
        "  -DemoBackdrop            a coloured backdrop behind the window\n"
        "  -ClipDemo FILE           the clip card for FILE, a second after launch\n";
}

std::optional<Answer> answer(const std::vector<std::string>& arguments) {
    const auto has = [&](const char* flag) { return std::ranges::find(arguments, flag) != arguments.end(); };
    if (has("--help") || has("-h") || has("-help")) return Answer{usage()};
    if (has("--version"))
        return Answer{"quillmere-host " + HostConfig::appVersion() + " (" + HostConfig::buildNumber() + ")\n"};
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it != "-Pane") continue;
        if (std::next(it) == arguments.end())
            return Answer{"quillmere-host: -Pane needs a name: " + paneNames() + "\n", true};
        const auto& name = *std::next(it);
        if (!hostPaneFromString(QString::fromStdString(name)))
            return Answer{
                "quillmere-host: no pane is named \"" + name + "\"; the panes are " + paneNames() + "\n", true};
    }
    return std::nullopt;
}

}  // namespace quillmere::host::CommandLine
