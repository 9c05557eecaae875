#include "platform/keychain/SecretServiceKeychain.h"

// GLib's headers first: they name a member "signals", which Qt's headers define as a keyword.
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere::platform {
namespace {

// GLib and libsecret handles, each released by its own function when it goes.
template <class T, auto Release> struct Releaser {
    void operator()(T* handle) const noexcept { Release(handle); }
};
void unrefObject(GCancellable* object) noexcept { g_object_unref(object); }
void freeObjectList(GList* list) noexcept { g_list_free_full(list, g_object_unref); }
void freeText(gchar* text) noexcept { g_free(text); }
using CancellablePtr = std::unique_ptr<GCancellable, Releaser<GCancellable, unrefObject>>;
using HashTablePtr = std::unique_ptr<GHashTable, Releaser<GHashTable, g_hash_table_unref>>;
using ItemListPtr = std::unique_ptr<GList, Releaser<GList, freeObjectList>>;
using SecretValuePtr = std::unique_ptr<SecretValue, Releaser<SecretValue, secret_value_unref>>;
using ErrorPtr = std::unique_ptr<GError, Releaser<GError, g_error_free>>;
using TextPtr = std::unique_ptr<gchar, Releaser<gchar, freeText>>;

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "org.quillmere.Keychain";
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[2] = {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// The attribute table of one address (or of a whole service when account is nothing). The
// strings must outlive the table.
struct Attributes {
    std::string service;
    std::optional<std::string> account;
    std::string group;
    HashTablePtr table;

    Attributes(std::string s, std::optional<std::string> a, const std::optional<std::string>& g)
        : service(std::move(s)), account(std::move(a)), group(g.value_or("")) { }
    Attributes(const Attributes& other) : service(other.service), account(other.account), group(other.group) { }
    GHashTable* get() {
        if (!table) {
            table.reset(g_hash_table_new(g_str_hash, g_str_equal));
            g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
            if (account)
                g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
            g_hash_table_insert(table.get(), const_cast<char*>("access-group"), const_cast<char*>(group.c_str()));
        }
        return table.get();
    }
};

std::int32_t statusOf(const GError* error, GCancellable* ours) {
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return KeychainStatus::interactionNotAllowed;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return KeychainStatus::notAvailable;
        return KeychainStatus::ioError;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return g_cancellable_is_cancelled(ours) ? KeychainStatus::timedOut : KeychainStatus::userCanceled;
    }
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return KeychainStatus::notAvailable;
    return KeychainStatus::ioError;
}

[[noreturn]] void fail(GError* raw, GCancellable* cancellable) {
    const ErrorPtr error(raw);
    throw KeychainFailure(statusOf(error.get(), cancellable));
}

// Items at an address without unlocking anything or loading secrets.
ItemListPtr search(Attributes& attrs, SecretSearchFlags flags, GCancellable* cancellable) {
    GError* error = nullptr;
    ItemListPtr items(secret_password_searchv_sync(schema(), attrs.get(), flags, cancellable, &error));
    if (error) fail(error, cancellable);
    return items;
}

// Whether the calling thread is the application's main thread, whose event loop must keep running.
bool onMainThread() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `work` on a worker thread and waits at most `timeout` for it. On time-out the call is
// cancelled and abandoned; the worker finishes on its own and drops its result. On the main thread
// the wait runs the event loop, so the windows paint and answer input while a prompt is up.
template <class R> R bounded(std::chrono::milliseconds timeout, std::function<R(GCancellable*)> work) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<R> result;
        std::exception_ptr error;
        QObject* waker = nullptr;  // the main thread's waiting loop, told through a queued call
    };
    auto state = std::make_shared<State>();
    CancellablePtr cancellable(g_cancellable_new());
    // The worker holds its own reference: it may outlive this call.
    CancellablePtr forWorker(G_CANCELLABLE(g_object_ref(cancellable.get())));

    const bool main = onMainThread();
    // Only the main thread waits in a loop (one made elsewhere, or with no application, only warns).
    std::optional<QEventLoop> loop;
    if (main) state->waker = &loop.emplace();
    std::thread([state, forWorker = std::move(forWorker), work = std::move(work)] {
        std::optional<R> result;
        std::exception_ptr error;
        try {
            result.emplace(work(forWorker.get()));
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->error = error;
            state->finished = true;
            // Under the lock: the loop is still there, since the waiting side lets go of it only
            // after taking the lock.
            if (state->waker) QMetaObject::invokeMethod(state->waker, "quit", Qt::QueuedConnection);
        }
        state->done.notify_all();
    }).detach();

    bool finished = false;
    if (main) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &*loop, &QEventLoop::quit);
        deadline.start(timeout);
        {
            std::lock_guard lock(state->mutex);
            finished = state->finished;
        }
        // Input waits for the answer: a click or key handled meanwhile would reach code that is
        // still inside the call that asked, half way through what it does.
        if (!finished) loop->exec(QEventLoop::ExcludeUserInputEvents);
        std::lock_guard lock(state->mutex);
        state->waker = nullptr;
        finished = state->finished;
    } else {
        std::unique_lock lock(state->mutex);
        finished = state->done.wait_for(lock, timeout, [&] { return state->finished; });
    }
    if (!finished) {
        // The call in flight is cancelled, so it cannot complete later unnoticed.
        g_cancellable_cancel(cancellable.get());
        throw KeychainFailure(KeychainStatus::timedOut);
    }
    std::lock_guard lock(state->mutex);
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->result);
}

