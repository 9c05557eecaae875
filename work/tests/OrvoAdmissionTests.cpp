// The reservation record of a board admission as the service exchanges it.

#include "work/OrvoAdmission.h"

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::work {
namespace {

using Reservation = OrvoAdmission::Reservation;
using core::CoreError;

TEST(OrvoAdmissionReservation, KeysAreTheFieldNamesAndTheEpochIsOmittedWhenAbsent) {
    const Reservation plain{"0f0e0d0c-0b0a-4908-8706-050403020100", "u", "h", "1.2", std::string(32, 'a'), "proof", {}};
    EXPECT_EQ(core::wire::encode(plain),
        R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","instance":"1.2","pairing":"h","previous":")" +
            std::string(32, 'a') + R"(","proof":"proof","uid":"u"})");
    Reservation withEpoch = plain;
    withEpoch.epoch = "e";
    EXPECT_EQ(core::wire::decode<Reservation>(core::wire::encode(withEpoch)), withEpoch);
    EXPECT_EQ(core::wire::decode<Reservation>(core::wire::encode(plain)), plain);
}

TEST(OrvoAdmissionReservation, EveryKeyButTheEpochIsRequired) {
    for (const char* key : {"id", "uid", "pairing", "instance", "previous", "proof"}) {
        auto object = core::wire::toJSON(Reservation{"i", "u", "p", "1.1", "g", "f", "e"});
        object.objectValue()->erase(key);
        EXPECT_THAT([&] { core::wire::fromJSON<Reservation>(object); }, test::ThrowsCode(CoreError::Code::missingKey))
            << key;
    }
}

}  // namespace
}  // namespace quillmere::work
