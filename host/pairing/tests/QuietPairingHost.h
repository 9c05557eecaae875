/*
 * Gives a pairing service under test a host made of plain members. The screen and the identity are
 * stored, so a test can preset them and read them back, while the other setters drop their value.
 * A call that would stop, cancel, remove or start something adds a gtest failure, which is
 * recorded without ending the test, so the operation runs on to its end.
 */
#pragma once
// A pairing host for tests of the pairing's own operations that hand nothing over: its published
// state is plain members, the owner's answers come from a fake, and every hand-over to another
// feature fails the test, since no operation under test may reach one.

#include "host/pairing/PairingService.h"
#include "platform/owner-auth/OwnerAuth.h"
#include "platform/power/FakePowerInhibitor.h"
#include "platform/power/PowerAssertion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host::testing {

class QuietPairingHost final : public PairingHost {
public:
    bool demo() const override { return false; }
    bool isProduction() const override { return false; }
    platform::PowerAssertion& power() override { return assertion; }
    platform::Keychain& synchronizing() override { return platform::Keychain::synchronizing(); }
    platform::OwnerAuth& ownerAuth() override { return owner; }
    void removeDefault(std::string_view) override { ADD_FAILURE() << "a default was removed"; }
    void stopShareBoxIfAllowed() override { ADD_FAILURE() << "the share box was stopped"; }

    const Screen& screen() const override { return shown; }
    void setScreen(Screen value) override { shown = value; }
    const std::optional<PairingIdentity>& identity() const override { return who; }
    void setIdentity(std::optional<PairingIdentity> value) override { who = std::move(value); }
    void setOffer(std::optional<PairingOffer>) override { }
    void setPairingError(std::optional<std::string>) override { }
    void setFirstRunSetup(bool) override { }
    void setWindowWanted(bool) override { }
    void setNeedsBoardSetup(bool) override { }
    void setCore(CoreState) override { }
    void setConnectionNotice(std::optional<std::string>) override { }
    void setInstallError(std::optional<std::string>) override { }
    void setInstalling(std::optional<CLIKind>) override { }
    void setClaude(std::optional<CLIInfo>) override { }
    void setCodex(std::optional<CLIInfo>) override { }
    void setAntigravity(std::optional<CLIInfo>) override { }
    void setLastSync(std::optional<Date>) override { }
    // Returns the member itself, so a test that changes busy changes what the next read sees.
    const bool& orvoBusy() const override { return busy; }
    void setPhraseChange(PhraseChangeState) override { }
    void setLoginPATH(std::optional<std::string>) override { }
    void setDeniedStreak(int) override { }
    void setIdentityRetryAfter(std::optional<Date>) override { }
    void clearDrainReasons() override { }
    void announceICloudCopy() override { }

    void stopTimers() override { ADD_FAILURE() << "the timers were stopped"; }
    void cancelSignIn() override { ADD_FAILURE() << "a sign-in was cancelled"; }
    void stopLaunchAtLogin() override { ADD_FAILURE() << "launch at login was stopped"; }
    // After the recorded failure the answer is false, so a caller that awaits it gets a value and
    // does not hang.
    QCoro::Task<bool> confirmHostRecordGone() override {
        ADD_FAILURE() << "the host record was looked up";
        co_return false;
    }
    // The bare co_return makes this body a coroutine; without it the function would end without
    // returning a task.
    QCoro::Task<> bootstrap(bool) override {
        ADD_FAILURE() << "a start ran";
        co_return;
    }

    platform::FakeOwnerAuth owner;
    platform::FakePowerInhibitor inhibitor;
    // Must stay below inhibitor: members are built in the order they are declared and destroyed in
    // reverse, so the inhibitor is there before the assertion and outlives it.
    platform::PowerAssertion assertion{inhibitor, [](const std::string&) {}};
    Screen shown = Screen::ready;
    // Starts with an identity set; a test of the unpaired case empties this first.
    std::optional<PairingIdentity> who =
        PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
    bool busy = false;
};

}  // namespace quillmere::host::testing
