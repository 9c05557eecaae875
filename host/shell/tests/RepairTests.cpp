// A pairing that can no longer be used while a key change is under way: the start removes it, the
// computer is paired again, and afterwards nothing left of the old change stands in the way of the
// phrase change, the board setup or the share box.

#include "host/shell/tests/PhraseFixture.h"

#include "host/shares/MacShareBoxService.h"

#include <QDir>

namespace quillmere::host::testing {
namespace {

using Item = HostKeychain::Item;

class RepairTest : public PhraseTest {
protected:
    // A pairing of uid-1 / host-1 midway through a change from `oldKey` to `newKey`, whose refresh
    // token is not text, so the start has to remove it.
    void seedUnusablePairingMidChange(bool heldByTheService) {
        const PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        keychain->items().write(Item::pairing, bytes(who.toJSON()));
        keychain->items().write(Item::accountSecret, newKey);
        keychain->items().write(Item::refreshToken, bytes("tok\xff\xfe-1"));
        keychain->items().write(Item::previousAccountSecret, oldKey);
        if (heldByTheService) {
            keychain->items().write(Item::orvoPendingRecovery, bytes("a checkpoint sealed for host-1"));
            keychain->items().write(Item::orvoLocalEditKey, platform::Bytes(16, 0x4d));
        }
    }

    // Whether the share box runs for the pairing now stored, on a host that serves the encrypted
    // board's shares (no profile, no emulators, an installed copy), over the same keychain.
    bool shareBoxRunsAfterwards() {
        auto s = setup();
        s.config.profile.reset();
        s.config.authEmulatorHost.reset();
        s.config.firestoreEmulatorHost.reset();
        s.config.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(closedPort));
        QDir().mkpath(dir.filePath(".local/bin"));
        s.executablePath = dir.filePath(".local/bin/quillmere-host").toStdString();
        // The drain it brings up asks this closed port for everything.
        auto endpoints = std::make_shared<ShareBoxEndpoints>();
        endpoints->documentOrigin = endpoints->apiBase = endpoints->storageBase = endpoints->secureTokenOrigin =
            "http://127.0.0.1:" + std::to_string(closedPort);
        endpoints->projectId = "p";
        s.shareEndpoints = endpoints;
        auto second = std::unique_ptr<AppModel, ModelDeleter>(new AppModel(std::move(s)));
        EXPECT_TRUE(second->isTestOrvoHost());
        const auto stored = keychain->items().read(Item::pairing);
        if (!stored) return false;
        second->setIdentity(
            PairingIdentity::fromJSON(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size())));
        second->refreshShareBox();
        settle();
        const bool runs = second->shareBox().draining();
        second->shareBox().stop();
        second.reset();
        settle();
        return runs;
    }

    const platform::Bytes oldKey = platform::Bytes(16, 0x2a);
    const platform::Bytes newKey = platform::Bytes(16, 0x3c);
};

TEST_F(RepairTest, PairingAgainAfterAWipeMidChangeLeavesNoKeyThatBlocksTheBoard) {
    struct Case {
        const char* name;
        bool heldByTheService;  // an admission the service holds: a pending recovery is stored
        bool pairedWithNewKey;  // the key the new pairing hands over; else the old one
        bool runtimeRetires;    // the old key stays for the runtime, which retires it
    };
    const Case cases[] = {
        {"a change the service holds, paired again with the new key", true, true, false},
        {"a change the service holds, paired again with the old key", true, false, false},
        {"a change of this computer, paired again with the old key", false, false, false},
        {"a change of this computer, paired again with the new key", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->putDocument("users/uid-1", nlohmann::json::object());
        cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
        seedUnusablePairingMidChange(c.heldByTheService);
        Approver::Account account;
        account.secret = c.pairedWithNewKey ? newKey : oldKey;
        addApprover(account).approve();
        const auto childrenBefore = launcher.children.size();

        auto& m = makeModel();
        m.start();
        ASSERT_TRUE(spinUntil([&] { return m.identity().has_value() && launcher.children.size() > childrenBefore; }))
            << hostLog();
        auto* child = launcher.last();
        EXPECT_EQ(item(Item::accountSecret), account.secret);
        for (auto gone : {Item::orvoPendingRecovery, Item::orvoLocalEditKey, Item::orvoVerifiedKey})
            EXPECT_FALSE(item(gone)) << HostKeychain::accountName(gone);
        if (c.runtimeRetires) {
            // The runtime is handed both keys and ends the change as after any local rotation.
            EXPECT_EQ(item(Item::previousAccountSecret), oldKey);
            EXPECT_EQ(m.phraseChange(), PhraseChangeState(PhraseChangeStates::Running{0}));
            say(child,
                R"({"event":"rekey","phase":"done","retire":true})"
                "\n");
        }
        keychainSettled();
        EXPECT_FALSE(item(Item::previousAccountSecret));

        // What the board setup refuses on (a change under way, a pending recovery) is gone; the
        // share box serves the account's shares again.
        EXPECT_TRUE(shareBoxRunsAfterwards());

        // And the phrase can be changed: neither "already under way" nor a changed key after the waits.
        ownerAnswers(Owner::confirmed);
        const auto checksBefore = rekeyChecksSent(*child);
        auto run = launch(model->changePhrase());
        ASSERT_TRUE(spinUntil([&] { return run->done || rekeyChecksSent(*child) > checksBefore; }));
        say(child,
            R"({"event":"rekey-check","ready":true})"
            "\n");
        ASSERT_TRUE(spinUntil([&] { return run->done; }));
        ASSERT_FALSE(run->error) << errorText(*run);
        EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(run->value->kind));
        EXPECT_EQ(item(Item::previousAccountSecret), account.secret);

        model.reset();
        settle();
        keychain->items().deleteAll();
        reasons.clear();
    }
}

}  // namespace
}  // namespace quillmere::host::testing
