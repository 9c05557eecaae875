#pragma once
// Test double of SleepSource: the test says when the computer sleeps and wakes and sees whether
// the host let the suspend go ahead.

#include "platform/power/SleepSource.h"

namespace quillmere::platform {

class FakeSleepSource final : public SleepSource {
    Q_OBJECT
public:
    using SleepSource::SleepSource;
    void sleepHandled() override { ++handled; }
    void sleep() { emit aboutToSleep(); }
    void wake() { emit woke(); }

    int handled = 0;
};

}  // namespace quillmere::platform
