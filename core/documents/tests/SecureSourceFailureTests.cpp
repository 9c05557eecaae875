// When the secure random source fails, nothing that needs its bytes is made from a weaker source:
// share tokens and secrets, and the fresh id of a wake read without one, all fail with
// randomUnavailable.
#include "core/documents/TaskDoc.h"
#include "crypto/SecureRandom.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmere::core;
using quillmere::core::test::ThrowsCode;

namespace {

using FailingSource = quillmere::crypto::FailingSecureRandom;

const std::string taskWithIdlessWake =
    R"({"agent_state":"idle","attachments":[],"canvas_rev":0,"completed":false,"created_at":1,"id":"t",)"
    R"("labels":[],"links":[],"pinned":false,"position":"a0","priority":0,"schedule":{},"title":"T",)"
    R"("updated_at":2,"wakes":[{"at":5}]})";

}  // namespace

TEST(SecureSourceFailure, NothingIsMadeFromAWeakerSource) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"share token", [] { (void)Share::newToken(); }},
        {"share secret", [] { (void)Share::newSecret(); }},
        {"wake without an id", [] { (void)wire::decode<TaskWake>(R"({"at":5})"); }},
        {"task holding a wake without an id", [] { (void)wire::decode<TaskDoc>(taskWithIdlessWake); }},
    };
    for (const Case& c : cases) {
        {
            FailingSource failing;
            EXPECT_THAT(c.make, ThrowsCode(CoreError::Code::randomUnavailable))
                << c.what << " was made without the secure source";
        }
        EXPECT_NO_THROW(c.make()) << c.what;
    }
    // A wake that names its id needs no random bytes and still reads.
    FailingSource failing;
    EXPECT_EQ(wire::decode<TaskWake>(R"({"id":"w","at":5})").id, "w");
}
