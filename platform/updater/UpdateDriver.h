#pragma once
// The update machinery the host's updater wrapper drives: it reads the feed, picks an item,
// downloads and checks the archive, and tells its delegate at each step. When an update is ready
// it hands the delegate an install action that may be held and run later; the delegate answers
// whether it takes charge of running it. FeedUpdateDriver is the desktop's; FakeUpdateDriver the
// tests'.

#include "platform/updater/Appcast.h"
#include "platform/updater/UpdateError.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace quillmere::platform {

class UpdateDriverDelegate {
public:
    // The feed to read, or nothing for the one this build is configured with.
    virtual std::optional<std::string> feedAddress() = 0;
    // The channels offered beside the stable items (those without a channel).
    virtual std::set<std::string> allowedChannels() = 0;
    virtual void didFindValidUpdate(const AppcastItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbort(const UpdateError& error) = 0;
    virtual bool willInstallOnQuit(const AppcastItem& item, std::function<void()> installNow) = 0;

protected:
    ~UpdateDriverDelegate() = default;
};

class UpdateDriver {
public:
    virtual ~UpdateDriver() = default;
    // Throws UpdateError when this copy cannot update itself.
    virtual void start() = 0;
    // One check; a check asked for while one runs is dropped.
    virtual void checkInBackground() = 0;
    UpdateDriverDelegate* delegate = nullptr;
};

// Records the wrapper's requests; the test plays the machinery's callbacks through `delegate`.
class FakeUpdateDriver final : public UpdateDriver {
public:
    void start() override {
        ++starts;
        if (startError) throw *startError;
    }
    void checkInBackground() override { ++checks; }
    int starts = 0;
    int checks = 0;
    std::optional<UpdateError> startError;
};

}  // namespace quillmere::platform
