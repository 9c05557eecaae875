#pragma once
// Base fixture for tests against a real Secret Service: they must only ever run inside the
// private keyring that tests/with-private-keyring starts, never against the user's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quillmere::platform::fixtures {

class PrivateKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The wrapper points HOME inside its scratch folder; anything else is the user's keyring.
        const char* scratch = std::getenv("QUILLMERE_PRIVATE_KEYRING");
        const char* home = std::getenv("HOME");
        ASSERT_TRUE(scratch && home && std::string(home).starts_with(scratch))
            << "run this through platform/keychain/tests/with-private-keyring";
    }
};

}  // namespace quillmere::platform::fixtures
