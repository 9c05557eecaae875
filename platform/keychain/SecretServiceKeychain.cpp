#include "platform/keychain/SecretServiceKeychain.h"

// GLib's headers first: they name a member "signals", which Qt's headers define as a keyword.
#include <libsecret/secret.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace quillmere::platform {

struct SecretServiceCalls;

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
ItemListPtr search(SecretService* service, Attributes& attrs, SecretSearchFlags flags, GCancellable* cancellable) {
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_sync(service, schema(), attrs.get(), flags, cancellable, &error));
    if (error) fail(error, cancellable);
    return items;
}

}  // namespace

// How one call stands, shared by the thread that waits for it and the thread that makes it.
struct SecretServiceProgress {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    int prompting = 0;  // the desktop's prompts open right now
    std::chrono::steady_clock::time_point quietSince = std::chrono::steady_clock::now();
    bool quit = false;
};

namespace {

// The call the calling thread is making, for the prompt hooks below (set on the making thread).
thread_local SecretServiceProgress* making = nullptr;

void promptBegan(SecretServiceProgress* progress) {
    if (!progress) return;
    std::lock_guard lock(progress->mutex);
    ++progress->prompting;
    progress->changed.notify_all();
}

void promptEnded(SecretServiceProgress* progress) {
    if (!progress) return;
    std::lock_guard lock(progress->mutex);
    --progress->prompting;
    // The service has its whole bound again to answer what the person decided.
    progress->quietSince = std::chrono::steady_clock::now();
    progress->changed.notify_all();
}

}  // namespace
}  // namespace quillmere::platform

// Our Secret Service proxy: the service's own, told when it shows the desktop's prompt, so that a
// call waiting for a person is not held to the bound of a call waiting for the service.
struct QuillmereSecretService {
    SecretService parent;
};
struct QuillmereSecretServiceClass {
    SecretServiceClass parent_class;
};
G_DEFINE_TYPE(QuillmereSecretService, quillmere_secret_service, SECRET_TYPE_SERVICE)

namespace {

struct PromptRelay {
    GAsyncReadyCallback callback;
    gpointer userData;
    quillmere::platform::SecretServiceProgress* progress;
};

void promptRelayed(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PromptRelay> relay(static_cast<PromptRelay*>(data));
    quillmere::platform::promptEnded(relay->progress);
    relay->callback(source, result, relay->userData);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
    GAsyncReadyCallback callback, gpointer userData) {
    auto* progress = quillmere::platform::making;
    quillmere::platform::promptBegan(progress);
    SECRET_SERVICE_CLASS(quillmere_secret_service_parent_class)
        ->prompt_async(
            self, prompt, returnType, cancellable, promptRelayed, new PromptRelay{callback, userData, progress});
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
    const GVariantType* returnType, GError** error) {
    auto* progress = quillmere::platform::making;
    quillmere::platform::promptBegan(progress);
    GVariant* out = SECRET_SERVICE_CLASS(quillmere_secret_service_parent_class)
                        ->prompt_sync(self, prompt, cancellable, returnType, error);
    quillmere::platform::promptEnded(progress);
    return out;
}

}  // namespace

static void quillmere_secret_service_init(QuillmereSecretService*) { }

static void quillmere_secret_service_class_init(QuillmereSecretServiceClass* klass) {
    auto* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_async = promptAsync;
    service->prompt_sync = promptSync;
}

