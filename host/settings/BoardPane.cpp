/*
 * Builds the settings page for the board's encryption, its recovery phrase and starting over. The
 * page is drawn from the model and a shared state block; refresh() rebuilds it when a text summary
 * of those facts has changed, then opens or closes the phrase sheet to match. The recovery actions
 * run as coroutines that ask the model, write the outcome into the shared state and refresh the
 * pane if it still exists. Encrypting the board and retrying a phrase change are free functions
 * that put the running state on the model before any command is sent.
 */
#include "host/settings/BoardPane.h"

#include "host/pairing/PhraseChange.h"
#include "host/settings/FormRows.h"
#include "host/settings/OrvoSetup.h"
#include "host/HostError.h"
#include "host/views/Views.h"

#include "core/documents/SecureRandom.h"
#include "platform/images/SystemSymbols.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {

using namespace BoardMoveStates;
namespace Phrase = PhraseChangeStates;

// The confirmer a new pane starts with. It passes onYes on with the pane's own wording, and
// setConfirmer can put another in its place.
class MessageBoxBoardConfirmer final : public BoardConfirmer {
public:
    void confirm(Question question, QWidget* parent, std::function<void()> onYes) override {
        Views::confirm(BoardPane::question(question), parent, std::move(onYes));
    }
};

// Gives the direction of a move: true towards an encrypted board, false away from it, and nothing
// when no move is under way.
std::optional<bool> towardSealed(const BoardMoveState& move) {
    return std::visit(
        [](const auto& s) -> std::optional<bool> {
            // Decided at compile time, so toSealed is never looked up on Idle.
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Idle>)
                return std::nullopt;
            else
                return s.toSealed;
        },
        move);
}

// The cast gives %lld the exact type it expects, since std::int64_t is plain long on some
// platforms.
QString count(std::int64_t n) { return QString::asprintf("%lld", static_cast<long long>(n)); }

QWidget* progress() {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("progress"));
    // Equal minimum and maximum make Qt draw a busy indicator instead of a percentage; the counts
    // stand in the row's text.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(60);
    return bar;
}

QLabel* symbol(std::string_view name, const QColor& colour = {}) {
    auto* label = Views::symbolLabel(name, 16, nullptr);
    // A picture ignores the label's text colour: a tinted symbol is drawn in its tint.
    if (colour.isValid()) label->setPixmap(platform::SystemSymbols::drawn(name, 16, colour));
    return label;
}

// The connection belongs to `receiver`: once that object is destroyed a click no longer runs the
// action, so actions may capture the receiver as a plain pointer.
QPushButton* button(const QString& text, QObject* receiver, std::function<void()> action) {
    auto* b = new QPushButton(text);
    b->setAccessibleName(text);
    QObject::connect(b, &QPushButton::clicked, receiver, std::move(action));
    return b;
}

// The pane's operations run on past it: they hold the model, which outlives every page, and the
// pane's shared values; the pane is told only while it still exists.
void tell(const QPointer<BoardPane>& pane) {
    // QPointer turns null when the pane is destroyed, so an operation that ends late only updates
    // the shared state.
    if (pane) pane->refresh();
}

// State and pane are taken by value because the coroutine's frame must own them across co_await; a
// reference to a member of the pane could dangle by the time the answer comes.
QCoro::Task<> showTask(SettingsHost& model, std::shared_ptr<BoardPaneState> state, QPointer<BoardPane> pane) {
    std::optional<std::vector<std::string>> words;
    try {
        words = co_await model.revealPhrase();
    } catch (const HostError& e) {
        // Only a step that cannot be asked for here says so; anything else shows nothing.
        if (e.code() != HostError::Code::startOverFailed) co_return;
        state->recoveryError = QString::fromUtf8(e.what());
        tell(pane);
        co_return;
    } catch (...) {
        co_return;
    }
    // The model may also answer without words and without an error; then no sheet opens and the
    // state stays as it was.
    if (!words) co_return;
    // Each showing gets a fresh id. syncSheet compares ids and not words, so asking twice for the
    // same phrase still counts as a new showing.
    state->shownPhrase = RecoveryShown{core::randomLowercaseUUID(), std::move(*words), RecoveryKinds::Show{}};
    tell(pane);
}

