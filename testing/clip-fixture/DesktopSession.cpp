#include "testing/clip-fixture/DesktopSession.h"

#include <gtest/gtest.h>

namespace quillmere::testing::DesktopSession {
namespace {

// Plain pointers: were the run to end without its teardown, nothing is torn down behind Qt's back
// after main has returned.
QApplication* made = nullptr;
PrivateDesktop* started = nullptr;
std::string why;
bool lacking = false;
bool tried = false;

class Teardown final : public ::testing::Environment {
public:
    void TearDown() override {
        delete made;
        made = nullptr;
        delete started;
        started = nullptr;
    }
};
[[maybe_unused]] const auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new Teardown);

}  // namespace

PrivateDesktop* desktop(const char* name, const std::function<bool(std::string&)>& ready) {
    if (!tried) {
        tried = true;
        if (made) {
            why = "the application was made before the desktop";
        } else {
            started = PrivateDesktop::launch(why, &lacking).release();
            if (started && ready && !ready(why)) {
                delete started;
                started = nullptr;
            }
        }
    }
    if (started) application(name);
    return started;
}

QApplication& application(const char* name) {
    if (!made) {
        // Qt keeps the arguments for the application's life.
        static std::string program;
        static int argc = 1;
        static char* argv[] = {nullptr, nullptr};
        program = name;
        argv[0] = program.data();
        made = new QApplication(argc, argv);
    }
    return *made;
}

bool applicationMade() { return made != nullptr; }

const std::string& problem() { return why; }

bool missing() { return lacking; }

}  // namespace quillmere::testing::DesktopSession
