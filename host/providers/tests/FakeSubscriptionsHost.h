#pragma once
// The pane's model for tests: state the test sets, each provider's flow as the test builds it with
// the real builder, and a record of every operation the pane's buttons call.

#include "host/providers/ProviderFlow.h"
#include "host/providers/SignInSession.h"
#include "host/providers/SubscriptionsPane.h"

#include <QObject>
#include <QUrl>

#include <map>
#include <string>
#include <vector>

namespace quillmere::host::testing {

inline std::string actionName(ProviderFlow::Action action) {
    switch (action) {
    case ProviderFlow::Action::install: return "install";
    case ProviderFlow::Action::signIn: return "signIn";
    case ProviderFlow::Action::switchAccount: return "switchAccount";
    case ProviderFlow::Action::test: return "test";
    case ProviderFlow::Action::retry: return "retry";
    }
    return "?";
}

class FakeSubscriptionsHost final : public QObject, public SubscriptionsPaneHost {
    Q_OBJECT
public:
    FakeSubscriptionsHost() {
        pairing = PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
    }

    const std::optional<PairingIdentity>& identity() const override { return pairing; }
    const std::optional<std::string>& installError() const override { return installErrorText; }
    const std::optional<std::string>& connectionNotice() const override { return noticeText; }
    const std::optional<CLIKind>& installing() const override { return installingKind; }
    const std::shared_ptr<SignInSession>& signIn() const override { return session; }
    const std::set<CLIKind>& testing() const override { return testingKinds; }
    const std::optional<CLIInfo>& cliInfo(CLIKind kind) const override { return infos[kind]; }
    ProviderFlow flowFor(CLIKind kind) const override {
        if (const auto it = flows.find(kind); it != flows.end()) return it->second;
        return providerFlow(kind, std::nullopt, false, std::nullopt, false, std::nullopt, now);
    }

    void recheckIfStale() override { calls.push_back("recheckIfStale"); }
    void perform(ProviderFlow::Action action, CLIKind kind) override {
        calls.push_back("perform " + actionName(action) + " " + toString(kind));
    }
    void startSignIn(CLIKind kind) override { calls.push_back("startSignIn " + toString(kind)); }
    void testProvider(CLIKind kind) override { calls.push_back("testProvider " + toString(kind)); }
    void cancelSignIn() override { calls.push_back("cancelSignIn"); }
    QObject* changeNotifier() override { return this; }

    // Tells the pane that the model changed.
    void announce() { emit changed(QStringLiteral("test")); }

    std::optional<PairingIdentity> pairing;
    std::optional<std::string> installErrorText;
    std::optional<std::string> noticeText;
    std::optional<CLIKind> installingKind;
    std::shared_ptr<SignInSession> session;
    std::set<CLIKind> testingKinds;
    mutable std::map<CLIKind, std::optional<CLIInfo>> infos;
    std::map<CLIKind, ProviderFlow> flows;
    ProviderFlow::When now = PairingIdentity::referenceDate();
    std::vector<std::string> calls;

signals:
    void changed(const QString& field);
};

// Catches what the desktop would open in a browser.
class OpenedAddresses final : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace quillmere::host::testing
