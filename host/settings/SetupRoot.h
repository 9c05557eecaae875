#pragma once
// The first-run setup content of the window: the pairing screen while this computer is not
// paired, the unpaired and misplaced notices, and the checks step once it is paired.

#include "host/settings/HostNavigation.h"

#include <QWidget>

#include <functional>

class QStackedWidget;

namespace quillmere::host {

class AppModel;

class SetupRoot : public QWidget {
    Q_OBJECT
public:
    SetupRoot(AppModel& model, HostNavigation& nav, std::function<void()> finish, QWidget* parent = nullptr);
    // The step on display: "pairing", "unpaired", "misplaced" or "checks".
    QString step() const;

private:
    void refresh();
    AppModel& model_;
    std::function<void()> finish_;
    QStackedWidget* steps_;
    QWidget* pairing_;
    QWidget* unpaired_;
    QWidget* misplaced_;
    QWidget* checks_;
};

}  // namespace quillmere::host
