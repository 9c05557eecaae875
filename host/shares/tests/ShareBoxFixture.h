#pragma once

// The share box service against the loopback cloud: a scratch data folder with an in-memory keychain,
// a cloud sign-in whose tokens carry this computer's board claims, a ready encrypted board, and the
// service started below its configuration check with every address at the loopback cloud.

#include "host/cloud/tests/OrvoFixture.h"
#include "host/shares/MacShareBoxService.h"

#include "core/documents/Paths.h"
#include "crypto/FieldPath.h"
#include "platform/keychain/MemoryKeychain.h"
#include "work/OrvoAdmission.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host::testsupport {

// A PNG of a square of one colour, as a picture another program shares.
inline std::string png(int side, const QColor& color) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class ShareBoxTest : public OrvoTest {
protected:
    using Fields = OrvoDocuments::Fields;
    static constexpr const char* generation = "0123456789abcdef0123456789abcdef";

    void SetUp() override {
        char pattern[] = "/tmp/share-box-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data = pattern;
        place = {data, &keychain, std::string("G")};
        signIn = std::make_unique<FirebaseSession>(config, cloud.issueTokens(uid).refreshToken, sessionOptions(&clock));
        service = makeService();
    }
    void TearDown() override {
        if (service) service->stop();
        finish();
        service.reset();
        std::filesystem::remove_all(data);
    }

    // The drain and all it waits for come to their end.
    void finish() {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!service || !service->draining()) break;
        }
        spin(50ms);
    }

    MacShareBoxService::Endpoints endpoints() const {
        MacShareBoxService::Endpoints e;
        e.documentOrigin = cloud.origin();
        e.projectId = cloud.options().projectId;
        e.apiBase = cloud.origin();
        e.bucket = "b";
        e.storageBase = cloud.origin();
        e.secureTokenOrigin = cloud.origin() + "/securetoken.googleapis.com";
        return e;
    }
    std::unique_ptr<MacShareBoxService> makeService() {
        MacShareBoxService::Setup s;
        s.place = place;
        s.clock = &clock;
        s.log = log.get();
        s.canvasFolder = canvasFolder;
        s.systemLog = &systemLog;
        s.endpoints = endpoints();
        return std::make_unique<MacShareBoxService>(std::move(s));
    }

    // A configuration of the production cloud: the service's check lets it start.
    static HostConfig production() { return HostConfig(); }
    crypto::SecretBytes secret() const { return crypto::SecretBytes(key->accountSecret()); }
    void start(const std::string& who, const std::string& host, const HostConfig& with = production()) {
        service->start(who, host, secret(), *signIn, with);
    }

    // A user document that shows a ready encrypted board for this computer.
    Fields readyBoard() const {
        return Fields{{"orvo_enrollment", {{"protocol", 1}, {"pairing", pairing}, {"instance", "12.3"}}},
            {"orvo_writes", true}, {"orvo_generation", generation},
            {"orvo_key_proof",
                key->encryptField(
                    "users/" + uid + "/orvo_versions/" + generation, std::string(work::OrvoAdmission::admissionProof))},
            {"hosting", "device"}, {"board_sealed", true}, {"review_account", false}};
    }
    void putUser(const Fields& fields) { cloud.putDocument("users/" + uid, FirebaseSession::encodeFields(fields)); }
    void putTask(const std::string& taskId, const std::string& title) {
        Fields fields{
            {"title", key->encryptField(crypto::FieldPath::task(uid, taskId, "title"), title)}, {"completed", false}};
        cloud.putDocument(core::Paths::task(uid, taskId), FirebaseSession::encodeFields(fields));
    }

    std::filesystem::path folder() const { return data / "group" / "release"; }
    bool has(const char* name) const { return std::filesystem::exists(folder() / name); }
    std::string read(const char* name) const {
        std::ifstream in(folder() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    MacShareBox box(const std::string& host = "host-1") const { return MacShareBox::open(place, uid, host, false); }

    // Runs the event loop until the drain waits on the manual clock (its only timer there).
    bool idle() {
        return testsupport::spinUntil([&] { return clock.pendingTimers() > 0; }, 10s);
    }

    // Lets the drain work until the condition holds, moving the manual clock one second at a time
    // whenever the drain waits; false when it still does not hold after `seconds`.
    bool drainUntil(const std::function<bool()>& condition, int seconds = 10) {
        for (int s = 0; s <= seconds; ++s) {
            testsupport::spinUntil([&] { return condition() || clock.pendingTimers() > 0; }, 10s);
            if (condition()) return true;
            if (s < seconds) clock.advance(1s);
        }
        return condition();
    }

    // Where the service looks for the canvas script (set before makeService).
    std::filesystem::path canvasFolder =
        std::filesystem::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas" / "document";
    std::filesystem::path data;
    platform::MemoryKeychain keychain;
    ShareBoxPlace place;
    std::unique_ptr<FirebaseSession> signIn;
    std::unique_ptr<MacShareBoxService> service;
};

}  // namespace quillmere::host::testsupport
