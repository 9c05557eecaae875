#pragma once
// The AI subscriptions pane: one section for each of the three providers, showing its setup as
// its flow words it (a status line, numbered steps and one main action), with the buttons that
// install, sign in, switch account, test and try again, and while a sign-in runs the panel where
// the code from the provider's page is entered. Everything shown is read from the model each time
// it announces a change; the pane's own state is only which not-set-up provider the user opened.

// Qt's headers come first: the meta-object compiler reads this file and needs them before the
// standard library's concepts that the project headers bring in.
#include <QGroupBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "host/core-link/PairingIdentity.h"
#include "host/providers/CLIKind.h"
#include "host/providers/ProviderFlow.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillmere::host {

class SignInPanel;
class SignInSession;
class Spinner;
class StepRow;
class SymbolText;

// What the pane reads of the model and the operations its buttons call. The model announces a
// change of any of these through its changed(QString) signal, which `changeNotifier` names.
class SubscriptionsPaneHost {
public:
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual const std::optional<std::string>& installError() const = 0;
    virtual const std::optional<std::string>& connectionNotice() const = 0;
    virtual const std::optional<CLIKind>& installing() const = 0;
    virtual const std::shared_ptr<SignInSession>& signIn() const = 0;
    virtual const std::set<CLIKind>& testing() const = 0;
    virtual const std::optional<CLIInfo>& cliInfo(CLIKind kind) const = 0;
    // The provider's setup as the model's state words it now.
    virtual ProviderFlow flowFor(CLIKind kind) const = 0;

    virtual void recheckIfStale() = 0;
    virtual void perform(ProviderFlow::Action action, CLIKind kind) = 0;
    virtual void startSignIn(CLIKind kind) = 0;
    virtual void testProvider(CLIKind kind) = 0;
    virtual void cancelSignIn() = 0;
    virtual QObject* changeNotifier() = 0;

protected:
    ~SubscriptionsPaneHost() = default;
};

// One provider's section: its badge, name and status, the trailing control, the steps while it is
// open (with the sign-in panel under an active sign-in step), the account and last-check rows of
// a connected provider, and an optional footer.
class ProviderSection final : public QGroupBox {
public:
    ProviderSection(SubscriptionsPaneHost& model, CLIKind kind, std::function<void()> expand, QWidget* parent);
    ~ProviderSection() override;

    void set(const ProviderFlow& flow, bool expanded, const std::optional<QString>& footer);
    const ProviderFlow& flow() const { return flow_; }
    bool expanded() const { return expanded_; }
    // The sign-in panel shown now, if any.
    SignInPanel* signInPanel() const;

    // Whether work on another provider, or an unpaired computer, keeps this one's buttons off.
    static bool busy(CLIKind kind, const SubscriptionsPaneHost& model);
    // The main action's label: "Set Up", "Sign In…", "Switch Account…", "Test", "Try Again".
    static QString actionLabel(ProviderFlow::Action action);
    static bool prominent(ProviderFlow::Action action);

private:
    void placeSignInPanel();

    SubscriptionsPaneHost& model_;
    CLIKind kind_;
    std::function<void()> expand_;
    ProviderFlow flow_;
    bool expanded_ = false;

    SymbolText* status_;
    QLabel* detail_;
    QPushButton* cancel_;
    Spinner* spinner_;
    QPushButton* setup_;
    QPushButton* action_;
    QWidget* steps_;
    QVBoxLayout* stepsLayout_;
    std::map<ProviderFlow::StepID, StepRow*> stepRows_;
    QPointer<SignInPanel> panel_;
    QWidget* accountRow_;
    QLabel* account_;
    QPushButton* switchAccount_;
    QWidget* lastCheckRow_;
    QLabel* lastCheck_;
    QPushButton* test_;
    QLabel* footer_;
};

class SubscriptionsPane final : public QWidget {
    Q_OBJECT
public:
    // With `intro`, the last section carries the introduction footer (the settings page shows it;
    // the first-run steps do not).
    SubscriptionsPane(SubscriptionsPaneHost& model, bool intro, QWidget* parent = nullptr);
    ~SubscriptionsPane() override;

    bool isExpanded(CLIKind kind) const;
    const std::optional<CLIKind>& opened() const { return opened_; }
    ProviderSection& section(CLIKind kind) const;

    // "Quillmere runs your tasks with your own subscription. One is enough; add others any time."
    static QString introFooter();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void refresh();
    bool expandedFor(const ProviderFlow& flow) const;
    void followSession();

    SubscriptionsPaneHost& model_;
    bool intro_;
    std::optional<CLIKind> opened_;
    QGroupBox* noticeBox_;
    SymbolText* notice_;
    std::array<ProviderSection*, 3> sections_{};
    QPointer<SignInSession> followed_;
    QMetaObject::Connection sessionChanges_;
};

}  // namespace quillmere::host
