#pragma once
// The host's test doubles with a loopback cloud: sign-in, documents and the service's web API all
// answer on 127.0.0.1, and an approving device can be added to play the other side of a pairing.
// Over any fixture of the doubles, so the pairing's own tests and the whole model's use one cloud.

#include "host/cloud/FirebaseSession.h"
#include "testing/cloud/LoopbackApprover.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/support/HostDoubles.h"

#include <QFile>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace quillmere::host::testing {

using Cloud = quillmere::testing::LoopbackCloud;
using Approver = quillmere::testing::LoopbackApprover;

template <class Base> class OverPairingCloud : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        Cloud::Options options;
        options.tokenPrefix = "canary-token-";
        cloud = std::make_unique<Cloud>(options);
        this->config.apiBase = QUrl(QString::fromStdString(cloud->origin()));
        this->config.authEmulatorHost = cloud->hostPort();
        this->config.firestoreEmulatorHost = cloud->hostPort();
        this->config.firebaseAPIKey = cloud->options().apiKey;
        this->config.projectId = cloud->options().projectId;
        this->config.profile = "pairtest";
    }
    void TearDown() override {
        Base::TearDown();
        approver.reset();
    }

    // Stores a complete pairing for uid-1 / host-1 with a refresh token the cloud accepts; a model
    // or session made afterwards signs in with it.
    std::string seedSignedIn() {
        const auto tokens = cloud->issueTokens("uid-1");
        PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        this->keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        this->keychain->items().write(HostKeychain::Item::refreshToken, bytes(tokens.refreshToken));
        this->keychain->items().write(HostKeychain::Item::pairing, bytes(who.toJSON()));
        return tokens.refreshToken;
    }

    Approver& addApprover(Approver::Account account = {}) {
        approver.reset();  // the one before lets go of the cloud's routes first
        approver = std::make_unique<Approver>(*cloud, std::move(account));
        approver->setClock([this] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(this->clock.now().time_since_epoch()).count();
        });
        return *approver;
    }

    std::size_t calls(const std::string& route) const { return cloud->requests(route).size(); }

    std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string coreLog() { return fileText(this->config.logsFolder() / "core.log"); }

    std::unique_ptr<Cloud> cloud;
    std::unique_ptr<Approver> approver;
};

using PairingDoublesTest = OverPairingCloud<HostDoublesTest>;

}  // namespace quillmere::host::testing