// The switch waits for the keychain's answer before it shows the new setting.
QCoro::Task<> iCloudTask(
    SettingsHost& model, std::shared_ptr<BoardPaneState> state, QPointer<BoardPane> pane, bool on) {
    try {
        co_await model.setICloudCopy(on);
        // Reached only when the model did not throw; after a failure iCloudOn keeps its earlier
        // value and recoveryError says why.
        state->iCloudOn = on;
        state->recoveryError.reset();
    } catch (...) {
        state->recoveryError =
            QStringLiteral("Could not change this. Check that iCloud Keychain is on in System Settings.");
    }
    tell(pane);
}

QCoro::Task<> startOverTask(SettingsHost& model, std::shared_ptr<BoardPaneState> state, QPointer<BoardPane> pane) {
    const QString fallback = QStringLiteral("Could not start over. Try again.");
    try {
        auto words = co_await model.startOver();
        // startOver returns bare words, so the id and the kind are added here; the kind tells the
        // sheet how these words came about.
        state->shownPhrase = RecoveryShown{core::randomLowercaseUUID(), std::move(words), RecoveryKinds::StartedOver{}};
        state->recoveryError.reset();
    } catch (const HostError& e) {
        // Not confirming is no failure: the task ends without a message and leaves any earlier one
        // in place.
        if (e.code() == HostError::Code::startOverNotConfirmed) co_return;
        // Only startOverFailed carries a text that is shown as it stands; other codes get the
        // general sentence.
        state->recoveryError = e.code() == HostError::Code::startOverFailed ? QString::fromUtf8(e.what()) : fallback;
    } catch (...) {
        state->recoveryError = fallback;
    }
    tell(pane);
}

QCoro::Task<> changeTask(SettingsHost& model, std::shared_ptr<BoardPaneState> state, QPointer<BoardPane> pane) {
    const QString fallback = QStringLiteral("Could not change the phrase. Try again.");
    try {
        // Unlike startOver, changePhrase returns the whole RecoveryShown, id and kind included, so
        // it is stored as it comes. If it throws, the assignment does not happen and shownPhrase
        // is untouched.
        state->shownPhrase = co_await model.changePhrase();
        state->recoveryError.reset();
    } catch (const HostError& e) {
        // Changing the phrase uses the same error codes as starting over, so an unconfirmed change
        // also ends quietly here.
        if (e.code() == HostError::Code::startOverNotConfirmed) co_return;
        state->recoveryError = e.code() == HostError::Code::startOverFailed ? QString::fromUtf8(e.what()) : fallback;
    } catch (...) {
        state->recoveryError = fallback;
    }
    tell(pane);
}

// A named coroutine with parameters by value, so its frame owns the phrases until the check is
// over. Had the sheet's lambda been the coroutine itself, its captures would last only as long as
// the lambda object.
QCoro::Task<> verifyWith(
    SettingsHost& model, RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed) {
    co_await model.verifyPhrases(std::move(shown), std::move(current), std::move(proposed));
}

// What the board row shows now, as text, so the pane rebuilds only when it changes.
QString moveFacts(const BoardMoveState& move) {
    // Progress counts and failure reasons are part of the text, so going from 3 to 4 tasks, or
    // failing for another reason, redraws the row. A value shown in the row but left out here
    // would stay stale on screen.
    return std::visit(
        [](const auto& s) -> QString {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Idle>)
                return QStringLiteral("idle");
            else if constexpr (std::is_same_v<S, Confirming>)
                return QStringLiteral("confirming %1 %2").arg(s.toSealed).arg(s.support);
            else if constexpr (std::is_same_v<S, Running>)
                return QStringLiteral("running %1 %2 %3").arg(s.toSealed).arg(s.tasks).arg(s.fields);
            else if constexpr (std::is_same_v<S, Paused>)
                return QStringLiteral("paused %1").arg(s.toSealed);
            else if constexpr (std::is_same_v<S, Done>)
                return QStringLiteral("done %1").arg(s.toSealed);
            else
                return QStringLiteral("failed %1 ").arg(s.toSealed) + QString::fromStdString(s.reason);
        },
        move);
}

// The pane's other half of the comparison, for the recovery phrase row. Any state besides running,
// failed and done reads as idle.
QString phraseFacts(const PhraseChangeState& change) {
    if (auto* r = std::get_if<Phrase::Running>(&change)) return QStringLiteral("running %1").arg(r->tasks);
    if (auto* f = std::get_if<Phrase::Failed>(&change)) return "failed " + QString::fromStdString(f->reason);
    return std::holds_alternative<Phrase::Done>(change) ? QStringLiteral("done") : QStringLiteral("idle");
}

}  // namespace

