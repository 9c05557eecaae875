/*
 * Decides from the argument list alone whether the program prints a text and exits or goes on to
 * start. Help and then version are looked for anywhere in the list. After that a single pass from
 * left to right matches each argument against the tables of own and Qt options, stepping over the
 * value an option takes, and the first argument that fits nowhere ends it with an error. No option
 * is carried out here; a list that passes gives no answer.
 */
#include "host/shell/CommandLine.h"

#include "host/core-link/HostConfig.h"
#include "host/settings/HostNavigation.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmere::host::CommandLine {

namespace {

// Built from allHostPanes, so the usage and the pane errors list the same names. The comma goes
// before each name but the first, which leaves none at the end.
std::string paneNames() {
    std::string names;
    for (const auto pane : allHostPanes) {
        if (!names.empty()) names += ", ";
        names += toString(pane).toStdString();
    }
    return names;
}

}  // namespace

std::string usageLine() { return "Usage: quillmere-host [options]\n"; }

std::string usage() {
    return usageLine() +
        "Runs your Quillmere tasks on this computer from the system tray.\n"
        "\n"
        "Options:\n"
        "  -h, --help               show this text and exit\n"
        "  --version                show the version and exit\n"
        "  -ShowSettings            open the window at launch\n"
        "  -Pane NAME               the settings pane to show: " +
        paneNames() +
        "\n"
        "  -SettingsTab N           the settings pane by number: 0 general, 1 tools, 3 subscriptions\n"
        "  -ShowMenu                open the tray menu two seconds after launch\n"
        "  -Reload                  reload the agent eight seconds after launch\n"
        "  Qt's own options (-platform, -display, -session, -style and the like) are passed to Qt.\n"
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

namespace {

// The program's own flags, and its options that take the argument after them.
constexpr std::array ownFlags = {"-ShowSettings", "-ShowMenu", "-Reload", "-DemoState", "-DemoDark", "-DemoChecks",
    "-DemoSettings", "-DemoFinish", "-DemoPairing", "-DemoUnpaired", "-DemoBoardMove", "-DemoGoogle", "-DemoPhrase",
    "-DemoBackdrop"};
// Only the value of -Pane is checked in answer(); the others are stepped over as they are. An
// option missing from these tables is refused as unknown, even if the usage text names it.
constexpr std::array ownValued = {"-Pane", "-SettingsTab", "-ClipDemo", "-Providers"};
// Qt's standard options (QGuiApplication, QApplication and the X11 platform), each with one or
// two leading dashes, as Qt reads them.
constexpr std::array qtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
// These take the next argument as their value. The names style and stylesheet stand in qtJoined as
// well, so both "-style fusion" and "-style=fusion" pass.
constexpr std::array qtValued = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title", "icon"};
// Qt options written only as "-option=value".
constexpr std::array qtJoined = {"qmljsdebugger", "style", "stylesheet"};

// Comparing with a string_view matches the text, not the pointers; the match is exact and
// case-sensitive.
template <std::size_t N> bool listed(const std::array<const char*, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// The Qt option's name without its leading dashes, when the argument is written like one.
std::optional<std::string_view> qtName(std::string_view argument) {
    // Two dashes are tested first, since "--style" also starts with one dash and would otherwise
    // keep the second in its name.
    if (argument.starts_with("--"))
        argument.remove_prefix(2);
    else if (argument.starts_with("-"))
        argument.remove_prefix(1);
    else
        return std::nullopt;
    // A view into the caller's text, valid only as long as that text. A lone "-" gives an empty
    // name, which no table lists.
    return argument;
}

// For errors that the usage line helps with; the -Pane errors list the panes instead.
Answer refused(const std::string& why) { return Answer{"quillmere-host: " + why + "\n" + usageLine(), true}; }

}  // namespace

std::optional<Answer> answer(const std::vector<std::string>& arguments) {
    const auto has = [&](const char* flag) { return std::ranges::find(arguments, flag) != arguments.end(); };
    // Help wins over anything else in the list: "-bogus --help" prints the usage and exits 0.
    if (has("--help") || has("-h") || has("-help")) return Answer{usage()};
    if (has("--version"))
        return Answer{"quillmere-host " + HostConfig::appVersion() + " (" + HostConfig::buildNumber() + ")\n"};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool last = i + 1 == arguments.size();
        // Own options match only as written, with one dash: "--Reload" falls through to the Qt
        // names and is refused.
        if (listed(ownFlags, argument)) continue;
        if (listed(ownValued, argument)) {
            if (argument == "-Pane") {
                // Unlike the other own options, a -Pane without its value is an error, and so is a
                // value that names no pane.
                if (last) return Answer{"quillmere-host: -Pane needs a name: " + paneNames() + "\n", true};
                const auto& name = arguments[i + 1];
                if (!hostPaneFromString(QString::fromStdString(name)))
                    return Answer{
                        "quillmere-host: no pane is named \"" + name + "\"; the panes are " + paneNames() + "\n", true};
            }
            // A value flag given last does nothing, as the launch reads it.
            ++i;
            continue;
        }
        if (const auto name = qtName(argument)) {
            if (listed(qtFlags, *name)) continue;
            if (listed(qtValued, *name)) {
                if (last) return refused(argument + " needs a value");
                // The value is not judged as an option: in "-display :0" the ":0" would otherwise
                // be refused for having no dash.
                ++i;
                continue;
            }
            // For "-style=fusion" the name is "style=fusion", the sign is at 5 and the first five
            // characters, "style", are listed. "-display=:0" is refused, because display is not
            // among the joined names.
            const auto equals = name->find('=');
            if (equals != std::string_view::npos && listed(qtJoined, name->substr(0, equals))) continue;
        }
        // Arguments without a dash end here too, the empty one included.
        return refused("unknown option \"" + argument + "\"");
    }
    return std::nullopt;
}

}  // namespace quillmere::host::CommandLine
