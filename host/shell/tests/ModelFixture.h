#pragma once
// A model over the host's test doubles (HostDoubles.h), deleted only once its running work is done.

#include "host/shell/AppModel.h"
#include "platform/owner-auth/OwnerAuth.h"
#include "testing/support/HostDoubles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quillmere::host::testing {

// Deletes a test's model once a programs command still running on a real child, the cloud work of
// the periodic service and the keychain's calls have finished (a coroutine left waiting on a reply
// would leak).
struct ModelDeleter {
    ModelDeleter() = default;
    ModelDeleter(std::default_delete<AppModel>) { }
    void operator()(AppModel* m) const {
        QElapsedTimer t;
        t.start();
        while ((m->programsBusy() || m->service().busy() || m->supervisor().wakeWorkRunning() ||
                   m->keychain().queue()->busy()) &&
            t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        delete m;
    }
};

class ModelTest : public HostDoublesTest {
protected:
    void TearDown() override {
        // The service's timers stop first, so the clock moved on below starts no new heartbeat or
        // probe whose request would still be connecting when the process ends.
        if (model) model->stopTimers();
        // Let waits that sleep on the manual clock run to their end, so no coroutine outlives
        // the model it belongs to.
        for (int i = 0; model && i < 100; ++i) {
            clock.advance(std::chrono::milliseconds(200));
            QCoreApplication::processEvents();
        }
        settle();
        model.reset();
        // Answers of the keychain still on their way reach coroutines whose owner is gone, which end.
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AppModel::Setup setup(std::vector<std::string> arguments = {}) {
        AppModel::Setup s;
        s.config = config;
        s.arguments = std::move(arguments);
        s.environment = environment;
        s.clock = &clock;
        s.launcher = realProcesses ? &platform::ProcessLauncher::system() : &launcher;
        s.power = &power;
        s.defaults = &defaults;
        s.synchronizing = &platform::Keychain::synchronizing();
        s.ownerAuth = &owner;
        s.keychain = keychain;
        s.shell = shell;
        s.executablePath = dir.filePath("Downloads/quillmere-host").toStdString();
        s.home = dir.path().toStdString();
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        s.configHome = configHome ? std::filesystem::path(configHome)
                                  : std::filesystem::path(dir.filePath(".config").toStdString());
        return s;
    }
    // The model, once the keychain has answered what its construction asked (the session's
    // refresh token), so a test starts from a settled model.
    AppModel& makeModel(std::vector<std::string> arguments = {}) {
        model = std::make_unique<AppModel>(setup(std::move(arguments)));
        keychainSettled();
        return *model;
    }
    // Runs the event loop until the keychain has answered everything asked of it and the answers
    // were taken up, including what those ask in turn.
    void keychainSettled() {
        EXPECT_TRUE(spinUntil([&] { return !keychain->queue()->busy() || store->held() > 0; }))
            << "the keychain never answered";
        settle();
    }

    // Starts a paired model and waits until its first runtime child runs.
    platform::FakeChildProcess* startPaired() {
        seedPaired();
        makeModel().start();
        EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime started";
        return launcher.last();
    }
    std::string hostLog() {
        model->log().flush();
        QFile f(QString::fromStdString(model->log().url().string()));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll().toStdString();
    }

    // Declared before the model, so it outlives it; answers through a queued call, as the desktop's.
    platform::FakeOwnerAuth owner;
    std::unique_ptr<AppModel, ModelDeleter> model;
    bool realProcesses = false;
};

}  // namespace quillmere::host::testing
