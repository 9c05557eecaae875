#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmere::platform {
namespace {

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
    GHashTable* table = nullptr;

    Attributes(std::string s, std::optional<std::string> a, const std::optional<std::string>& g)
        : service(std::move(s)), account(std::move(a)), group(g.value_or("")) {}
    Attributes(const Attributes& other) : service(other.service), account(other.account), group(other.group) {}
    ~Attributes() {
        if (table) g_hash_table_unref(table);
    }
    GHashTable* get() {
        if (!table) {
            table = g_hash_table_new(g_str_hash, g_str_equal);
            g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
            if (account) g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
            g_hash_table_insert(table, const_cast<char*>("access-group"), const_cast<char*>(group.c_str()));
        }
        return table;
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

[[noreturn]] void fail(GError* error, GCancellable* cancellable) {
    const std::int32_t status = statusOf(error, cancellable);
    g_error_free(error);
    throw KeychainFailure(status);
}

struct ItemList {
    GList* items = nullptr;
    ~ItemList() {
        if (items) g_list_free_full(items, g_object_unref);
    }
};

// Items at an address without unlocking anything or loading secrets.
void search(Attributes& attrs, SecretSearchFlags flags, GCancellable* cancellable, ItemList& out) {
    GError* error = nullptr;
    out.items = secret_password_searchv_sync(schema(), attrs.get(), flags, cancellable, &error);
    if (error) fail(error, cancellable);
}

// Runs `work` on a worker thread and waits at most `timeout` for it. On time-out the call is
// cancelled and abandoned; the worker finishes on its own and drops its result.
template <class R>
R bounded(std::chrono::milliseconds timeout, std::function<R(GCancellable*)> work) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    GCancellable* cancellable = g_cancellable_new();
    g_object_ref(cancellable);  // one reference for the worker, one for this thread
    std::thread([state, cancellable, work = std::move(work)] {
        std::optional<R> result;
        std::exception_ptr error;
        try {
            result.emplace(work(cancellable));
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->error = error;
            state->finished = true;
        }
        state->done.notify_all();
        g_object_unref(cancellable);
    }).detach();

    std::unique_lock lock(state->mutex);
    const bool finished = state->done.wait_for(lock, timeout, [&] { return state->finished; });
    if (!finished) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        throw KeychainFailure(KeychainStatus::timedOut);
    }
    g_object_unref(cancellable);
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->result);
}

// One text from each item at an address, in the service's order, as a bounded call; `text`
// returns nothing to leave an item out.
template <class F>
std::vector<std::string> eachItem(std::chrono::milliseconds timeout, Attributes attrs, F text) {
    return bounded<std::vector<std::string>>(timeout, [attrs, text](GCancellable* cancellable) mutable {
        ItemList found;
        search(attrs, SECRET_SEARCH_ALL, cancellable, found);
        std::vector<std::string> out;
        for (GList* l = found.items; l != nullptr; l = l->next) {
            if (auto t = text(SECRET_RETRIEVABLE(l->data))) out.push_back(std::move(*t));
        }
        return out;
    });
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<Bytes> SecretServiceKeychain::read(const KeychainItemRef& item) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    return bounded<std::optional<Bytes>>(timeout_, [attrs](GCancellable* cancellable) mutable {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.get(), cancellable, &error);
        if (error) fail(error, cancellable);
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
            secret_value_unref(value);
            return std::optional<Bytes>(std::move(bytes));
        }
        // Nothing came back. An item that exists but stayed locked is a failure, not an absence.
        ItemList found;
        search(attrs, SECRET_SEARCH_ALL, cancellable, found);
        if (found.items) throw KeychainFailure(KeychainStatus::interactionNotAllowed);
        return std::optional<Bytes>();
    });
}

void SecretServiceKeychain::write(const KeychainItemRef& item, const Bytes& value, const std::string& label) {
    if (item.synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    Attributes attrs(item.service, item.account, item.accessGroup);
    bounded<bool>(timeout_, [attrs, value, label](GCancellable* cancellable) mutable {
        SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                               static_cast<gssize>(value.size()), "application/octet-stream");
        GError* error = nullptr;
        // Stores replace an existing item with the same attributes, so an address holds one item.
        gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                         label.c_str(), secret, cancellable, &error);
        secret_value_unref(secret);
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

std::vector<std::string> SecretServiceKeychain::accounts(const std::string& service,
                                                         const std::optional<std::string>& accessGroup,
                                                         bool synchronizable) {
    if (synchronizable) throw KeychainFailure(KeychainStatus::notAvailable);
    return eachItem(timeout_, Attributes(service, std::nullopt, accessGroup),
                    [](SecretRetrievable* item) -> std::optional<std::string> {
                        GHashTable* table = secret_retrievable_get_attributes(item);
                        if (!table) return std::nullopt;
                        std::optional<std::string> account;
                        if (auto* text = static_cast<const char*>(g_hash_table_lookup(table, "account"))) account = text;
                        g_hash_table_unref(table);
                        return account;
                    });
}

std::vector<std::string> SecretServiceKeychain::labels(const KeychainItemRef& item) {
    return eachItem(timeout_, Attributes(item.service, item.account, item.accessGroup),
                    [](SecretRetrievable* found) -> std::optional<std::string> {
                        gchar* label = secret_retrievable_get_label(found);
                        std::string text = label ? label : "";
                        g_free(label);
                        return text;
                    });
}

}  // namespace quillmere::platform
