#pragma once
// A model over the shell's test doubles whose cloud is a loopback cloud: sign-in, documents and the
// service's web API all answer on 127.0.0.1, and an approving device can be added to play the other
// side of a pairing.

#include "host/shell/tests/ModelFixture.h"

#include "host/cloud/FirebaseSession.h"
#include "testing/cloud/LoopbackApprover.h"
#include "testing/cloud/LoopbackCloud.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host::testing {

using Cloud = quillmere::testing::LoopbackCloud;
using Approver = quillmere::testing::LoopbackApprover;

class PairingTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        Cloud::Options options;
        options.tokenPrefix = "canary-token-";
        cloud = std::make_unique<Cloud>(options);
        config.apiBase = QUrl(QString::fromStdString(cloud->origin()));
        config.authEmulatorHost = cloud->hostPort();
        config.firestoreEmulatorHost = cloud->hostPort();
        config.firebaseAPIKey = cloud->options().apiKey;
        config.projectId = cloud->options().projectId;
        config.profile = "pairtest";
    }
    void TearDown() override {
        ModelTest::TearDown();
        approver.reset();
    }

    // Stores a complete pairing for uid-1 / host-1 with a refresh token the cloud accepts; the
    // model made afterwards signs in with it.
    std::string seedSignedIn() {
        const auto tokens = cloud->issueTokens("uid-1");
        PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        keychain->write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        keychain->write(HostKeychain::Item::refreshToken, bytes(tokens.refreshToken));
        keychain->write(HostKeychain::Item::pairing, bytes(who.toJSON()));
        return tokens.refreshToken;
    }
    // A model over the seeded pairing with its identity set, as after a paired start, but without
    // the bootstrap running.
    AppModel& pairedModel() {
        auto& m = makeModel();
        m.setIdentity(
            PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
        m.setScreen(Screen::ready);
        return m;
    }

    Approver& addApprover(Approver::Account account = {}) {
        approver.reset();  // the one before lets go of the cloud's routes first
        approver = std::make_unique<Approver>(*cloud, std::move(account));
        approver->setClock([this] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        });
        return *approver;
    }

    // Runs a task to its end on the event loop.
    template <class T> T finish(QCoro::Task<T> task) {
        std::optional<T> result;
        bool done = false;
        auto runner = [](QCoro::Task<T> t, std::optional<T>& out, bool& flag) -> QCoro::Task<> {
            out.emplace(co_await std::move(t));
            flag = true;
        }(std::move(task), result, done);
        EXPECT_TRUE(spinUntil([&] { return done; })) << "the task did not finish";
        return result ? std::move(*result) : T{};
    }
    void finish(QCoro::Task<> task) {
        bool done = false;
        auto runner = [](QCoro::Task<> t, bool& flag) -> QCoro::Task<> {
            co_await std::move(t);
            flag = true;
        }(std::move(task), done);
        EXPECT_TRUE(spinUntil([&] { return done; })) << "the task did not finish";
    }

    std::size_t calls(const std::string& route) const { return cloud->requests(route).size(); }

    std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string coreLog() { return fileText(config.logsFolder() / "core.log"); }

    std::unique_ptr<Cloud> cloud;
    std::unique_ptr<Approver> approver;
};

}  // namespace quillmere::host::testing
