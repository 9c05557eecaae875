/*
 * Carries one update check through a chain of network callbacks: the feed is fetched and an item
 * picked, its archive is collected in memory and verified, and the delegate receives an action
 * that installs it. busy_ is held from the feed request until the chain ends, in an abort, in no
 * update or in that action. start must have succeeded first, since the later steps use the key and
 * the prefix it checks. The install runs on its own thread, which works on copies and shares the
 * swap state with the driver.
 */
#include "platform/updater/FeedUpdateDriver.h"

#include "platform/updater/UpdateInstaller.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QNetworkRequest>
#include <QUrl>

namespace quillmere::platform {

namespace {

constexpr int kTransferTimeoutMs = 60000;
// Aborting a reply looks like an error whoever asked for it, so the deadline timer leaves this
// mark for the handlers to tell its abort from the others.
constexpr const char* pastDeadlineProperty = "quillmerePastDeadline";

bool pastDeadline(const QNetworkReply* reply) { return reply->property(pastDeadlineProperty).toBool(); }

}  // namespace

FeedUpdateDriver::FeedUpdateDriver(Options options) : options_(std::move(options)) {
    network_.setCookieJar(nullptr);
    network_.setCache(nullptr);
    if (options_.prefix && UpdateInstaller::userOwned(*options_.prefix)) UpdateInstaller::recover(*options_.prefix);
}

FeedUpdateDriver::~FeedUpdateDriver() {
    // ending is set under the mutex that guards the start of a swap, so either the swap began
    // first and is waited for, or it finds ending set and never begins.
    std::unique_lock lock(swap_->mutex);
    swap_->ending = true;
    swap_->changed.wait(lock, [this] { return !swap_->swapping; });
}

void FeedUpdateDriver::start() {
    if (!options_.key) throw UpdateError(UpdateError::Code::noSigningKey, "this build has no update signing key");
    if (!options_.prefix || !UpdateInstaller::userOwned(*options_.prefix))
        throw UpdateError(UpdateError::Code::packageManaged, "updates for this copy come from the package manager");
    started_ = true;
}

QNetworkReply* FeedUpdateDriver::get(const std::string& address, std::chrono::milliseconds deadline) {
    QNetworkRequest request(QUrl(QString::fromStdString(address)));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTransferTimeoutMs);
    auto* reply = network_.get(request);
    // The transfer time-out restarts with every byte, so a reply that trickles in would never end:
    // the deadline bounds the whole exchange, counted from the moment the request went out.
    auto* whole = new QTimer(reply);
    // The timer is the reply's child and goes with it, so it cannot fire on a deleted reply.
    whole->setSingleShot(true);
    connect(whole, &QTimer::timeout, reply, [reply] {
        // Marked before the abort, which may emit finished before it returns.
        reply->setProperty(pastDeadlineProperty, true);
        reply->abort();
    });
    whole->start(deadline);
    return reply;
}

void FeedUpdateDriver::checkInBackground() {
    if (!delegate || busy_) return;
    if (!started_) {
        delegate->didAbort(UpdateError(UpdateError::Code::noSigningKey, "the updater is not running"));
        return;
    }
    const auto address = delegate->feedAddress().value_or(options_.feed);
    if (!Appcast::isUpdateAddress(address)) {
        abort(UpdateError(UpdateError::Code::feedFailed, "the update feed address is not valid"));
        return;
    }
    busy_ = true;
    auto* reply = get(address, options_.feedDeadline);
    // Zero means no limit: the reply buffers the whole feed until it finishes, and the progress
    // handler below keeps it to maxFeedBytes.
    reply->setReadBufferSize(0);
    QPointer<FeedUpdateDriver> self(this);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > Appcast::maxFeedBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [self, reply] {
        reply->deleteLater();
        if (self) self->feedArrived(reply);
    });
}

void FeedUpdateDriver::installFinished(const std::optional<UpdateError>& failure) {
    installing_ = false;
    if (failure) {
        if (delegate) delegate->didAbort(*failure);
        return;
    }
    if (options_.relaunch) options_.relaunch();
}

void FeedUpdateDriver::abort(const UpdateError& error) {
    // Cleared before the delegate hears of it, so that it may ask for a new check from within
    // didAbort.
    busy_ = false;
    if (delegate) delegate->didAbort(error);
}