namespace quillmere::platform {

// The calls waiting right now, for cancelCalls().
struct SecretServiceCalls {
    std::mutex mutex;
    std::set<SecretServiceProgress*> live;
    // The service connection, opened by the first call and kept.
    SecretService* service = nullptr;
    ~SecretServiceCalls() {
        if (service) g_object_unref(service);
    }
};

namespace {

// The service connection of `calls`, opened on first use; the caller owns the reference it gets.
SecretService* serviceOf(SecretServiceCalls& calls, GCancellable* cancellable) {
    {
        std::lock_guard lock(calls.mutex);
        if (calls.service) return SECRET_SERVICE(g_object_ref(calls.service));
    }
    GError* error = nullptr;
    SecretService* opened = secret_service_open_sync(
        quillmere_secret_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (error) fail(error, cancellable);
    // GLib's shared session bus raises SIGTERM in the program when the bus closes; a keyring that
    // goes away makes calls fail with their own status instead, and the program decides.
    if (GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(opened)))
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    std::lock_guard lock(calls.mutex);
    if (!calls.service) calls.service = SECRET_SERVICE(g_object_ref(opened));
    return opened;
}

// Runs `work` on a thread of its own and waits for it: for as long as the desktop's prompt is up,
// and otherwise at most `timeout` of silence from the service. A call given up (time-out, or the
// program quitting) is cancelled and abandoned: the thread finishes on its own and drops its result.
template <class R>
R bounded(std::chrono::milliseconds timeout, const std::shared_ptr<SecretServiceCalls>& calls,
    std::function<R(SecretService*, GCancellable*)> work) {
    struct State : SecretServiceProgress {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    CancellablePtr cancellable(g_cancellable_new());
    // The thread holds its own references: it may outlive this call.
    CancellablePtr forWorker(G_CANCELLABLE(g_object_ref(cancellable.get())));
    {
        std::lock_guard lock(calls->mutex);
        calls->live.insert(state.get());
    }
    struct Unlist {
        SecretServiceCalls& calls;
        SecretServiceProgress* progress;
        ~Unlist() {
            std::lock_guard lock(calls.mutex);
            calls.live.erase(progress);
        }
    } unlist{*calls, state.get()};

    std::thread([state, calls, forWorker = std::move(forWorker), work = std::move(work)] {
        making = state.get();
        std::optional<R> result;
        std::exception_ptr error;
        try {
            SecretService* service = serviceOf(*calls, forWorker.get());
            struct Unref {
                SecretService* service;
                ~Unref() { g_object_unref(service); }
            } unref{service};
            result.emplace(work(service, forWorker.get()));
        } catch (...) {
            error = std::current_exception();
        }
        making = nullptr;
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->error = error;
        state->finished = true;
        state->changed.notify_all();
    }).detach();

    std::unique_lock lock(state->mutex);
    std::int32_t givenUp = KeychainStatus::success;
    while (!state->finished) {
        if (state->quit) {
            givenUp = KeychainStatus::quitting;
            break;
        }
        // A prompt waits for the person, who can cancel it there: no bound while one is up.
        if (state->prompting > 0) {
            state->changed.wait(lock);
            continue;
        }
        const auto deadline = state->quietSince + timeout;
        if (std::chrono::steady_clock::now() >= deadline) {
            givenUp = KeychainStatus::timedOut;
            break;
        }
        state->changed.wait_until(lock, deadline);
    }
    if (!state->finished) {
        // The call in flight is cancelled, so it cannot complete later unnoticed.
        lock.unlock();
        g_cancellable_cancel(cancellable.get());
        throw KeychainFailure(givenUp);
    }
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->result);
}

// One text from each item at an address, in the service's order, as a bounded call; `text`
// returns nothing to leave an item out.
template <class F>
std::vector<std::string> eachItem(
    std::chrono::milliseconds timeout, const std::shared_ptr<SecretServiceCalls>& calls, Attributes attrs, F text) {
    return bounded<std::vector<std::string>>(
        timeout, calls, [attrs, text](SecretService* service, GCancellable* cancellable) mutable {
            const auto found = search(service, attrs, SECRET_SEARCH_ALL, cancellable);
            std::vector<std::string> out;
            for (GList* l = found.get(); l != nullptr; l = l->next) {
                if (auto t = text(SECRET_RETRIEVABLE(l->data))) out.push_back(std::move(*t));
            }
            return out;
        });
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout)
    : timeout_(timeout), calls_(std::make_shared<SecretServiceCalls>()) { }

SecretServiceKeychain::~SecretServiceKeychain() = default;

void SecretServiceKeychain::cancelCalls() noexcept {
    std::lock_guard lock(calls_->mutex);
    for (SecretServiceProgress* progress : calls_->live) {
        std::lock_guard callLock(progress->mutex);
        progress->quit = true;
        progress->changed.notify_all();
    }
}

std::optional<Bytes> SecretServiceKeychain::read(const KeychainItemRef& item) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    return bounded<std::optional<Bytes>>(
        timeout_, calls_, [attrs](SecretService* service, GCancellable* cancellable) mutable {
            GError* error = nullptr;
            const SecretValuePtr value(secret_service_lookup_sync(service, schema(), attrs.get(), cancellable, &error));
            if (error) fail(error, cancellable);
            if (value) {
                gsize length = 0;
                const gchar* data = secret_value_get(value.get(), &length);
                Bytes bytes(
                    reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
                return std::optional<Bytes>(std::move(bytes));
            }
            // Nothing came back. An item that exists but stayed locked is a failure, not an absence.
            if (search(service, attrs, SECRET_SEARCH_ALL, cancellable))
                throw KeychainFailure(KeychainStatus::interactionNotAllowed);
            return std::optional<Bytes>();
        });
}

void SecretServiceKeychain::write(const KeychainItemRef& item, const Bytes& value, const std::string& label) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    bounded<bool>(timeout_, calls_, [attrs, value, label](SecretService* service, GCancellable* cancellable) mutable {
        const SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
            static_cast<gssize>(value.size()), "application/octet-stream"));
        GError* error = nullptr;
        // Stores replace an existing item with the same attributes, so an address holds one item.
        gboolean ok = secret_service_store_sync(service, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), secret.get(), cancellable, &error);
        if (error) fail(error, cancellable);
        if (!ok) throw KeychainFailure(KeychainStatus::ioError);
        return true;
    });
}

bool SecretServiceKeychain::remove(const KeychainItemRef& item) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    return bounded<bool>(timeout_, calls_, [attrs](SecretService* service, GCancellable* cancellable) mutable {
        GError* error = nullptr;
        gboolean removed = secret_service_clear_sync(service, schema(), attrs.get(), cancellable, &error);
        if (error) fail(error, cancellable);
        return removed == TRUE;
    });
}

std::vector<std::string> SecretServiceKeychain::accounts(
    const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) {
    if (synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    return eachItem(timeout_, calls_, Attributes(service, std::nullopt, accessGroup),
        [](SecretRetrievable* item) -> std::optional<std::string> {
            const HashTablePtr table(secret_retrievable_get_attributes(item));
            if (!table) return std::nullopt;
            std::optional<std::string> account;
            if (auto* text = static_cast<const char*>(g_hash_table_lookup(table.get(), "account"))) account = text;
            return account;
        });
}

std::vector<std::string> SecretServiceKeychain::labels(const KeychainItemRef& item) {
    return eachItem(timeout_, calls_, Attributes(item.service, item.account, item.accessGroup),
        [](SecretRetrievable* found) -> std::optional<std::string> {
            const TextPtr label(secret_retrievable_get_label(found));
            return std::string(label ? label.get() : "");
        });
}

}  // namespace quillmere::platform
