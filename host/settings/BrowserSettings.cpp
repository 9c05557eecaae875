/*
 * Switches the Chrome connection on or off by running a script once with Node, and shows the
 * pairing code that comes back with its remaining validity. A click goes through updateConnection,
 * which clears the old outcome, marks the section busy and starts connectTask; that awaits
 * runNativeHost, whose detached thread blocks on the child, and answerOf then decides whether the
 * output counts. The outcome lands in the shared state, and refresh turns that state into widgets.
 * While a code is present a timer calls refreshCode, so expiry shows without another click.
 * Whatever changes the state must call refresh afterwards, since the widgets do not observe it.
 */
#include "host/settings/BrowserSettings.h"

#include "host/settings/FormRows.h"
#include "host/views/Views.h"

#include "crypto/Sha256.h"
#include "crypto/Utf8.h"
#include "platform/files/FileManager.h"

#include <qcoro/qcorofuture.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <thread>

namespace quillmere::host {

namespace BrowserConnection {

// The zero byte keeps the border between the two parts in the hash. Without it the pairs "ab", "c"
// and "a", "bc" would both hash "abc"; with it they are "ab\0c" and "a\0bc".
std::string hostDigest(std::string_view uid, std::string_view hostId) {
    std::string joined;
    joined.reserve(uid.size() + 1 + hostId.size());
    joined.append(uid);
    joined.push_back('\0');
    joined.append(hostId);
    return crypto::sha256Hex(std::string_view(joined));
}

platform::OneShotSpec nativeHostSpec(const std::filesystem::path& node, const std::filesystem::path& resources,
    bool enable, const std::string& digest, const std::filesystem::path& home) {
    platform::OneShotSpec spec;
    spec.program = node.string();
    // The order is fixed by position: Node takes the script path first and hands the switch and
    // the digest on to the script.
    spec.arguments = {(resources / scriptName).string(), enable ? "--enable" : "--disable", digest};
    // Nothing of ours reaches the script, not even PATH.
    spec.environment = std::map<std::string, std::string>{{"HOME", home.string()}};
    spec.timeout = runLimit;
    // One byte past the limit is kept, so an answer that is too long shows as such.
    spec.outputCap = answerLimit + 1;
    return spec;
}

// Empty output from a run that ended well is still an answer, an empty string, and differs from
// none, which stands for failure.
std::optional<QString> answerOf(const platform::OneShotResult& result) {
    if (result.timedOut || result.status != 0) return std::nullopt;
    // With the limit at 65536 bytes, the cap keeps up to 65537, so an output of 65537 bytes is
    // refused here while 65536 still passes. UTF-8 is checked before the conversion because
    // fromUtf8 would replace bad bytes silently instead of failing.
    if (result.out.size() > answerLimit || !crypto::isValidUtf8(result.out)) return std::nullopt;
    return QString::fromUtf8(result.out.data(), static_cast<qsizetype>(result.out.size()));
}

// The runner is passed to the thread as a bare pointer, so it must outlive the run. The spec is
// taken by value and moved into the thread, which therefore needs nothing from the caller's stack.
QCoro::Task<std::optional<QString>> runNativeHost(platform::OneShotRunner& runner, platform::OneShotSpec spec) {
    // Shared between this coroutine and the thread: if the coroutine goes away first, the thread
    // can still deliver its result into a living promise.
    auto promise = std::make_shared<QPromise<platform::OneShotResult>>();
    QFuture<platform::OneShotResult> future = promise->future();
    promise->start();
    // The wait for the child blocks; it never runs on the main thread.
    std::thread([runner = &runner, spec = std::move(spec), promise] {
        promise->addResult(runner->run(spec));
        // Finishing is what completes the future and lets the awaiting coroutine go on, so it has
        // to follow addResult.
        promise->finish();
    }).detach();
    const platform::OneShotResult result = co_await future;
    co_return answerOf(result);
}

// Counts grapheme clusters, so a letter with a combining accent is one character. Nothing is
// trimmed: 24 characters followed by a line break count as 25 and are refused. An empty answer
// counts 0, and a long one is given up at the 25th character.
bool isCode(const QString& answer) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, answer);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > codeLength) return false;
    }
    return count == codeLength;
}

}  // namespace BrowserConnection

