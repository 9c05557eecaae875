// libatspi first: GLib's headers name struct fields "signals", which Qt's keywords would rewrite.
#include <atspi/atspi.h>

#include "platform/accessibility/Accessibility.h"
#include "platform/windows/X11Session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quillmere::platform {
namespace {

// Each call to another program waits at most this long; a program that does not answer in time
// reads as one that has nothing to say.
constexpr int kCallMs = 1000;
constexpr int kStartupMs = 3000;
constexpr int kStatusCallMs = 1000;
// Bounds on what one element may hand us: its text (the page text's own limit, plus one), its
// children (the text walk never visits more), and the search for the focused element.
constexpr gint kMostCharacters = 200001;
constexpr gint kMostChildren = 20001;
constexpr int kFocusDepth = 60;
constexpr std::size_t kFocusVisits = 2000;

class UnavailableAccessibility final : public Accessibility {
public:
    bool trusted(bool) override { return false; }
    std::shared_ptr<AccessibleApplication> application(std::int64_t) override { return nullptr; }
};

// Every libatspi call runs on this one thread, which also runs the library's own D-Bus dispatch on
// a private main context: the library is not thread-safe, and the host's main thread (which turns
// the default GLib context) must never touch its objects.
class AtSpiThread {
public:
    // The thread, started once; null when the accessibility bus could not be joined.
    static AtSpiThread* get() {
        static AtSpiThread* thread = [] {
            auto* made = new AtSpiThread;
            if (made->ready_) return made;
            // The library stays half set up; it is never called again.
            return static_cast<AtSpiThread*>(nullptr);
        }();
        return thread;
    }

    template <typename F> std::invoke_result_t<F&> run(F&& job) {
        using Result = std::invoke_result_t<F&>;
        if (std::this_thread::get_id() == thread_.get_id()) return job();
        std::packaged_task<Result()> task(std::forward<F>(job));
        std::future<Result> result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    void post(std::function<void()> job) {
        auto* held = new std::function<void()>(std::move(job));
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

private:
    AtSpiThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, &started] {
            g_main_context_push_thread_default(context_);
            const int status = atspi_init();
            if (status != 0) {
                started.set_value(false);
                return;
            }
            atspi_set_main_context(context_);
            atspi_set_timeout(kCallMs, kStartupMs);
            started.set_value(true);
            g_main_loop_run(loop_);
        });
        ready_ = ready.get();
        // The thread lives as long as the process; nothing joins it.
        thread_.detach();
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    bool ready_ = false;
};

std::optional<std::string> taken(gchar* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

void clear(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

// Web pages embed their children in a container's text as U+FFFC; the children are read on their own.
std::string withoutEmbeds(std::string text) {
    static constexpr std::string_view embed = "\xEF\xBF\xBC";
    std::size_t at = 0;
    while ((at = text.find(embed, at)) != std::string::npos) text.erase(at, embed.size());
    return text;
}

AccessibleRole group(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_INVALID: return AccessibleRole::none;
    case ATSPI_ROLE_DOCUMENT_WEB: return AccessibleRole::webDocument;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FILLER: return AccessibleRole::grouping;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return AccessibleRole::window;
    default: return AccessibleRole::other;
    }
}

// Called on the AT-SPI thread only.
AtspiRole roleOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    const bool failed = error != nullptr;
    clear(error);
    return failed ? ATSPI_ROLE_INVALID : role;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const gint count = std::min(atspi_accessible_get_child_count(object, &error), kMostChildren);

    std::vector<AtspiAccessible*> children;
    if (error || count <= 0) {
        clear(error);
        return children;
    }
    children.reserve(static_cast<std::size_t>(count));
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        clear(error);
        if (child) children.push_back(child);
    }
    return children;
}

