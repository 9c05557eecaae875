#pragma once
// One settings page: the view of a pane, built when the pane is selected and dropped with its own
// state when another is. Each time a page comes on screen it refreshes launch at login and the
// computer-use permissions, so the panes show them current.

#include "host/settings/GoogleHostSettings.h"
#include "host/settings/HostNavigation.h"
#include "host/settings/SettingsHost.h"
#include "platform/tasks/TaskScope.h"
#include "host/views/Views.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillmere::host {

// Asks before this computer is unpaired. Returns at once; `onUnpair` runs once the user chose
// "Unpair".
class UnpairConfirmer {
public:
    virtual ~UnpairConfirmer() = default;
    virtual void confirmUnpair(QWidget* parent, std::function<void()> onUnpair) = 0;
};

class AccountPane final : public QWidget {
    Q_OBJECT
public:
    AccountPane(SettingsHost& model, std::function<void()> startSetup, QWidget* parent = nullptr);
    // The dialog that asks before unpairing; a message box unless a test sets another.
    void setConfirmer(std::unique_ptr<UnpairConfirmer> confirmer);
    // Shows the Google sheet (what "Manage…" does); the sheet while it is open.
    void showGoogle();
    GoogleHostSettings* googleSheet() const { return google_; }
    // What "Unpair…" does, and the question it asks.
    void askToUnpair();
    static Views::Confirmation unpairQuestion();

    static QString permissionText(PermissionSetting setting);
    static QString permissionExplanation(PermissionSetting setting);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void rebuild();

    SettingsHost& model_;
    std::function<void()> startSetup_;
    std::unique_ptr<UnpairConfirmer> confirm_;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<GoogleHostSettings> google_;
    QString shownFor_;
    // What the pane starts; dropping the pane cancels it, and what runs on finds the pane gone.
    platform::TaskScope tasks_;
};

class GeneralPane final : public QWidget {
    Q_OBJECT
public:
    GeneralPane(SettingsHost& model, UpdateControl* updater, QWidget* parent = nullptr);
    bool beta() const { return beta_; }
    // The beta switch as the user turns it.
    void setBeta(bool on);

    static constexpr const char* betaChannelKey = "betaChannel";
    // What the pane says where it has no updater (the demo, a copy its package manager updates, a
    // build without the update key): nothing here checks or installs, so nothing is "Up to date".
    static constexpr const char* noUpdaterText = "This copy of Quillmere doesn't update itself.";
    static constexpr const char* noBetaText = "Not available: this copy of Quillmere doesn't update itself.";

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void refresh();
    // Holds and shows the channel, without the switch's signal going off.
    void showBeta(bool on);

    SettingsHost& model_;
    UpdateControl* updater_;
    bool beta_ = false;
    QCheckBox* login_;
    QLabel* status_;
    QPushButton* action_;
    QCheckBox* betaSwitch_;
};

class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    SettingsPage(HostPane pane, SettingsHost& model, UpdateControl* updater, std::function<void()> startSetup,
        QWidget* parent = nullptr);
    HostPane pane() const { return pane_; }
    // The pane's own view (the account, subscriptions, general, tools, apps and screen or board pane).
    QWidget* content() const { return content_; }
    // Whether the content sits in a grouped form.
    bool inForm() const { return inForm_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    HostPane pane_;
    SettingsHost& model_;
    QWidget* content_ = nullptr;
    bool inForm_ = true;
};

}  // namespace quillmere::host