// Starts the move, or takes it up again, only from idle or from a paused, failed or unconfirmed
// move that was heading towards encryption. Running and Done leave goOn false, so a second click
// sends nothing. An unconfirmed move that needs support is refused too.
void encryptBoard(SettingsHost& model) {
    const auto& move = model.boardMove();
    bool goOn = std::holds_alternative<Idle>(move);
    if (auto* p = std::get_if<Paused>(&move)) goOn = p->toSealed;
    if (auto* f = std::get_if<Failed>(&move)) goOn = f->toSealed;
    if (auto* c = std::get_if<Confirming>(&move)) goOn = c->toSealed && !c->support;
    if (!goOn) return;
    // Set before the command goes out, so the row shows the start at once and a repeated call is
    // turned away above. `move` may refer to the state replaced here, so it is not read again
    // below.
    model.setBoardMove(Running{.toSealed = true, .tasks = 0, .fields = 0});
    model.writeLog("Encrypting board from Settings");
    // The demo has no runtime to ask: its board move stays on show as started.
    if (model.demo()) return;
    // The runtime drops a command it cannot take; the row must not wait on an answer that never comes.
    if (!model.coreConnected()) {
        // The Failed state keeps toSealed true, so "Try again" passes the check at the top.
        model.setBoardMove(Failed{.toSealed = true, .reason = notConnectedText});
        return;
    }
    model.sendCore(CoreCommand::BoardMoveToSealed{});
}

// Shows the change as running first, then looks for the runtime. Without a connection, production
// asks for a launch and returns with the running state still shown, while other builds report the
// failure at once. The Rekey command is sent from here only over an existing connection.
void retryPhraseChange(SettingsHost& model) {
    model.setPhraseChange(Phrase::Running{.tasks = 0});
    if (model.isProduction() && !model.coreConnected()) {
        model.launchCoreIfReady();
        return;
    }
    if (!model.coreConnected()) {
        model.setPhraseChange(Phrase::Failed{.reason = notConnectedText});
        return;
    }
    model.sendCore(CoreCommand::Rekey{});
}

// Wording for both questions, kept apart from how they are asked. Only starting over is marked
// destructive and given a warning, because it shuts the other devices out of the board.
Views::Confirmation BoardPane::question(BoardConfirmer::Question question) {
    if (question == BoardConfirmer::Question::startOver)
        return {.question = QStringLiteral("Start over from this computer?"),
            .explanation = QStringLiteral(
                "Every other phone, browser and computer stops opening your board. This computer keeps running it "
                "and shows your recovery phrase, with a code your new iPhone can scan."),
            .action = QStringLiteral("Start Over"),
            .destructive = true,
            .warning = true};
    return {.question = QStringLiteral("Change your recovery phrase?"),
        .explanation = QStringLiteral(
            "Your board gets a new key and twelve new words, and the old words stop working. Your phone and "
            "browser switch by themselves, and your tasks keep running."),
        .action = QStringLiteral("Change Phrase")};
}

