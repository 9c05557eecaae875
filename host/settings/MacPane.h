#pragma once
// The apps and screen pane: whether this computer's tasks may control apps and see the screen
// (while the computer-use helper ships with this copy), and on a test host, once paired, the
// browser extension's connection. The pane keeps no state of its own: it follows the model.

#include "host/settings/BrowserSettings.h"
#include "host/settings/SettingsHost.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGroupBox;
class QVBoxLayout;

namespace quillmere::host {

// One permission row: the title, below it the permission's name in the system settings (with how
// to mend a stale grant while it is not granted), and "Allowed" or a button "Allow…" that runs
// `ask`. The row is returned.
QWidget* accessRow(
    QGroupBox* box, const QString& title, const QString& detail, bool granted, std::function<void()> ask);

class MacPane final : public QWidget {
    Q_OBJECT
public:
    explicit MacPane(SettingsHost& model, QWidget* parent = nullptr);
    // The browser section while it shows.
    BrowserSettings* browser() const { return browser_; }
    // Re-reads the model and shows what it says.
    void refresh();

private slots:
    void modelChanged();

private:
    SettingsHost& model_;
    QVBoxLayout* column_ = nullptr;
    QWidget* permissions_ = nullptr;
    QString permissionsFor_;
    QPointer<BrowserSettings> browser_;
    QWidget* nothing_ = nullptr;
};

}  // namespace quillmere::host