namespace {

namespace Connection = BrowserConnection;

// The run goes on past the section: it holds the model, which outlives every page, and the
// section's shared values; the section is told only while it still exists.
QCoro::Task<> connectTask(SettingsHost& model, std::shared_ptr<BrowserSettingsState> state,
    QPointer<BrowserSettings> section, std::optional<platform::OneShotSpec> spec, bool enable) {
    // Stays empty when there is no spec, which leads into the same failure branch as a run without
    // a usable answer.
    std::optional<QString> answer;
    if (spec) answer = co_await Connection::runNativeHost(model.oneShotRunner(), std::move(*spec));
    state->busy = false;
    // The shape of the answer matters when turning on; turning off accepts whatever answerOf let
    // through.
    if (!answer || (enable && !Connection::isCode(*answer))) {
        state->message = QString::fromUtf8(Connection::failedText);
    } else {
        state->code = *answer;
        // The lifetime counts from the arrival of the answer, not from the click: a run of 10
        // seconds still leaves the full 300 seconds.
        state->until = model.clock().now() + Connection::codeLifetime;
        if (!enable) state->message = QString::fromUtf8(Connection::disabledText);
    }
    if (section) section->refresh();
}

// The accessible name gets the text as given, without the escaping applied to the visible label.
QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QPushButton(Views::escapedForButton(text));
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

}  // namespace

