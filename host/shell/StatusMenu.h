#pragma once
// The status texts and the tray menu as data. The rules are pure functions of a snapshot of the
// model (StatusFacts), so they are tested as tables; StatusMenu::fill turns the item list into
// the QActions of the tray's QMenu each time it is about to show.

#include "host/core-link/CoreState.h"
#include "host/providers/CLIKind.h"
#include "host/core-link/CoreState.h"
#include "host/pairing/PairingOffer.h"
#include "host/providers/CheckState.h"

#include <QLocale>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace quillmere::host {

// What the status texts and the menu are made from, read off the model in one go.
struct StatusFacts {
    Screen screen = Screen::pairing;
    bool paired = false;
    bool keysLocked = false;  // the keyring could not be read at start; the read is retried
    bool firstRunSetup = false;
    CoreState core = CoreState::stopped();
    std::optional<std::string> coreKind;
    bool belowMinVersion = false;
    bool asleep = false;
    bool networkAvailable = true;
    bool offline = false;  // the runtime reports its connection down (offlineSince is set)
    UpdateState update;
    std::string updateStatusText;
    std::optional<std::string> reloadStatusText;
    std::optional<Date> lastSync;
    std::vector<CLIKind> workingProviders;
    bool needsSubscription = false;  // every provider check reported and none works (host/providers)
};

namespace StatusRules {

// The one-line status: the first rule that applies.
std::string statusLine(const StatusFacts& facts);
// The second line under the header; none when not paired.
std::optional<std::string> statusDetail(const StatusFacts& facts, const QLocale& locale, std::string_view zone);
// A time of day (no date) in the locale's short time style, in the given zone (a zone database
// name or a POSIX TZ rule, read by the zone layer as the C library reads TZ; the device's own zone is
// core::Zones::deviceId()). Qt's zone is not asked: it reads a POSIX rule's sign the other way round
// and knows no zone for a TZ that names a file.
std::string shortTime(Date at, const QLocale& locale, std::string_view zone);
// The Settings item's and the header command's condition: the settings window is what opens.
bool showsSettings(const StatusFacts& facts);

}  // namespace StatusRules

enum class MenuCommand {
    none,
    statusAction,
    subscriptionAction,
    openQuillmere,
    reloadAction,
    clipWindow,
    clipRegion,
    fakeRun,
    quit,
    showWindowAction,
    openSettings,
    tryAgain,
};

struct MenuItem {
    bool separator = false;
    std::string title{};  // as the user reads it; "&" is escaped only when it becomes an action
    std::optional<std::string> subtitle{};
    std::string shortcut{};  // portable key sequence text ("Ctrl+Alt+T"); empty for none
    MenuCommand command = MenuCommand::none;
    bool enabled = true;
    bool header = false;     // shown in the menu font at semibold weight
    bool alternate = false;  // stands in for the item above it while a modifier is held elsewhere
    bool operator==(const MenuItem&) const = default;

    static MenuItem line() { return MenuItem{.separator = true}; }
};

namespace StatusMenu {

// The whole menu for one opening.
std::vector<MenuItem> items(const StatusFacts& facts, const QLocale& locale, std::string_view zone);
// "&" doubled, so Qt shows it instead of reading a mnemonic.
QString actionText(const std::string& title);
// Replaces the menu's actions with the items; a subtitle becomes a disabled line under its item.
// Tray menus have no alternate items: an alternate is shown as an item of its own.
void fill(QMenu& menu, const std::vector<MenuItem>& items, const std::function<void(MenuCommand)>& perform);

}  // namespace StatusMenu

}  // namespace quillmere::host
