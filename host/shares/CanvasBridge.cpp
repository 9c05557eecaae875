#include "host/shares/CanvasBridge.h"

#include "crypto/SecureRandom.h"
#include "crypto/StandardBase64.h"
#include "host/HostError.h"
#include "platform/system-log/SystemLog.h"

#include "host/shares/NamedFile.h"

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QStringDecoder>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quillmere::host {

namespace {

constexpr std::size_t kMaxRandomBytes = 65536;

[[noreturn]] void fail(std::string message) {
    throw HostError(HostError::Code::canvasBridgeFailed, std::move(message));
}

// Every call goes through this wrapper, because a value the script throws (which need not be an
// Error) cannot otherwise be told from a value it returns.
constexpr const char* kCallWrapper = R"((function (fn, args) {
    try {
        return { value: fn.apply(undefined, args) };
    } catch (e) {
        var text;
        try { text = e === undefined || e === null ? "?" : String(e); } catch (ignored) { text = "?"; }
        return { thrown: true, text: text };
    }
}))";

// Interrupts the engine from a thread of its own once the deadline has passed; finish() ends the
// watch and says whether it fired. The engine's interruption is made to be set from another thread.
class Deadline {
public:
    Deadline(QJSEngine& engine, std::chrono::milliseconds limit) : engine_(engine) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!woken_.wait_for(lock, limit, [this] { return done_; })) {
                passed_ = true;
                engine_.setInterrupted(true);
            }
        });
    }
    ~Deadline() { finish(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool finish() {
        if (watcher_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                done_ = true;
            }
            woken_.notify_all();
            watcher_.join();
            engine_.setInterrupted(false);
        }
        return passed_;
    }

private:
    QJSEngine& engine_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    bool passed_ = false;
    std::thread watcher_;
};

constexpr const char* kHookWrapper = "(function (hook) { return function (n) { return hook.bytes(n); }; })";

}  // namespace

// The native hook behind "__qmRandomBytes": a count of secure random bytes as standard Base64.
class CanvasRandomHook : public QObject {
    Q_OBJECT
public:
    explicit CanvasRandomHook(QJSEngine& engine) : engine_(engine) { }

    Q_INVOKABLE QString bytes(const QJSValue& n) const {
        std::vector<std::uint8_t> out(count(n.toNumber()));
        if (!crypto::fillSecureRandom(out)) {
            // The script asked for randomness it relies on; weak bytes would be worse than none.
            engine_.throwError(QJSValue::GenericError, QStringLiteral("The secure random source failed"));
            return {};
        }
        return QString::fromStdString(crypto::StandardBase64::encode(out));
    }

    // 1 to 65,536 for any number: NaN and everything up to 1 give 1, infinities and large values the
    // most; a fraction is cut towards zero, which the range checks already made safe to convert.
    static std::size_t count(double n) noexcept {
        if (!(n > 1)) return 1;
        if (n >= static_cast<double>(kMaxRandomBytes)) return kMaxRandomBytes;
        return static_cast<std::size_t>(n);
    }

private:
    QJSEngine& engine_;
};

struct CanvasBridge::Engine {
    explicit Engine(platform::SystemLog& log) : log(log), hook(engine) { }

    void logException(const QString& text) {
        const std::string line =
            "CanvasBridge JS exception: " + (text.isEmpty() ? std::string("?") : text.toStdString());
        log.write(line);
    }

    platform::SystemLog& log;
    QJSEngine engine;
    CanvasRandomHook hook;  // after the engine, so it goes first and the engine never sees it dangle
    QJSValue api;
    QJSValue callWrapper;
};

bool CanvasBridge::available(const std::filesystem::path& resourceFolder) {
    return regularFileAt(resourceFolder / scriptName).has_value();
}

CanvasBridge::CanvasBridge(
    const std::filesystem::path& resourceFolder, platform::SystemLog& log, std::chrono::milliseconds deadline)
    : engine_(std::make_unique<Engine>(log)), deadline_(deadline) {
    Engine& e = *engine_;
    e.engine.setObjectName(QStringLiteral("QuillmereCanvas"));
    QJSEngine::setObjectOwnership(&e.hook, QJSEngine::CppOwnership);
    const QJSValue hook = e.engine.evaluate(QString::fromLatin1(kHookWrapper)).call({e.engine.newQObject(&e.hook)});
    e.engine.globalObject().setProperty(QStringLiteral("__qmRandomBytes"), hook);
    e.callWrapper = e.engine.evaluate(QString::fromLatin1(kCallWrapper));

    const std::filesystem::path script = resourceFolder / scriptName;
    const auto bytes = readRegularFile(script, maxScriptBytes);
    if (!bytes) fail("Canvas script missing from the app");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString source =
        utf8.decode(QByteArrayView(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
    if (utf8.hasError()) fail("Canvas script missing from the app");

    QStringList trace;
    Deadline loading(e.engine, deadline_);
    const QJSValue result = e.engine.evaluate(source, QString::fromStdString(script.string()), 1, &trace);
    if (loading.finish()) fail("Canvas script did not load in time");
    if (result.isError() || !trace.isEmpty()) e.logException(result.toString());

    e.api = e.engine.globalObject().property(QStringLiteral("__QMCanvas"));
    if (e.api.isUndefined()) fail("__QMCanvas not defined after bundle load");
}

CanvasBridge::~CanvasBridge() = default;

std::string CanvasBridge::replyText(const std::string& name, const std::vector<std::string>& arguments) {
    Engine& e = *engine_;
    const QJSValue function = e.api.property(QString::fromStdString(name));
    if (function.isUndefined()) fail(name + " is not a canvas function");
    QJSValue list = e.engine.newArray(static_cast<quint32>(arguments.size()));
    for (std::size_t i = 0; i < arguments.size(); ++i)
        list.setProperty(static_cast<quint32>(i), QString::fromStdString(arguments[i]));
    Deadline calling(e.engine, deadline_);
    const QJSValue outcome = e.callWrapper.call({function, list});
    if (calling.finish()) fail(name + " did not return in time");
    if (outcome.isError()) {
        e.logException(outcome.toString());
    } else if (outcome.property(QStringLiteral("thrown")).toBool()) {
        e.logException(outcome.property(QStringLiteral("text")).toString());
    } else if (const QJSValue value = outcome.property(QStringLiteral("value")); value.isString()) {
        return value.toString().toStdString();
    }
    fail(name + " returned no result");
}

}  // namespace quillmere::host

#include "CanvasBridge.moc"