BoardPane::BoardPane(SettingsHost& model, QWidget* parent)
    : QWidget(parent), model_(model), confirm_(std::make_unique<MessageBoxBoardConfirmer>()) {
    setObjectName(QStringLiteral("board-pane"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->addStretch(1);
    // These names are matched at run time: renaming modelChanged, or making it something other
    // than a slot, would still compile but lose the updates.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    // Only the page is built here. The sheet waits for a refresh, so none opens over a pane that
    // is still being constructed.
    rebuild();
}

// With a null confirmer both questions are dropped and their actions never start.
void BoardPane::setConfirmer(std::unique_ptr<BoardConfirmer> confirmer) { confirm_ = std::move(confirmer); }

std::vector<std::string> BoardPane::demoWords() {
    return PhraseSheet::splitWords(QString::fromLatin1(PhraseChange::demoPhrase));
}

void BoardPane::modelChanged() { refresh(); }

// The sheet is synced even when rebuild finds nothing to redraw, because shownPhrase is not among
// the facts it compares.
void BoardPane::refresh() {
    rebuild();
    syncSheet();
}

void BoardPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto& who = model_.identity();
    // Read again at each showing, since the setting may have changed while the pane was hidden;
    // without an identity the switch counts as off.
    state_->iCloudOn = who && model_.iCloudCopyWanted(who->uid);
    if (model_.demo() && model_.hasArgument("-DemoPhrase"))
        state_->shownPhrase = RecoveryShown{core::randomLowercaseUUID(), demoWords(), RecoveryKinds::Changed{}};
    refresh();
}

void BoardPane::showPhrase() { tasks_.start(showTask(model_, state_, this)); }

void BoardPane::askToStartOver() {
    if (!confirm_) return;
    // The pane may be destroyed while the question is open, so the answer looks it up again before
    // starting anything.
    confirm_->confirm(BoardConfirmer::Question::startOver, this, [pane = QPointer<BoardPane>(this)] {
        if (pane) pane->tasks_.start(startOverTask(pane->model_, pane->state_, pane));
    });
}

void BoardPane::askToChangePhrase() {
    // The button is disabled in this case as well; the check here also covers a direct call.
    if (!model_.runsOnMac()) return;
    if (!confirm_) return;
    confirm_->confirm(BoardConfirmer::Question::changePhrase, this, [pane = QPointer<BoardPane>(this)] {
        if (pane) pane->tasks_.start(changeTask(pane->model_, pane->state_, pane));
    });
}

// The task is not kept. A QCoro task starts with the call and runs on after its handle is dropped,
// with its own hold on the shared state.
void BoardPane::setICloud(bool on) { iCloudTask(model_, state_, this, on); }

// Brings the open sheet in line with shownPhrase: the same id keeps it, another id replaces it,
// and an empty value closes it.
void BoardPane::syncSheet() {
    const auto& shown = state_->shownPhrase;
    if (sheet_ && (!shown || sheet_->shown().id != shown->id)) {
        auto* old = sheet_.data();
        // Letting go of the old sheet first allows the next one to open in this same call. Its
        // deletion waits for the event loop, as the sheet may still be running code of its own
        // further up the stack.
        sheet_.clear();
        old->hide();
        old->deleteLater();
    }
    if (!shown || sheet_) return;
    SettingsHost* model = &model_;
    // A copy, because shownPhrase can be reset or replaced while the sheet still needs its words
    // and id.
    const RecoveryShown value = *shown;
    // Held weakly, so the sheet's callback does not keep the state alive after its owners have
    // gone.
    std::weak_ptr<BoardPaneState> state = state_;
    QPointer<BoardPane> pane = this;
    sheet_ = new PhraseSheet(
        value, model_.webOrigin(),
        [model, value](std::vector<std::string> current, std::vector<std::string> proposed) {
            return verifyWith(*model, value, std::move(current), std::move(proposed));
        },
        [state, pane, id = value.id] {
            auto s = state.lock();
            // Only the phrase this sheet was opened for is cleared. If sheet A reports late, when
            // phrase B is already in the state, the ids differ and B stays.
            if (s && s->shownPhrase && s->shownPhrase->id == id) s->shownPhrase.reset();
            if (pane)
                QMetaObject::invokeMethod(
                    pane, [pane] { tell(pane); }, Qt::QueuedConnection);
        },
        platform::CaptureGuard::system(), this);
    // Dismissed by the user counts as done.
    connect(sheet_, &QDialog::finished, this, [this, id = value.id] {
        if (state_->shownPhrase && state_->shownPhrase->id == id) state_->shownPhrase.reset();
        // Queued, so the dialog has finished emitting before refresh goes on to replace or open a
        // sheet.
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    });
    Views::presentSheet(*sheet_);
}

// Gathers what the page shows into one string and stops if it matches the last build, which keeps
// the widgets and the keyboard focus in place when unrelated parts of the model change. A new
// value drawn below must also be added to the facts, or the page will not follow it.
void BoardPane::rebuild() {
    const auto& who = model_.identity();
    const bool available = who && model_.iCloudCopyAvailable();
    QString facts;
    if (who) {
        QStringList parts{QString::fromStdString(who->uid), QString::number(model_.runsOnMac()),
            QString::number(model_.needsBoardSetup()), QString::number(model_.boardReadable()),
            moveFacts(model_.boardMove()), phraseFacts(model_.phraseChange()),
            state_->recoveryError.value_or(QString()), QString::number(state_->iCloudOn), QString::number(available)};
        for (const auto& d : model_.devicesWithoutKey()) parts << QString::fromStdString(d);
        // The separator keeps neighbouring values apart: devices "a" and "bc" cannot read the same
        // as "ab" and "c".
        facts = parts.join(QChar(0x1f));
    }
    // content_ is tested too, because the facts are empty without an identity and could equal a
    // shownFor_ that was never filled, which would skip the first build.
    if (content_ && facts == shownFor_) return;
    shownFor_ = facts;
    auto* sections = Form::replaceContent(column_, content_, this);

    if (!who) {
        auto* box = Form::section(sections);
        auto* text = Views::captionLabel(QStringLiteral("Pair this computer to see your board's security here."), box);
        text->setObjectName(QStringLiteral("unpaired"));
        text->setWordWrap(true);
        box->layout()->addWidget(text);
        // The sections below need an identity; the setup section reads its hostId.
        return;
    }

    const auto& move = model_.boardMove();
    if (model_.runsOnMac()) {
        auto* box = Form::section(sections);
        box->setObjectName(QStringLiteral("board-section"));
        const auto sealed = towardSealed(move);
        // A move away from encryption, in whatever state, gets only this text and no button.
        if (sealed && !*sealed) {
            auto* text = Views::plainLabel(QStringLiteral("A previous board change needs help. Keep this computer "
                                                          "paired and contact Quillmere support before changing your "
                                                          "recovery phrase."),
                box);
            text->setObjectName(QStringLiteral("support-text"));
            text->setWordWrap(true);
            box->layout()->addWidget(text);
        } else {
            QString title, text;
            QWidget* trailing = nullptr;
            auto encrypt = [this](
                               const QString& label) { return button(label, this, [this] { encryptBoard(model_); }); };
            // Shared by a finished move and by an idle one whose board is not readable, so both
            // look the same.
            const auto encrypted = [&] {
                title = QStringLiteral("Your board is encrypted");
                text = QStringLiteral("Only your devices can read your tasks, chats and canvases.");
                trailing = symbol("lock.fill", QColor(0x34, 0xc7, 0x59));
            };
            if (auto* c = std::get_if<Confirming>(&move)) {
                title = QStringLiteral("Board change unconfirmed");
                // No button is offered here, in step with encryptBoard, which refuses this state.
                if (c->support) {
                    text = QStringLiteral("Stop here and contact Quillmere support. This computer still cannot "
                                          "confirm the board change. Keep it paired.");
                    trailing = symbol("exclamationmark.triangle");
                } else {
                    text = QStringLiteral("Keep this computer paired and try the same change once more here.");
                    trailing = encrypt(QStringLiteral("Try again"));
                }
            } else if (auto* r = std::get_if<Running>(&move)) {
                title = QStringLiteral("Encrypting your board");
                // With 3 tasks and 40 fields this reads "3 tasks done, 40 items moved."; until the
                // first task is done it says "Starting", whatever the field count.
                text = r->tasks == 0 ? QStringLiteral("Starting. Your tasks keep running.")
                                     : count(r->tasks) + QStringLiteral(" tasks done, ") + count(r->fields) +
                        QStringLiteral(" items moved. Your tasks keep running.");
                trailing = progress();
            } else if (std::holds_alternative<Paused>(move)) {
                title = QStringLiteral("Encrypting your board is paused");
                text = QStringLiteral("It carries on from where it stopped.");
                trailing = encrypt(QStringLiteral("Resume"));
            } else if (std::holds_alternative<Done>(move)) {
                encrypted();
            } else if (auto* f = std::get_if<Failed>(&move)) {
                title = QStringLiteral("Encrypting stopped");
                text = QString::fromStdString(f->reason);
                trailing = encrypt(QStringLiteral("Try again"));
            } else if (model_.boardReadable()) {
                title = QStringLiteral("Encrypt your board");
                text = QStringLiteral("Only your devices will be able to read your tasks, chats and canvases. Your "
                                      "tasks keep running while it works.");
                trailing = encrypt(QStringLiteral("Encrypt"));
            } else {
                // Nothing is moving and the board is not readable, so it is shown as already
                // encrypted.
                encrypted();
            }
            Form::row(box, title, text, trailing)->setObjectName(QStringLiteral("board-move"));
        }
    }

    // Shown only while no move is under way, so the section goes at the rebuild that follows the
    // start of one.
    if (model_.needsBoardSetup() && !model_.boardReadable() && std::holds_alternative<Idle>(move)) {
        auto* box = Form::section(sections);
        box->setObjectName(QStringLiteral("board-setup"));
        // The section stands for this pairing: its line outlives the pane's rebuilds.
        if (!orvo_ || orvoFor_ != who->hostId) {
            orvo_ = std::make_shared<OrvoSetupState>();
            orvoFor_ = who->hostId;
        }
        // The view is made anew at each rebuild and is handed the state in orvo_, which carries
        // over for the same hostId.
        orvoView_ = new OrvoSetup(model_, orvo_, box);
        box->layout()->addWidget(orvoView_);
    }

    if (const auto& devices = model_.devicesWithoutKey(); !devices.empty()) {
        auto* box = Form::section(sections);
        auto* line = new QWidget(box);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(symbol("exclamationmark.circle", QColor(0xff, 0x9f, 0x0a)));
        std::vector<QString> names;
        for (const auto& d : devices) names.push_back(QString::fromStdString(d));
        auto* text = Views::plainLabel(
            QStringLiteral("Open Quillmere on ") + joinedNames(names) + QStringLiteral(" so it can read your board."),
            line);
        text->setObjectName(QStringLiteral("devices-without-key"));
        text->setWordWrap(true);
        layout->addWidget(text, 1);
        box->layout()->addWidget(line);
    }

    auto* recovery = Form::section(sections, QStringLiteral("Recovery"));
    if (available) {
        auto* copy = Form::toggle(QStringLiteral("Open on my other Apple devices"), nullptr);
        copy->setObjectName(QStringLiteral("icloud-copy"));
        copy->setChecked(state_->iCloudOn);
        // `clicked` fires for the user's action only. With `toggled`, the setChecked call above
        // would not be told apart from a click once connected, and redrawing could ask the model
        // again.
        connect(copy, &QCheckBox::clicked, this, [this](bool on) { setICloud(on); });
        Form::row(recovery, QStringLiteral("Open on my other Apple devices"),
            QStringLiteral("A new iPhone signed in to your Apple Account opens your board without a code."), copy);
    }
    Form::row(recovery, QStringLiteral("Recovery phrase"),
        QStringLiteral("Twelve words that open your board on a new device."),
        button(QStringLiteral("Show\u2026"), this, [this] { showPhrase(); }));

    QString title = QStringLiteral("Change recovery phrase"), text;
    QWidget* trailing = nullptr;
    const auto& change = model_.phraseChange();
    if (auto* r = std::get_if<Phrase::Running>(&change)) {
        title = QStringLiteral("Changing your recovery phrase");
        // The same rule as in the board row: zero tasks reads as "Starting", while 5 reads "5
        // tasks done."
        text = r->tasks == 0 ? QStringLiteral("Starting. Your tasks keep running.")
                             : count(r->tasks) + QStringLiteral(" tasks done. Your tasks keep running.");
        trailing = progress();
    } else if (auto* f = std::get_if<Phrase::Failed>(&change)) {
        title = QStringLiteral("Changing your recovery phrase stopped");
        text = QString::fromStdString(f->reason);
        // Retrying goes straight to the model without asking the question again.
        trailing = button(QStringLiteral("Try again"), this, [this] { retryPhraseChange(model_); });
    } else {
        text = std::holds_alternative<Phrase::Done>(change)
            ? QStringLiteral("Changed. Only the new words open your board.")
            : QStringLiteral("New words and a new key, if the old words were seen by anyone.");
        auto* b = button(QStringLiteral("Change\u2026"), this, [this] { askToChangePhrase(); });
        // Where the change cannot be made the button stays visible but disabled.
        b->setEnabled(model_.runsOnMac());
        trailing = b;
    }
    Form::row(recovery, title, text, trailing)->setObjectName(QStringLiteral("phrase-change"));
    // One line serves showing the phrase, the iCloud switch, starting over and changing the
    // phrase, so it holds the latest message of the four.
    if (state_->recoveryError) {
        auto* error = Views::captionLabel(*state_->recoveryError, recovery, Views::errorColour());
        error->setObjectName(QStringLiteral("recovery-error"));
        error->setWordWrap(true);
        recovery->layout()->addWidget(error);
    }

    auto* startOver = Form::section(sections);
    auto* again = button(QStringLiteral("Start Over\u2026"), this, [this] { askToStartOver(); });
    // Works on a copy of the button's own palette, so only the text colour differs from the other
    // buttons.
    QPalette red = again->palette();
    red.setColor(QPalette::ButtonText, Views::errorColour());
    again->setPalette(red);
    Form::row(startOver, QStringLiteral("Start over from this computer"),
        QStringLiteral("If you've lost your phone and your recovery phrase. Your board stays."), again);
}

}  // namespace quillmere::host
