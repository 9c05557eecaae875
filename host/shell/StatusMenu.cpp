/*
 * Turns one snapshot of the model into the status line, the detail under it and the list of tray
 * menu items, then turns that list into Qt actions. StatusRules holds the wording and its order of
 * precedence. items() uses those rules to choose what the menu offers, and fill() only renders the
 * result and passes the chosen command to the callback. The rules keep no state, so the same
 * facts, locale and zone lead to the same items.
 */
#include "host/shell/StatusMenu.h"

#include "core/documents/Zones.h"

#include <QAction>
#include <QDateTime>
#include <QFont>
#include <QKeySequence>
#include <QMenu>
#include <QTimeZone>

namespace quillmere::host {

namespace StatusRules {

bool showsSettings(const StatusFacts& facts) {
    return (facts.screen == Screen::checks || facts.screen == Screen::ready) && !facts.firstRunSetup && facts.paired;
}

// The order of the tests is the rule: a condition hides those below it. A paired computer that is
// asleep and has no network reads "Asleep".
std::string statusLine(const StatusFacts& f) {
    if (f.screen == Screen::misplaced) return "Move Quillmere to an install folder";
    if (f.keysLocked) return "Quillmere can't read its keys. Unlock your keyring to continue.";
    if (!f.paired) return f.screen == Screen::unpaired ? "Unpaired" : "Not paired yet";
    if (f.belowMinVersion) return "Update Quillmere to keep running tasks";
    if (f.asleep) return "Asleep";
    if (!f.networkAvailable) return "Waiting for a network";
    const bool idle = std::holds_alternative<CoreState::Idle>(f.core.value);
    // Only an idle runtime shows the lost connection; a running task, a needed action or a stop
    // keeps its own text while offline.
    if (f.offline && idle) return "Reconnecting…";
    if (f.core.isRunning()) return "Running a task";
    if (const auto* attention = std::get_if<CoreState::NeedsAttention>(&f.core.value)) return attention->message;
    if (std::holds_alternative<CoreState::Stopped>(f.core.value)) return "Stopped";
    if (f.core.isStarting()) return "Starting…";
    if (std::holds_alternative<UpdateState::WaitingForDrain>(f.update.value)) return "Installing an update";
    // With nothing above in the way, the provider checks decide: none works, at least one works,
    // or the result is still open.
    if (f.needsSubscription) return "Connect an AI subscription";
    if (!f.workingProviders.empty()) return "Ready";
    return "Checking connections…";
}

std::string shortTime(Date at, const QLocale& locale, std::string_view zone) {
    // Milliseconds, because the zone's offset is added in the same unit. An offset of 7200000
    // turns 12:00 UTC into 14:00; a zone that gives no offset counts as UTC.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // The wall clock is the instant moved by the zone's offset at that instant, read as UTC.
    const std::int64_t offset = core::Zones::offsetAt(zone, ms).value_or(0);
    // Reading the moved instant as UTC keeps Qt from adding the device's offset a second time.
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms + offset, QTimeZone::utc()).time();
    return locale.toString(time, QLocale::ShortFormat).toStdString();
}

std::optional<std::string> statusDetail(const StatusFacts& f, const QLocale& locale, std::string_view zone) {
    if (!f.paired) return std::nullopt;
    // Any update state but Idle takes the line, ahead of a reload text and the last sync.
    if (!std::holds_alternative<UpdateState::Idle>(f.update.value)) return f.updateStatusText;
    if (f.reloadStatusText) return f.reloadStatusText;
    if (!f.lastSync) return "Not synced yet";
    return "Synced " + shortTime(*f.lastSync, locale, zone);
}

}  // namespace StatusRules

namespace StatusMenu {

std::vector<MenuItem> items(const StatusFacts& f, const QLocale& locale, std::string_view zone) {
    std::vector<MenuItem> out;
    MenuItem header{.header = true};
    if (const auto* running = std::get_if<CoreState::Running>(&f.core.value)) {
        // A task without a title reads "Running a task". This header opens the window, while the
        // other one leaves the choice to statusAction.
        header.title = "Running " + running->title.value_or("a task");
        header.command = MenuCommand::openQuillmere;
    } else {
        header.title = StatusRules::statusLine(f);
        header.command = MenuCommand::statusAction;
    }
    header.subtitle = StatusRules::statusDetail(f, locale, zone);
    out.push_back(header);

    // Exactly one of the three items appears. Locked keys are tested before pairing, since a host
    // that cannot read its keys would otherwise be offered pairing or setup instead of another
    // try.
    if (StatusRules::showsSettings(f)) {
        out.push_back({.title = f.needsSubscription ? "Connect an AI Subscription…" : "AI Subscriptions…",
            .command = MenuCommand::subscriptionAction});
    } else if (f.keysLocked) {
        out.push_back({.title = "Try Again", .command = MenuCommand::tryAgain});
    } else {
        out.push_back(
            {.title = f.paired ? "Continue Setup…" : "Pair This Computer…", .command = MenuCommand::showWindowAction});
    }
    out.push_back(MenuItem::line());
    out.push_back({.title = "Open Quillmere", .command = MenuCommand::openQuillmere});
    if (f.paired) {
        out.push_back({.title = "Add This Window", .shortcut = "Ctrl+Alt+T", .command = MenuCommand::clipWindow});
        out.push_back(
            {.title = "Add Part of the Screen…", .shortcut = "Ctrl+Alt+Shift+T", .command = MenuCommand::clipRegion});
    }
    // Offered only when the runtime's kind is "stub".
    if (f.paired && f.coreKind == "stub")
        out.push_back({.title = "Fake a run (stub agent)", .command = MenuCommand::fakeRun});
    out.push_back(MenuItem::line());
    out.push_back({.title = "Settings…", .shortcut = "Ctrl+,", .command = MenuCommand::openSettings});
    if (f.paired)
        out.push_back(
            {.title = "Reload", .shortcut = "Ctrl+Alt+,", .command = MenuCommand::reloadAction, .alternate = true});
    out.push_back({.title = "Quit Quillmere", .shortcut = "Ctrl+Q", .command = MenuCommand::quit});
    return out;
}

// A title such as "Q&A" becomes "Q&&A", which Qt draws as "Q&A". Task titles reach the menu
// through here, so the sign can turn up in them.
QString actionText(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void fill(QMenu& menu, const std::vector<MenuItem>& items, const std::function<void(MenuCommand)>& perform) {
    // Removes the actions of the previous opening, which belong to the menu, so items do not pile
    // up.
    menu.clear();
    for (const auto& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        auto* action = menu.addAction(actionText(item.title));
        action->setEnabled(item.enabled);
        if (item.header) {
            QFont font = menu.font();
            font.setWeight(QFont::DemiBold);
            action->setFont(font);
        }
        if (!item.shortcut.empty()) {
            // Shown beside the title only: the tray menu is no window that could take the keys.
            action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut), QKeySequence::PortableText));
            // Limits the keys to the menu itself, so they do not fire as a window-wide shortcut.
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        // The command and the callback are copied into the connection, because the click comes
        // after this call has returned and the item list may be gone.
        const MenuCommand command = item.command;
        QObject::connect(action, &QAction::triggered, &menu, [perform, command] { perform(command); });
        if (item.subtitle) {
            // Left without a connection: it is text to read, and only the item above it acts.
            auto* line = menu.addAction(actionText(*item.subtitle));
            line->setEnabled(false);
        }
    }
}

}  // namespace StatusMenu

}  // namespace quillmere::host
