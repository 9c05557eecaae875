#pragma once
// A delegate over the test model: launched as the program launches it, with the cloud session on a
// closed local port, and torn down only once the launch's own cloud work has ended.
#include "host/shell/tests/ModelFixture.h"

#include "host/shell/AppDelegate.h"

#include <QSettings>

namespace quillmere::host::testing {

class DelegateTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        QSettings().remove("settingsPane");
        // A paired launch checks its pairing: the cloud session answers from a closed local port.
        config.authEmulatorHost = config.firestoreEmulatorHost = "127.0.0.1:" + std::to_string(closedPort);
    }
    void TearDown() override {
        // A paired launch's bootstrap reaches its runtime start first, so no cloud request of its
        // pair check is still in flight when the model goes.
        if (delegate && delegate->model().identity()) spinUntil([&] { return !launcher.children.empty(); }, 5000);
        if (delegate) spinUntil([&] { return !delegate->model().service().busy(); });
        delegate.reset();
        ModelTest::TearDown();
    }
    AppDelegate& launch(std::vector<std::string> arguments = {}, bool tray = true) {
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(setup(std::move(arguments))));
        prepare(*delegate);
        delegate->applicationDidFinishLaunching(tray);
        settle();
        return *delegate;
    }
    // Runs before the launch, for a test's own hooks on the delegate.
    virtual void prepare(AppDelegate&) { }

    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace quillmere::host::testing
