// The computer's name as the device report files it.
#include "host/service/HostService.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::host {
namespace {

TEST(DeviceNameTest, TheComputerNameIsCutToWholeCharacters) {
    const std::string a127(127, 'a');
    EXPECT_EQ(HostService::deviceName(a127 + "\xc3\xa9\xe2\x82\xac"), a127 + "\xc3\xa9") << "128 characters, not bytes";
    EXPECT_EQ(HostService::deviceName(a127 + "e\xcc\x81x"), a127 + "e\xcc\x81")
        << "a combining mark stays with its letter";
    EXPECT_EQ(HostService::deviceName("Ada\xe2\x80\x99s laptop"), "Ada\xe2\x80\x99s laptop");
}

}  // namespace
}  // namespace quillmere::host