// One text from each item at an address, in the service's order, as a bounded call; `text`
// returns nothing to leave an item out.
template <class F> std::vector<std::string> eachItem(std::chrono::milliseconds timeout, Attributes attrs, F text) {
    return bounded<std::vector<std::string>>(timeout, [attrs, text](GCancellable* cancellable) mutable {
        const auto found = search(attrs, SECRET_SEARCH_ALL, cancellable);
        std::vector<std::string> out;
        for (GList* l = found.get(); l != nullptr; l = l->next) {
            if (auto t = text(SECRET_RETRIEVABLE(l->data))) out.push_back(std::move(*t));
        }
        return out;
    });
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) { }

std::optional<Bytes> SecretServiceKeychain::read(const KeychainItemRef& item) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    return bounded<std::optional<Bytes>>(timeout_, [attrs](GCancellable* cancellable) mutable {
        GError* error = nullptr;
        const SecretValuePtr value(secret_password_lookupv_binary_sync(schema(), attrs.get(), cancellable, &error));
        if (error) fail(error, cancellable);
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            Bytes bytes(
                reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
            return std::optional<Bytes>(std::move(bytes));
        }
        // Nothing came back. An item that exists but stayed locked is a failure, not an absence.
        if (search(attrs, SECRET_SEARCH_ALL, cancellable)) throw KeychainFailure(KeychainStatus::interactionNotAllowed);
        return std::optional<Bytes>();
    });
}

void SecretServiceKeychain::write(const KeychainItemRef& item, const Bytes& value, const std::string& label) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    bounded<bool>(timeout_, [attrs, value, label](GCancellable* cancellable) mutable {
        const SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
            static_cast<gssize>(value.size()), "application/octet-stream"));
        GError* error = nullptr;
        // Stores replace an existing item with the same attributes, so an address holds one item.
        gboolean ok = secret_password_storev_binary_sync(
            schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), cancellable, &error);
        if (error) fail(error, cancellable);
        if (!ok) throw KeychainFailure(KeychainStatus::ioError);
        return true;
    });
}

bool SecretServiceKeychain::remove(const KeychainItemRef& item) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    return bounded<bool>(timeout_, [attrs](GCancellable* cancellable) mutable {
        GError* error = nullptr;
        gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), cancellable, &error);
        if (error) fail(error, cancellable);
        return removed == TRUE;
    });
}

std::vector<std::string> SecretServiceKeychain::accounts(
    const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) {
    if (synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    return eachItem(timeout_, Attributes(service, std::nullopt, accessGroup),
        [](SecretRetrievable* item) -> std::optional<std::string> {
            const HashTablePtr table(secret_retrievable_get_attributes(item));
            if (!table) return std::nullopt;
            std::optional<std::string> account;
            if (auto* text = static_cast<const char*>(g_hash_table_lookup(table.get(), "account"))) account = text;
            return account;
        });
}

std::vector<std::string> SecretServiceKeychain::labels(const KeychainItemRef& item) {
    return eachItem(timeout_, Attributes(item.service, item.account, item.accessGroup),
        [](SecretRetrievable* found) -> std::optional<std::string> {
            const TextPtr label(secret_retrievable_get_label(found));
            return std::string(label ? label.get() : "");
        });
}

}  // namespace quillmere::platform
