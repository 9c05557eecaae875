// The role and state numbers of the AT-SPI protocol; nothing of the library is called.
#include <atspi/atspi-constants.h>

#include "platform/accessibility/Accessibility.h"
#include "platform/windows/X11Session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quillmere::platform {
namespace {

// Each call to another program waits at most this long; a program that does not answer in time
// reads as one that has nothing to say.
constexpr int kCallMs = 1000;
// Bounds on what one element may hand us: its text (the page text's own limit, plus one), its
// children (the text walk never visits more), and the search for the focused element.
constexpr qint32 kMostCharacters = 200001;
constexpr int kMostChildren = 20001;
constexpr int kFocusDepth = 60;
constexpr std::size_t kFocusVisits = 2000;
// Up to this many children come in one call (GetChildren). A longer list is read one child per
// call as a walk reaches it: some toolkits take time for each child they list (Qt's widgets take
// time in the number of siblings, so one call for twenty thousand labels outlasts any budget), and
// a walk that stops early keeps what it has read.
constexpr int kOneCallChildren = 256;

const QString kAccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString kTextInterface = QStringLiteral("org.a11y.atspi.Text");
const QString kDocumentInterface = QStringLiteral("org.a11y.atspi.Document");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kBusName = QStringLiteral("quillmere-accessibility");

class UnavailableAccessibility final : public Accessibility {
public:
    bool trusted(bool) override { return false; }
    std::shared_ptr<AccessibleApplication> application(std::int64_t) override { return nullptr; }
};

// One object on the accessibility bus: the program's bus name and the object's path there.
struct Reference {
    QString service;
    QString path;
};

// What one application's reader shares with its elements: the bus and the budget that every call
// asks first, so a reader's deadline holds between calls, not only between elements.
struct Link {
    QDBusConnection bus;
    std::function<std::chrono::milliseconds()> left;

