#pragma once
// The settings content of the window: a sidebar of panes, 220 wide, beside the pane itself. Each
// pane shows its name.

#include "host/settings/HostNavigation.h"

#include <QWidget>

class QLabel;
class QListWidget;

namespace quillmere::host {

class AppModel;

class SettingsSplitController : public QWidget {
    Q_OBJECT
public:
    SettingsSplitController(AppModel& model, HostNavigation& nav, QWidget* parent = nullptr);
    QListWidget* sidebar() const { return sidebar_; }
    QString detailText() const;

private:
    void showPane(HostPane pane);
    AppModel& model_;
    HostNavigation& nav_;
    QListWidget* sidebar_;
    QLabel* detail_;
};

}  // namespace quillmere::host
