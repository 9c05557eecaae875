#pragma once
// A model over the shell's test doubles whose cloud is a loopback cloud (sign-in, documents and the
// service's web API on 127.0.0.1), with helpers to run a model task to its end and to read what the
// cloud was sent.

#include "host/shell/tests/ModelFixture.h"

#include "host/cloud/FirebaseSession.h"
#include "testing/cloud/LoopbackCloud.h"

#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere::host::testing {

using Cloud = quillmere::testing::LoopbackCloud;

inline const std::string hostDocument = "users/uid-1/hosts/host-1";
inline const std::string deviceDocument = "users/uid-1/device_status/host-1";

class ServiceTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        cloud = std::make_unique<Cloud>();
        config.apiBase = QUrl(QString::fromStdString(cloud->origin()));
        config.authEmulatorHost = cloud->hostPort();
        config.firestoreEmulatorHost = cloud->hostPort();
        config.firebaseAPIKey = cloud->options().apiKey;
        config.projectId = cloud->options().projectId;
        config.profile = "servicetest";
        // No agent to run: the programs command answers at once that it is missing.
        config.nodeOverride = dir.filePath("no-such-node").toStdString();
    }

    // A complete pairing for uid-1 / host-1 with a refresh token the cloud accepts.
    std::string seedSignedIn() {
        const auto tokens = cloud->issueTokens("uid-1");
        PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        keychain->items().write(HostKeychain::Item::refreshToken, bytes(tokens.refreshToken));
        keychain->items().write(HostKeychain::Item::pairing, bytes(who.toJSON()));
        return tokens.refreshToken;
    }
    // A model over the seeded pairing, paired as after a start, without the bootstrap running.
    AppModel& pairedModel() {
        seedSignedIn();
        auto& m = makeModel();
        m.setIdentity(
            PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
        m.setScreen(Screen::ready);
        return m;
    }
    void putHostDocument() { cloud->putDocument(hostDocument, {{"name", {{"stringValue", "old"}}}}); }

    // The document patches sent for one document, in order.
    std::vector<Cloud::Request> patches(const std::string& document) const {
        std::vector<Cloud::Request> out;
        for (auto& request : cloud->requests("document.patch"))
            if (Cloud::percentDecode(request.path).find("/documents/" + document) != std::string::npos)
                out.push_back(request);
        return out;
    }
    // The field names of a patch's update mask.
    static std::set<std::string> mask(const Cloud::Request& request) {
        std::set<std::string> names;
        std::stringstream query(request.query);
        std::string part;
        const std::string key = "updateMask.fieldPaths=";
        while (std::getline(query, part, '&'))
            if (part.rfind(key, 0) == 0) names.insert(Cloud::percentDecode(part.substr(key.size())));
        return names;
    }
    // A patch's fields as plain values.
    static FirebaseSession::Fields body(const Cloud::Request& request) {
        return FirebaseSession::decodeFields(request.json()["fields"]);
    }
    std::size_t calls(const std::string& route) const { return cloud->requests(route).size(); }

    std::unique_ptr<Cloud> cloud;
};

}  // namespace quillmere::host::testing
