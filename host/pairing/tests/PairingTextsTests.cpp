// The pairing's texts for the log: the offer's expiry in UTC whatever the local zone, and a word list.
#include "host/pairing/PairingService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace quillmere::host {
namespace {

using namespace std::chrono_literals;

TEST(PairingTexts, TheExpiryIsWrittenInUTCWhateverTheLocalZone) {
    const Date when = std::chrono::sys_days(std::chrono::year(2027) / 1 / 31) + 14h + 5min;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham", "Europe/Berlin"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(PairingService::utcText(when), "2027-01-31 14:05:00 +0000") << zone;
    }
    ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(PairingService::quotedList({"able", "bird"}), R"(["able", "bird"])");
}

}  // namespace
}  // namespace quillmere::host
