#pragma once
// The settings content of the window: the sidebar of panes, always 220 wide, beside the page of
// the selected pane. The sidebar's selection is the navigation's pane; a click that would leave no
// row selected is ignored, so a pane is always selected.

#include "host/settings/HostNavigation.h"
#include "host/settings/SettingsHost.h"
#include "host/settings/SettingsPage.h"
#include "host/views/Views.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QListWidget;
class QListWidgetItem;

namespace quillmere::host {

// The small coloured tile of a pane's symbol.
class SidebarIcon final : public QLabel {
public:
    SidebarIcon(std::string_view symbol, const QColor& tint, QWidget* parent);
};

// The paired account's address over the status line, or "Not paired" over "Pair this computer".
class AccountRow final : public QWidget {
public:
    AccountRow(SettingsHost& model, QWidget* parent);
    void refresh();
    QString title() const;
    QString subtitle() const;

private:
    SettingsHost& model_;
    Views::MiddleElidedLabel* title_;
    QLabel* subtitle_;
};

// A pane's icon and title, with the orange attention mark while `badge` is set.
class SidebarRow final : public QWidget {
public:
    // `gapAbove`: the room kept above the row when it starts a section.
    SidebarRow(HostPane pane, QWidget* parent, int gapAbove = 0);
    void setBadge(bool badge);
    bool badge() const { return badge_; }

private:
    QLabel* mark_;
    bool badge_ = false;
};

class SidebarList final : public QWidget {
    Q_OBJECT
public:
    SidebarList(SettingsHost& model, HostNavigation& nav, QWidget* parent = nullptr);
    QListWidget* list() const { return list_; }
    // The panes listed below the account row, in order.
    std::vector<HostPane> listedPanes() const;
    SidebarRow* row(HostPane pane) const;
    AccountRow* accountRow() const { return account_; }
    // Whether the attention mark belongs on the pane's row now.
    static bool badge(HostPane pane, const SettingsHost& model);

private slots:
    void modelChanged();

private:
    void refresh();
    void selectionChanged();
    QListWidgetItem* item(HostPane pane) const;

    SettingsHost& model_;
    HostNavigation& nav_;
    QListWidget* list_;
    AccountRow* account_;
};

// The page of the selected pane, rebuilt whenever the pane changes.
class SettingsDetail final : public QWidget {
    Q_OBJECT
public:
    SettingsDetail(SettingsHost& model, HostNavigation& nav, UpdateControl* updater, QWidget* parent = nullptr);
    SettingsPage* page() const { return page_; }

private:
    void showPane(HostPane pane);
    SettingsHost& model_;
    UpdateControl* updater_;
    QPointer<SettingsPage> page_;
};

class SettingsSplitController final : public QWidget {
    Q_OBJECT
public:
    SettingsSplitController(
        SettingsHost& model, HostNavigation& nav, UpdateControl* updater, QWidget* parent = nullptr);
    SidebarList* sidebar() const { return sidebar_; }
    SettingsDetail* detail() const { return detail_; }

protected:
    // Tab follows the reading order, the panes' rebuilt rows included.
    bool focusNextPrevChild(bool next) override;

private:
    SidebarList* sidebar_;
    SettingsDetail* detail_;
};

}  // namespace quillmere::host