std::optional<std::string> textOf(AtspiAccessible* object, bool selection) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text) return std::nullopt;
    GError* error = nullptr;
    std::optional<std::string> out;
    gint start = 0, end = 0;
    if (selection) {
        if (atspi_text_get_n_selections(text, &error) > 0 && !error) {
            if (AtspiRange* range = atspi_text_get_selection(text, 0, &error)) {
                start = range->start_offset;
                end = range->end_offset;
                g_free(range);
            }
        }
        end = std::min(end, start + kMostCharacters);
    } else {
        end = std::min(atspi_text_get_character_count(text, &error), kMostCharacters);
    }
    if (!error && end > start && start >= 0) {
        if (auto read = taken(atspi_text_get_text(text, start, end, &error)); read && !error)
            out = withoutEmbeds(std::move(*read));
    }
    clear(error);
    g_object_unref(text);
    return out;
}

std::optional<std::string> documentURL(AtspiAccessible* object) {
    AtspiDocument* document = atspi_accessible_get_document_iface(object);
    if (!document) return std::nullopt;
    GError* error = nullptr;
    gchar name[] = "DocURL";
    auto url = taken(atspi_document_get_document_attribute_value(document, name, &error));
    const bool failed = error != nullptr;
    clear(error);
    g_object_unref(document);
    if (failed || !url || url->empty()) return std::nullopt;
    return url;
}

class AtSpiElement final : public AccessibleElement {
public:
    // Takes over one reference to `object`.
    AtSpiElement(AtSpiThread& thread, AtspiAccessible* object) : thread_(thread), object_(object) { }
    ~AtSpiElement() override {
        AtspiAccessible* object = object_;
        thread_.post([object] { g_object_unref(object); });
    }

    AccessibleRole role() const override { return group(atspiRole()); }