    // The reply, or none when the budget is spent, the call fails or it is not answered in time (its
    // own time-out, or what is left of the budget when that is less).
    std::optional<QDBusMessage> call(
        const Reference& to, const QString& interface, const QString& method, const QList<QVariant>& arguments = {}) {
        int timeout = kCallMs;
        if (left) {
            const auto remaining = left().count();
            if (remaining <= 0) return std::nullopt;
            timeout = static_cast<int>(std::min<std::int64_t>(remaining, kCallMs));
        }
        QDBusMessage message = QDBusMessage::createMethodCall(to.service, to.path, interface, method);
        message.setArguments(arguments);
        QDBusMessage reply = bus.call(message, QDBus::Block, timeout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply;
    }

    std::optional<QVariant> property(const Reference& of, const QString& interface, const QString& name) {
        const auto reply =
            call(of, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        if (!reply) return std::nullopt;
        return reply->arguments().front().value<QDBusVariant>().variant();
    }
};

// The session's accessibility bus, joined once and joined again after it went away; none when the
// session has none.
std::optional<QDBusConnection> accessibilityBus() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    {
        QDBusConnection joined(kBusName);
        if (joined.isConnected()) return joined;
    }
    QDBusConnection::disconnectFromBus(kBusName);
    QString address = QString::fromLocal8Bit(qgetenv("AT_SPI_BUS_ADDRESS"));
    if (address.isEmpty()) {
        Link session{QDBusConnection::sessionBus(), {}};
        if (!session.bus.isConnected()) return std::nullopt;
        const auto reply = session.call({QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        if (!reply || reply->arguments().front().typeId() != QMetaType::QString) return std::nullopt;
        address = reply->arguments().front().toString();
    }
    if (address.isEmpty()) return std::nullopt;
    QDBusConnection made = QDBusConnection::connectToBus(address, kBusName);
    if (!made.isConnected()) {
        QDBusConnection::disconnectFromBus(kBusName);
        return std::nullopt;
    }
    return made;
}

std::optional<Reference> reference(const QDBusArgument& argument) {
    if (argument.currentSignature() != QLatin1String("(so)")) return std::nullopt;
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return Reference{service, path.path()};
}

// All children in one call (GetChildren answers a(so)); none when the call failed.
std::optional<std::vector<Reference>> childrenOf(Link& link, const Reference& of) {
    const auto reply = link.call(of, kAccessibleInterface, QStringLiteral("GetChildren"));
    if (!reply || !reply->arguments().front().canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = reply->arguments().front().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(so)")) return std::nullopt;
    std::vector<Reference> out;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        if (out.size() < static_cast<std::size_t>(kMostChildren)) out.push_back({service, path.path()});
    }
    argument.endArray();
    return out;
}

std::optional<int> childCount(Link& link, const Reference& of) {
    const auto count = link.property(of, kAccessibleInterface, QStringLiteral("ChildCount"));
    if (!count || count->typeId() != QMetaType::Int) return std::nullopt;
    return std::clamp(count->toInt(), 0, kMostChildren);
}

std::optional<Reference> childAt(Link& link, const Reference& of, int index) {
    const auto reply = link.call(of, kAccessibleInterface, QStringLiteral("GetChildAtIndex"), {qint32(index)});
    if (!reply || !reply->arguments().front().canConvert<QDBusArgument>()) return std::nullopt;
    return reference(reply->arguments().front().value<QDBusArgument>());
}

// The children of one element as a walk reads them: a short list whole, a long one a child at a
// time. What was read is kept, so a walk that stopped (its budget spent) goes on from there later.
class ChildList {
public:
    // The child at `index`, reading more as needed; none past the end or when a read fails.
    std::optional<Reference> at(Link& link, const Reference& of, std::size_t index) {
        while (index >= known_.size()) {
            if (!count_) count_ = childCount(link, of);
            if (!count_ || known_.size() >= static_cast<std::size_t>(*count_)) return std::nullopt;
            if (*count_ <= kOneCallChildren) {
                auto all = childrenOf(link, of);
                if (!all) return std::nullopt;
                known_ = std::move(*all);
                count_ = static_cast<int>(known_.size());
            } else {
                auto child = childAt(link, of, static_cast<int>(known_.size()));
                if (!child) return std::nullopt;
                known_.push_back(std::move(*child));
            }
        }
        return known_[index];
    }

private:
    std::optional<int> count_;
    std::vector<Reference> known_;
};

// The element's states as the two 32-bit words of GetState; none when unreadable.
std::optional<std::uint64_t> statesOf(Link& link, const Reference& of) {
    const auto reply = link.call(of, kAccessibleInterface, QStringLiteral("GetState"));
    if (!reply) return std::nullopt;
    const QVariant value = reply->arguments().front();
    std::vector<std::uint32_t> words;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("au")) return std::nullopt;
        argument.beginArray();
        while (!argument.atEnd()) {
            std::uint32_t word = 0;
            argument >> word;
            words.push_back(word);
        }
        argument.endArray();
    } else {
        for (const QVariant& word : value.toList()) words.push_back(word.toUInt());
    }
    if (words.size() < 2) return std::nullopt;
    return std::uint64_t(words[0]) | (std::uint64_t(words[1]) << 32);
}

bool has(std::uint64_t states, AtspiStateType state) { return (states >> static_cast<unsigned>(state)) & 1u; }

// Web pages embed their children in a container's text as U+FFFC; the children are read on their own.
std::string withoutEmbeds(std::string text) {
    static constexpr std::string_view embed = "\xEF\xBF\xBC";
    std::size_t at = 0;
    while ((at = text.find(embed, at)) != std::string::npos) text.erase(at, embed.size());
    return text;
}

std::optional<std::string> textBetween(Link& link, const Reference& of, qint32 start, qint32 end) {
    if (start < 0 || end <= start) return std::nullopt;
    const auto reply = link.call(of, kTextInterface, QStringLiteral("GetText"), {start, end});
    if (!reply) return std::nullopt;
    const QVariant text = reply->arguments().front();
    if (text.typeId() != QMetaType::QString) return std::nullopt;
    return withoutEmbeds(text.toString().toStdString());
}

std::optional<std::string> textOf(Link& link, const Reference& of) {
    const auto count = link.property(of, kTextInterface, QStringLiteral("CharacterCount"));
    if (!count || count->typeId() != QMetaType::Int) return std::nullopt;
    return textBetween(link, of, 0, std::min(count->toInt(), kMostCharacters));
}

std::optional<std::string> selectionOf(Link& link, const Reference& of) {
    const auto selections = link.call(of, kTextInterface, QStringLiteral("GetNSelections"));
    if (!selections || selections->arguments().front().toInt() <= 0) return std::nullopt;
    const auto range = link.call(of, kTextInterface, QStringLiteral("GetSelection"), {qint32(0)});
    if (!range || range->arguments().size() != 2) return std::nullopt;
    const qint32 start = range->arguments()[0].toInt();
    const qint32 end = range->arguments()[1].toInt();
    if (start < 0) return std::nullopt;
    return textBetween(link, of, start, std::min(end, start + std::min(kMostCharacters, INT32_MAX - start)));
}

std::optional<std::string> documentURL(Link& link, const Reference& of) {
    const auto reply =
        link.call(of, kDocumentInterface, QStringLiteral("GetAttributeValue"), {QStringLiteral("DocURL")});
    if (!reply) return std::nullopt;
    const QVariant url = reply->arguments().front();
    if (url.typeId() != QMetaType::QString || url.toString().isEmpty()) return std::nullopt;
    return url.toString().toStdString();
}

AccessibleRole group(std::uint32_t role) {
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

class BusElement final : public AccessibleElement {
public:
    BusElement(std::shared_ptr<Link> link, Reference reference)
        : link_(std::move(link)), reference_(std::move(reference)) { }

    AccessibleRole role() const override {
        const auto raw = rawRole();
        return raw ? group(*raw) : AccessibleRole::none;
    }

    // A password field's text never leaves it, whatever the program exposes; an element whose role
    // could not be read might be one, so its text is not read either.
    std::optional<std::string> value() const override {
        if (!readable()) return std::nullopt;
        return textOf(*link_, reference_);
    }

    std::optional<std::string> name() const override {
        const auto name = link_->property(reference_, kAccessibleInterface, QStringLiteral("Name"));
        if (!name || name->typeId() != QMetaType::QString) return std::nullopt;
        return name->toString().toStdString();
    }

    std::vector<AccessibleElementRef> children() const override {
        std::vector<AccessibleElementRef> out;
        forEachChild([&](const AccessibleElementRef& child) {
            out.push_back(child);
            return true;
        });
        return out;
    }

    void forEachChild(const std::function<bool(const AccessibleElementRef&)>& each) const override {
        for (std::size_t i = 0;; ++i) {
            if (i == elements_.size()) {
                auto child = list_.at(*link_, reference_, i);
                if (!child) return;
                elements_.push_back(std::make_shared<BusElement>(link_, std::move(*child)));
            }
            // Copied: `each` may read further children of this element, which grows the list.
            const AccessibleElementRef child = elements_[i];
            if (!each(child)) return;
        }
    }

    std::optional<std::string> selectedText() const override {
        if (!readable()) return std::nullopt;
        return selectionOf(*link_, reference_);
    }

    std::optional<std::string> documentAddress() const override { return documentURL(*link_, reference_); }
    std::optional<std::string> url() const override { return documentAddress(); }

private:
    std::optional<std::uint32_t> rawRole() const {
        if (!role_) {
            const auto reply = link_->call(reference_, kAccessibleInterface, QStringLiteral("GetRole"));
            if (!reply) return std::nullopt;
            role_ = reply->arguments().front().toUInt();
        }
        return role_;
    }
    bool readable() const {
        const auto raw = rawRole();
        return raw && *raw != ATSPI_ROLE_PASSWORD_TEXT;
    }

    std::shared_ptr<Link> link_;
    Reference reference_;
    // What one capture has read of an element is kept for the rest of it: a reader meets each element
    // several times (the searches, then the text walk), and each read is a round trip. A read that
    // failed or was cut by the budget is not kept. A capture starts from a fresh application, so it
    // never sees an older tree.
    mutable std::optional<std::uint32_t> role_;
    mutable ChildList list_;
    mutable std::vector<AccessibleElementRef> elements_;
};

class BusApplication final : public AccessibleApplication {
public:
    BusApplication(std::shared_ptr<Link> link, Reference root) : link_(std::move(link)), root_(std::move(root)) { }

    AccessibleElementRef focusedWindow() const override {
        const auto window = activeWindow();
        return window ? std::make_shared<BusElement>(link_, *window) : nullptr;
    }

    AccessibleElementRef focusedElement() const override {
        const auto window = activeWindow();
        if (!window) return nullptr;
        std::size_t visits = 0;
        const auto found = findFocused(*window, 0, visits);
        return found ? std::make_shared<BusElement>(link_, *found) : nullptr;
    }

    // Toolkits on this desktop publish their whole tree once accessibility is on; there is nothing to ask.
    void exposeFullTree() override { }

    void setBudget(std::function<std::chrono::milliseconds()> left) override { link_->left = std::move(left); }

private:
    // The application's active top-level window, else its first showing one. An application's
    // children are its top-level windows, whatever role a toolkit gives them (a plain top-level
    // widget may be a filler).
    std::optional<Reference> activeWindow() const {
        ChildList windows;
        std::optional<Reference> showing;
        for (std::size_t i = 0;; ++i) {
            const auto window = windows.at(*link_, root_, i);
            if (!window) break;
            const auto states = statesOf(*link_, *window);
            if (!states) continue;
            if (has(*states, ATSPI_STATE_ACTIVE)) return window;
            if (!showing && has(*states, ATSPI_STATE_SHOWING)) showing = window;
        }
        return showing;
    }

    // Depth first through showing elements only: the focused one is always on screen.
    std::optional<Reference> findFocused(const Reference& element, int depth, std::size_t& visits) const {
        if (depth > kFocusDepth || visits >= kFocusVisits) return std::nullopt;
        ++visits;
        ChildList children;
        for (std::size_t i = 0;; ++i) {
            const auto child = children.at(*link_, element, i);
            if (!child) return std::nullopt;
            const auto states = statesOf(*link_, *child);
            if (!states || !has(*states, ATSPI_STATE_SHOWING)) continue;
            if (has(*states, ATSPI_STATE_FOCUSED)) return child;
            if (auto found = findFocused(*child, depth + 1, visits)) return found;
            if (visits >= kFocusVisits) return std::nullopt;
        }
    }

    std::shared_ptr<Link> link_;
    Reference root_;
};

// Trust on this desktop: the session's accessibility bus answers and the session has accessibility
// switched on (org.a11y.Status IsEnabled). We only read the switch: turning it on would change how
// every other program of the session behaves, which is the user's choice, not ours.
bool accessibilityOn() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"));
    if (!registered.isValid() || !registered.value()) return false;
    Link link{bus, {}};
    const auto value = link.property({QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
        QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"));
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

class BusAccessibility final : public Accessibility {
public:
    bool trusted(bool) override { return accessibilityOn(); }

    std::shared_ptr<AccessibleApplication> application(std::int64_t pid) override {
        if (pid <= 0 || !accessibilityOn()) return nullptr;
        auto bus = accessibilityBus();
        if (!bus || !bus->interface()) return nullptr;
        auto link = std::make_shared<Link>(Link{*bus, {}});
        ChildList programs;
        for (std::size_t i = 0;; ++i) {
            const auto program = programs.at(*link, {kRegistry, kRootPath}, i);
            if (!program) return nullptr;
            // Asked through the link, so a bus slow to answer costs one call's time-out per
            // program rather than D-Bus's own 25 seconds.
            const auto owner =
                link->call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                    {program->service});
            if (owner && owner->arguments().front().typeId() == QMetaType::UInt &&
                static_cast<std::int64_t>(owner->arguments().front().toUInt()) == pid)
                return std::make_shared<BusApplication>(link, *program);
        }
    }
};

}  // namespace

std::unique_ptr<Accessibility> Accessibility::desktop() {
    if (X11Session::hasDisplay()) return std::make_unique<BusAccessibility>();
    return std::make_unique<UnavailableAccessibility>();
}

}  // namespace quillmere::platform