void FeedUpdateDriver::feedArrived(QNetworkReply* reply) {
    // Asked before the general error, because a reply aborted at its deadline carries an error
    // too.
    if (pastDeadline(reply)) {
        abort(UpdateError(UpdateError::Code::feedFailed, "the update feed did not arrive in time"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        abort(UpdateError(UpdateError::Code::feedFailed, "the update feed could not be read"));
        return;
    }
    std::optional<AppcastItem> item;
    try {
        item = Appcast::best(Appcast::parse(reply->readAll()), delegate->allowedChannels(), options_.currentVersion,
            options_.systemVersion);
    } catch (const UpdateError& e) {
        abort(e);
        return;
    }
    if (!item) {
        busy_ = false;
        delegate->didNotFindUpdate();
        return;
    }
    // The announced length is judged before the archive is requested, and download then holds the
    // server to it, so together they bound the memory used.
    if (item->length > options_.maxArchiveBytes) {
        abort(UpdateError(UpdateError::Code::downloadFailed, "the update is too large"));
        return;
    }
    delegate->didFindValidUpdate(*item);
    download(*item);
}

void FeedUpdateDriver::download(const AppcastItem& item) {
    auto* reply = get(item.url, options_.downloadDeadline);
    auto bytes = std::make_shared<QByteArray>();
    QPointer<FeedUpdateDriver> self(this);
    // More bytes than the feed announced end the download at once.
    connect(reply, &QNetworkReply::readyRead, this, [reply, bytes, limit = item.length] {
        bytes->append(reply->readAll());
        if (bytes->size() > limit) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [self, reply, bytes, item] {
        reply->deleteLater();
        if (self) self->archiveArrived(reply, item, bytes);
    });
}

void FeedUpdateDriver::archiveArrived(
    QNetworkReply* reply, const AppcastItem& item, std::shared_ptr<QByteArray> bytes) {
    bytes->append(reply->readAll());
    if (pastDeadline(reply)) {
        abort(UpdateError(UpdateError::Code::downloadFailed, "the update did not download in time"));
        return;
    }
    // Too many bytes are tested before the network error because download aborts such a reply:
    // 1235 bytes for an announced 1234 is a wrong size, not a failed download. Too few are tested
    // after it, so a connection broken at 1000 bytes counts as a failed download.
    if (bytes->size() > item.length) {
        abort(UpdateError(UpdateError::Code::lengthMismatch, "the downloaded update has the wrong size"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        abort(UpdateError(UpdateError::Code::downloadFailed, "the update could not be downloaded"));
        return;
    }
    if (bytes->size() != item.length) {
        abort(UpdateError(UpdateError::Code::lengthMismatch, "the downloaded update has the wrong size"));
        return;
    }
    if (!UpdateSignature::verify(*options_.key, *bytes, item.signature)) {
        abort(UpdateError(UpdateError::Code::badSignature, "the update's signature is not valid"));
        return;
    }
    busy_ = false;
    QPointer<FeedUpdateDriver> self(this);
    // Checked again at install time: the action may run long after this point. The install runs tar
    // and moves files, so it runs on a thread of its own; its outcome comes back to this thread by a
    // queued call, and only then are the delegate and the relaunch reached.
    auto installNow = [self, item, bytes] {
        if (!self || self->installing_) return;
        self->installing_ = true;
        auto* runner = self->options_.runner ? self->options_.runner : &OneShotRunner::system();
        // The swap begins only while the driver stays, and the driver does not go while it runs.
        auto steps = self->options_.fileSteps;
        steps.begin = [swap = self->swap_, asked = steps.begin] {
            // The configured hook is asked before the lock is taken, so a slow one does not hold
            // up the destructor.
            if (asked && !asked()) return false;
            const std::lock_guard lock(swap->mutex);
            if (swap->ending) return false;
            swap->swapping = true;
            return true;
        };
        auto* thread =
            QThread::create([self, item, bytes, runner, current = self->options_.currentVersion,
                                key = *self->options_.key, prefix = *self->options_.prefix, steps, swap = self->swap_] {
                std::optional<UpdateError> failure;
                try {
                    UpdateInstaller::install(*bytes, item, current, key, prefix, *runner, steps);
                } catch (const UpdateError& e) {
                    failure = e;
                } catch (const std::exception&) {
                    failure = UpdateError(UpdateError::Code::installFailed, "the update could not be put in place");
                }
                {
                    // Cleared here and not in the queued call: the destructor may be blocking the
                    // thread that would run that call, and would then wait forever.
                    const std::lock_guard lock(swap->mutex);
                    swap->swapping = false;
                }
                swap->changed.notify_all();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, failure] {
                        if (self) self->installFinished(failure);
                    },
                    Qt::QueuedConnection);
            });
        // Nothing joins this thread, so it deletes itself when done.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    };
    delegate->willInstallOnQuit(item, std::move(installNow));
}

}  // namespace quillmere::platform
