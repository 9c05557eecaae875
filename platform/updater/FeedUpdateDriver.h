#pragma once
// The desktop's update machinery: the feed over QtNetwork (no cookies, no cache), the archive
// held in memory and checked for its length and signature as soon as it has arrived, the install
// into the program's own prefix, then a fresh copy of the program started and this one ended.

#include "platform/process/OneShotRun.h"
#include "platform/updater/UpdateDriver.h"
#include "platform/updater/UpdateInstaller.h"
#include "platform/updater/UpdateSignature.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

class QNetworkReply;

namespace quillmere::platform {

class FeedUpdateDriver final : public QObject, public UpdateDriver {
    Q_OBJECT
public:
    struct Options {
        std::string feed;                               // the build's feed address
        std::optional<UpdateSignature::PublicKey> key;  // the build's signing key
        std::string currentVersion;
        std::optional<std::string> systemVersion;
        std::optional<std::filesystem::path> prefix;  // the install prefix of this copy
        OneShotRunner* runner = nullptr;              // runs tar; the system's when null
        std::function<void()> relaunch;               // after a finished install
        std::int64_t maxArchiveBytes = 512LL * 1024 * 1024;
        UpdateInstaller::FileSteps fileSteps{};  // the install's file steps; the system's when empty
        // The longest the feed and the archive may take, each counted from its request: a server
        // that keeps sending a byte now and then never trips the transfer time-out.
        std::chrono::milliseconds feedDeadline{std::chrono::minutes(2)};
        std::chrono::milliseconds downloadDeadline{std::chrono::minutes(30)};
    };
    // Finishes or undoes, in a prefix of ours, a swap an earlier install was cut short in.
    explicit FeedUpdateDriver(Options options);
    // While an install is swapping files this waits until the swap has ended, so quitting never
    // leaves the prefix half swapped; an install that has not begun its swap never begins it.
    ~FeedUpdateDriver() override;

    void start() override;
    void checkInBackground() override;
    bool busy() const { return busy_; }
    // An install action is running on its own thread.
    bool installing() const { return installing_; }

private:
    QNetworkReply* get(const std::string& address, std::chrono::milliseconds deadline);
    void feedArrived(QNetworkReply* reply);
    void download(const AppcastItem& item);
    void archiveArrived(QNetworkReply* reply, const AppcastItem& item, std::shared_ptr<QByteArray> bytes);
    void abort(const UpdateError& error);
    void installFinished(const std::optional<UpdateError>& failure);

    Options options_;
    QNetworkAccessManager network_;
    bool started_ = false;
    bool busy_ = false;
    bool installing_ = false;

    // Shared with the install's thread: whether its swap runs, and whether the driver is going.
    struct SwapState {
        std::mutex mutex;
        std::condition_variable changed;
        bool swapping = false;
        bool ending = false;
    };
    std::shared_ptr<SwapState> swap_ = std::make_shared<SwapState>();
};

}  // namespace quillmere::platform