BrowserSettings::BrowserSettings(SettingsHost& model, std::string uid, std::string hostId, QWidget* parent)
    : QWidget(parent), model_(model), uid_(std::move(uid)), hostId_(std::move(hostId)) {
    setObjectName(QStringLiteral("browser-settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Has to come before the first section, because Form inserts sections and footers just ahead
    // of the last item of the column.
    column->addStretch(1);

    auto* box = Form::section(column, QStringLiteral("Browser"));
    box->setObjectName(QStringLiteral("browser"));
    auto* rows = box->layout();

    auto* connection = new QWidget(box);
    connection->setObjectName(QStringLiteral("browser-connection"));
    auto* line = new QHBoxLayout(connection);
    line->setContentsMargins(0, 0, 0, 0);
    enable_ = button(QStringLiteral("Get pairing code"), QStringLiteral("browser-enable"));
    disable_ = button(QStringLiteral("Disable Browser"), QStringLiteral("browser-disable"));
    line->addWidget(enable_, 0, Qt::AlignVCenter);
    line->addWidget(disable_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    rows->addWidget(connection);
    connect(enable_, &QPushButton::clicked, this, [this] { updateConnection(true); });
    connect(disable_, &QPushButton::clicked, this, [this] { updateConnection(false); });

    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("browser-extension"));
    picker_->setAccessibleName(QStringLiteral("Extension to show"));
    // The order matters: index 0 is Standard and index 1 Advanced, both in the handler below and
    // in refresh.
    picker_->addItem(QStringLiteral("Standard"), false);
    picker_->addItem(QStringLiteral("Advanced"), true);
    Form::row(box, QStringLiteral("Extension to show"), {}, picker_);
    connect(picker_, &QComboBox::activated, this, [this](int index) { setAdvanced(index == 1); });

    advancedNote_ = Views::captionLabel(
        QStringLiteral("Advanced adds Chrome\u2019s debugger permission. It can inspect sensitive pages. Choose it "
                       "for PDF export, device previews and diagnostics."),
        box, Views::secondaryColour());
    advancedNote_->setObjectName(QStringLiteral("browser-advanced-note"));
    advancedNote_->setWordWrap(true);
    rows->addWidget(advancedNote_);

    auto* reveal = button(QStringLiteral("Show extension in File Manager"), QStringLiteral("browser-reveal"));
    rows->addWidget(reveal);
    rows->setAlignment(reveal, Qt::AlignLeft);
    connect(reveal, &QPushButton::clicked, this, &BrowserSettings::revealExtension);

    codeBlock_ = new QWidget(box);
    codeBlock_->setObjectName(QStringLiteral("browser-code-block"));
    auto* block = new QVBoxLayout(codeBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    code_ = Views::plainLabel({}, codeBlock_);
    code_->setObjectName(QStringLiteral("browser-code"));
    code_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Selectable, so it can be copied into the extension.
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    block->addWidget(code_);
    codeHint_ = Views::plainLabel(
        QStringLiteral("Enter this code in Quillmere Browser within five minutes. It works once."), codeBlock_);
    codeHint_->setObjectName(QStringLiteral("browser-code-hint"));
    codeHint_->setWordWrap(true);
    block->addWidget(codeHint_);
    expired_ = Views::plainLabel(QStringLiteral("Get another code to reconnect."), codeBlock_);
    expired_->setObjectName(QStringLiteral("browser-code-expired"));
    block->addWidget(expired_);
    rows->addWidget(codeBlock_);

    message_ = Views::plainLabel({}, box);
    message_->setObjectName(QStringLiteral("browser-message"));
    message_->setWordWrap(true);
    rows->addWidget(message_);

    auto* footer = Form::footer(column,
        QStringLiteral("In your usual Chrome profile, load one folder in Extensions. Both versions use the same "
                       "tabs and sign-ins. Review each page before sharing. A new code disconnects the previous "
                       "session."));
    footer->setWordWrap(true);
    // Comes last because refresh uses the widgets created above, whose pointers have no value
    // before that. It also hides the code block and the message, which start empty.
    refresh();
}

BrowserSettings::~BrowserSettings() = default;

// Without a resource folder nothing happens and the state stays as it was. Otherwise the previous
// code and message go before the run starts, so an old code is not on show while a new one is
// being fetched.
void BrowserSettings::updateConnection(bool enable) {
    const auto resources = model_.resourceFolder();
    if (!resources) return;
    const std::string digest = Connection::hostDigest(uid_, hostId_);
    // Disables both buttons through refresh; this method does not check for a run in progress
    // itself.
    state_->busy = true;
    state_->message.clear();
    state_->code.clear();
    refresh();
    // Without the runtime there is nothing to run; the outcome is the same as a failed run.
    std::optional<platform::OneShotSpec> spec;
    if (const auto node = model_.nodeProgram())
        spec = Connection::nativeHostSpec(*node, *resources, enable, digest, model_.homeFolder());
    tasks_.start(connectTask(model_, state_, this, std::move(spec), enable));
}

void BrowserSettings::revealExtension() {
    const auto resources = model_.resourceFolder();
    if (!resources) return;
    model_.fileManager().reveal(
        *resources / (state_->advanced ? Connection::advancedFolder : Connection::standardFolder));
}

void BrowserSettings::setAdvanced(bool advanced) {
    state_->advanced = advanced;
    refresh();
}

void BrowserSettings::refresh() {
    const auto& s = *state_;
    enable_->setEnabled(!s.busy);
    disable_->setEnabled(!s.busy);
    {
        // Signals stay blocked until the end of this small scope, so setting the index from the
        // state is not reported as a change.
        const QSignalBlocker quiet(picker_);
        picker_->setCurrentIndex(s.advanced ? 1 : 0);
    }
    advancedNote_->setVisible(s.advanced);
    message_->setText(s.message);
    message_->setVisible(!s.message.isEmpty());
    // The timer lives as long as there is a code, even an expired one. An existing timer is kept,
    // so repeated refreshes do not restart its second.
    if (s.code.isEmpty()) {
        tick_.reset();
    } else if (!tick_) {
        // The block is redrawn every second, so a code that runs out says so.
        tick_ = model_.clock().start(
            std::chrono::seconds(1), [this] { refreshCode(); }, true);
    }
    refreshCode();
}

void BrowserSettings::refreshCode() {
    const auto& s = *state_;
    codeBlock_->setVisible(!s.code.isEmpty());
    if (s.code.isEmpty()) return;
    // The end is exclusive: with 300 seconds of life the code shows at 299 and gives way to the
    // expiry line at 300.
    const bool valid = model_.clock().now() < s.until;
    code_->setText(s.code);
    code_->setVisible(valid);
    codeHint_->setVisible(valid);
    expired_->setVisible(!valid);
}

}  // namespace quillmere::host
