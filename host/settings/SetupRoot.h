#pragma once
// The first-run setup content of the window: three steps (pairing, connecting an AI subscription,
// finishing) under a step header with a bottom bar, and the unpaired and misplaced notices without
// either. The step shown follows the model's screen; the setup itself only moves the screen from
// the connect step to the finish step and ends the first run.

#include "host/settings/HostNavigation.h"
#include "host/settings/SettingsHost.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quillmere::host {

class SubscriptionsPane;

// The row of numbered step circles joined by lines; one accessible element.
class SetupSteps final : public QWidget {
public:
    SetupSteps(std::vector<QString> names, QWidget* parent);
    void setCurrent(int current);
    int current() const { return current_; }
    QSize sizeHint() const override;

    static const std::vector<QString>& stepNames();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QString> names_;
    int current_ = 0;
};

class ConnectStep final : public QWidget {
    Q_OBJECT
public:
    explicit ConnectStep(SettingsHost& model, QWidget* parent = nullptr);
    // No provider set up, none installing and no sign-in running.
    static bool nothingSetUp(const SettingsHost& model);
    SubscriptionsPane* subscriptions() const { return subscriptions_; }
    QString title() const;

private slots:
    void modelChanged();

private:
    void refresh();
    SettingsHost& model_;
    QLabel* title_;
    QWidget* above_;
    QWidget* below_;
    SubscriptionsPane* subscriptions_;
};

class FinishStep final : public QWidget {
    Q_OBJECT
public:
    explicit FinishStep(SettingsHost& model, QWidget* parent = nullptr);
    // Switches launch at login on the first time this computer shows the step.
    void offerLaunchAtLogin();
    QString title() const;
    // The step's title for the model as it stands: the board step when one is pending; else ready
    // only once the agent has answered (idle or running), what it needs while it needs attention,
    // and that it is still starting before that, so a runtime that stops at every start is never
    // called ready.
    static QString titleFor(const SettingsHost& model);

    static constexpr const char* offeredKey = "launchAtLoginOffered";

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void rebuild();
    SettingsHost& model_;
    QLabel* title_;
    QVBoxLayout* formColumn_;
    QWidget* form_ = nullptr;
    QCheckBox* login_ = nullptr;
    QString shownFor_;
};

// The column of header, content and bottom bar.
class SetupFlow final : public QWidget {
    Q_OBJECT
public:
    SetupFlow(SettingsHost& model, std::function<void()> finish, QWidget* parent = nullptr);
    // "pairing", "checks", "ready", "unpaired", "misplaced" or "locked".
    QString step() const;
    SetupSteps* header() const { return header_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* doneButton() const { return done_; }
    QLabel* hint() const { return hint_; }

    static bool boardStepPending(const SettingsHost& model);
    static QString hintText(const SettingsHost& model);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void modelChanged();

private:
    void refresh();

    SettingsHost& model_;
    std::function<void()> finish_;
    SetupSteps* header_;
    QStackedWidget* content_;
    QWidget* pairing_;
    ConnectStep* connect_;
    FinishStep* finishStep_;
    QWidget* unpaired_;
    QWidget* misplaced_;
    QWidget* locked_;
    QWidget* bar_;
    QWidget* waiting_;
    QLabel* hint_;
    QPushButton* continue_;
    QPushButton* done_;
};

class SetupRoot : public QWidget {
    Q_OBJECT
public:
    // `close` closes the window; the finish action calls it unless a board step is pending.
    SetupRoot(SettingsHost& model, HostNavigation& nav, std::function<void()> close, QWidget* parent = nullptr);
    QString step() const { return flow_->step(); }
    SetupFlow* flow() const { return flow_; }

protected:
    // Tab follows the reading order, the steps' rebuilt rows included.
    bool focusNextPrevChild(bool next) override;

private:
    SetupFlow* flow_;
};

}  // namespace quillmere::host