    std::optional<std::string> value() const override {
        // A password field's text never leaves it, whatever the program exposes.
        if (atspiRole() == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        return thread_.run([this] { return textOf(object_, false); });
    }

    std::optional<std::string> name() const override {
        return thread_.run([this]() -> std::optional<std::string> {
            GError* error = nullptr;
            auto name = taken(atspi_accessible_get_name(object_, &error));
            const bool failed = error != nullptr;
            clear(error);
            return failed ? std::nullopt : name;
        });
    }

    std::vector<AccessibleElementRef> children() const override {
        if (children_) return *children_;
        const auto objects = thread_.run([this] { return childrenOf(object_); });
        std::vector<AccessibleElementRef> out;
        out.reserve(objects.size());
        for (AtspiAccessible* child : objects) out.push_back(std::make_shared<AtSpiElement>(thread_, child));
        children_ = out;
        return out;
    }

    std::optional<std::string> selectedText() const override {
        if (atspiRole() == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        return thread_.run([this] { return textOf(object_, true); });
    }

    std::optional<std::string> documentAddress() const override {
        return thread_.run([this] { return documentURL(object_); });
    }
    std::optional<std::string> url() const override { return documentAddress(); }

private:
    AtspiRole atspiRole() const {
        if (!role_) role_ = thread_.run([this] { return roleOf(object_); });
        return *role_;
    }

    AtSpiThread& thread_;
    AtspiAccessible* object_;
    // What one capture has read of an element is kept for the rest of it: a reader meets each element
    // several times (the web-page search, then the text walk), and each read is a round trip. The
    // library's own cache keeps nothing unless its event loop runs on the default context, which
    // here is the host's. A capture starts from a fresh application, so it never sees an older tree.
    mutable std::optional<AtspiRole> role_;
    mutable std::optional<std::vector<AccessibleElementRef>> children_;
};

class AtSpiApplication final : public AccessibleApplication {
public:
    AtSpiApplication(AtSpiThread& thread, AtspiAccessible* app) : thread_(thread), app_(app) { }
    ~AtSpiApplication() override {
        AtspiAccessible* app = app_;
        thread_.post([app] { g_object_unref(app); });
    }

    AccessibleElementRef focusedWindow() const override {
        AtspiAccessible* window = thread_.run([this] { return activeWindow(); });
        return window ? std::make_shared<AtSpiElement>(thread_, window) : nullptr;
    }

    AccessibleElementRef focusedElement() const override {
        AtspiAccessible* focused = thread_.run([this]() -> AtspiAccessible* {
            AtspiAccessible* window = activeWindow();
            if (!window) return nullptr;
            std::size_t visits = 0;
            AtspiAccessible* found = findFocused(window, 0, visits);
            g_object_unref(window);
            return found;
        });
        return focused ? std::make_shared<AtSpiElement>(thread_, focused) : nullptr;
    }

    // Toolkits on this desktop publish their whole tree once accessibility is on; there is nothing to ask.
    void exposeFullTree() override { }

private:
    // The application's active top-level window, else its first showing one (a new reference). An
    // application's children are its top-level windows, whatever role a toolkit gives them (a plain
    // top-level widget may be a filler).
    AtspiAccessible* activeWindow() const {
        AtspiAccessible* showing = nullptr;
        AtspiAccessible* active = nullptr;
        for (AtspiAccessible* child : childrenOf(app_)) {
            if (!active && hasState(child, ATSPI_STATE_ACTIVE)) {
                active = child;
            } else if (!showing && hasState(child, ATSPI_STATE_SHOWING)) {
                showing = child;
            } else {
                g_object_unref(child);
            }
        }
        if (active) {
            if (showing) g_object_unref(showing);
            return active;
        }
        return showing;
    }

    // Depth first through showing elements only: the focused one is always on screen.
    static AtspiAccessible* findFocused(AtspiAccessible* element, int depth, std::size_t& visits) {
        if (depth > kFocusDepth || visits >= kFocusVisits) return nullptr;
        ++visits;
        AtspiAccessible* found = nullptr;
        for (AtspiAccessible* child : childrenOf(element)) {
            if (!found && hasState(child, ATSPI_STATE_SHOWING)) {
                if (hasState(child, ATSPI_STATE_FOCUSED)) {
                    found = child;
                    continue;
                }
                found = findFocused(child, depth + 1, visits);
            }
            g_object_unref(child);
        }
        return found;
    }

    AtSpiThread& thread_;
    AtspiAccessible* app_;
};

// Trust on this desktop: the session's accessibility bus answers and the session has accessibility
// switched on (org.a11y.Status IsEnabled). We only read the switch: turning it on would change how
// every other program of the session behaves, which is the user's choice, not ours.
bool accessibilityOn() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"));
    if (!registered.isValid() || !registered.value()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kStatusCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

class AtSpiAccessibility final : public Accessibility {
public:
    bool trusted(bool) override { return accessibilityOn(); }

    std::shared_ptr<AccessibleApplication> application(std::int64_t pid) override {
        if (pid <= 0 || !accessibilityOn()) return nullptr;
        AtSpiThread* thread = AtSpiThread::get();
        if (!thread) return nullptr;
        AtspiAccessible* app = thread->run([pid]() -> AtspiAccessible* {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            if (!desktop) return nullptr;
            // Each capture reads the tree afresh.
            atspi_accessible_clear_cache(desktop);
            AtspiAccessible* match = nullptr;
            for (AtspiAccessible* child : childrenOf(desktop)) {
                GError* error = nullptr;
                const guint owner = atspi_accessible_get_process_id(child, &error);
                const bool failed = error != nullptr;
                clear(error);
                if (!match && !failed && static_cast<std::int64_t>(owner) == pid) {
                    match = child;
                } else {
                    g_object_unref(child);
                }
            }
            g_object_unref(desktop);
            return match;
        });
        return app ? std::make_shared<AtSpiApplication>(*thread, app) : nullptr;
    }
};

}  // namespace

std::unique_ptr<Accessibility> Accessibility::desktop() {
    if (X11Session::hasDisplay()) return std::make_unique<AtSpiAccessibility>();
    return std::make_unique<UnavailableAccessibility>();
}

}  // namespace quillmere::platform
