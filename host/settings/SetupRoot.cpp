/*
 * Runs the setup screens: a step header on top, a stack of pages in the middle and a bar with the
 * buttons below. The model's screen() decides what shows; on a change signal, SetupFlow::refresh()
 * derives the page, the header step and the buttons from the model again. The connect and finish
 * pages listen to the same signal and update themselves, shown or not. Continue moves the model to
 * its ready screen, and Done calls back into SetupRoot, which ends first-run setup and then opens
 * the board pane or closes.
 */
#include "host/settings/SetupRoot.h"

#include "host/pairing/PairingService.h"
#include "host/providers/ProviderRows.h"
#include "host/providers/SubscriptionsPane.h"
#include "host/settings/FormRows.h"
#include "host/views/Views.h"
#include "platform/images/SystemSymbols.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {

// Starts empty because both steps set the title later from the model. The size follows the label's
// own font, so 10 points become 15.
QLabel* heading(QWidget* parent) {
    auto* label = Views::plainLabel(QString(), parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setObjectName(QStringLiteral("setup-title"));
    return label;
}

// A step's centred title and the caption under it, added to `column`; the title is returned.
QLabel* stepTexts(QVBoxLayout* column, QWidget* parent, const QString& caption) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->setContentsMargins(24, 10, 24, 6);
    QLabel* title = heading(parent);
    texts->addWidget(title);
    auto* sub = Views::captionLabel(caption, parent);
    sub->setAlignment(Qt::AlignHCenter);
    texts->addWidget(sub);
    column->addLayout(texts);
    return title;
}

// A title followed by a green check mark, the way the finish step lists what is done.
QWidget* doneLabel(const QString& text) {
    // The box is created without a parent, so the caller has to place it somewhere that takes it
    // over.
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    auto* label = Views::plainLabel(text, box);
    label->setObjectName(QStringLiteral("value"));
    line->addWidget(label);
    auto* mark = new QLabel(box);
    mark->setPixmap(platform::SystemSymbols::drawn("checkmark.circle.fill", 14, QColor(0x34, 0xc7, 0x59)));
    mark->setProperty("symbol", QStringLiteral("checkmark.circle.fill"));
    line->addWidget(mark);
    return box;
}

QPushButton* largeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    // Qt presses a default button on Return only inside a dialog. In the setup flow
    // SetupFlow::keyPressEvent() does it.
    button->setDefault(true);
    button->setMinimumHeight(30);
    button->setMinimumWidth(96);
    return button;
}

}  // namespace

// SetupSteps

SetupSteps::SetupSteps(std::vector<QString> names, QWidget* parent) : QWidget(parent), names_(std::move(names)) {
    setObjectName(QStringLiteral("setup-steps"));
    setFixedHeight(24);
    setCurrent(0);
}

// setCurrent() writes "of 3" as fixed text, so a change to the number of names here needs a change
// there.
const std::vector<QString>& SetupSteps::stepNames() {
    static const std::vector<QString> names = {
        QStringLiteral("Pair this computer"), QStringLiteral("Connect AI"), QStringLiteral("Finish")};
    return names;
}

// The step counts from 0: with the standard names, 1 reads out as "Step 2 of 3, Connect AI".
// Clamping protects only the name lookup; current_ keeps the value as given. There must be at
// least one name, or the clamp's upper bound would fall below its lower one.
void SetupSteps::setCurrent(int current) {
    current_ = current;
    const int index = std::clamp(current, 0, static_cast<int>(names_.size()) - 1);
    setAccessibleName(QStringLiteral("Step %1 of 3, %2").arg(current + 1).arg(names_[static_cast<std::size_t>(index)]));
    update();
}

// Measures every name in the bold weight used for the current step, so the hint stays the same as
// the steps advance. Each step takes 24 for circle and space plus its name, and each one after the
// first adds 48 for the connecting line. Names 100, 80 and 40 wide give 124 + 152 + 112 = 388.
QSize SetupSteps::sizeHint() const {
    int width = 0;
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    for (std::size_t i = 0; i < names_.size(); ++i)
        width += (i ? 10 + 28 + 10 : 0) + 18 + 6 + metrics.horizontalAdvance(names_[i]);
    return {width, 24};
}

void SetupSteps::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = Views::secondaryColour();
    // Centres the row by the hint's width. The distances added to x below are the ones summed in
    // sizeHint(), so the two must change together.
    int x = (width() - sizeHint().width()) / 2;
    const int mid = height() / 2;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const int index = static_cast<int>(i);
        if (i) {
            x += 10;
            p.fillRect(QRect(x, mid, 28, 1), QColor(secondary.red(), secondary.green(), secondary.blue(), 70));
            x += 28 + 10;
        }
        // The half-pixel shift lets the one-pixel outline fall on whole pixels; 17 plus the pen
        // fills the 18 reserved for the circle.
        const QRectF circle(x + 0.5, mid - 9 + 0.5, 17, 17);
        // Finished steps get a filled circle with a check mark, the current one a filled circle
        // with a white number, and later ones an outline with a muted number.
        if (index <= current_) {
            p.setPen(QPen(accent, 1));
            p.setBrush(accent);
        } else {
            p.setPen(QPen(QColor(secondary.red(), secondary.green(), secondary.blue(), 128), 1));
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(circle);
        if (index < current_) {
            QPainterPath check;
            check.moveTo(x + 5, mid);
            check.lineTo(x + 8, mid + 3);
            check.lineTo(x + 13, mid - 3);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(check);
        } else {
            QFont number = font();
            number.setPixelSize(10);
            number.setWeight(QFont::DemiBold);
            p.setFont(number);
            p.setPen(index == current_ ? QColor(Qt::white) : secondary);
            p.drawText(QRectF(x, mid - 9, 18, 18), Qt::AlignCenter, QString::number(index + 1));
        }
        x += 18 + 6;
        QFont name = font();
        name.setWeight(index == current_ ? QFont::DemiBold : QFont::Normal);
        p.setFont(name);
        p.setPen(index == current_ ? palette().color(QPalette::WindowText) : secondary);
        const int w = QFontMetrics(name).horizontalAdvance(names_[i]);
        // The 2 extra pixels only give the text room. The position moves on by the measured width
        // alone, as sizeHint() counts it.
        p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, names_[i]);
        x += w;
    }
}

// ConnectStep

ConnectStep::ConnectStep(SettingsHost& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("setup-connect"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This widget and below_ are empty and expanding, so while visible they share the spare height
    // and hold the texts and list in the middle. Being widgets rather than layout stretches, they
    // can be hidden by refresh().
    above_ = new QWidget(this);
    above_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(above_);
    title_ = stepTexts(column, this,
        QStringLiteral("Quillmere runs your tasks with your own subscription. One is enough; add others any time."));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("setup-subscriptions"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself out of the Tab order; the controls inside it can still take
    // focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    subscriptions_ = new SubscriptionsPane(model_.subscriptionsHost(), false, scroll);
    scroll->setWidget(subscriptions_);
    column->addWidget(scroll, 1);
    below_ = new QWidget(this);
    below_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(below_);
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    refresh();
}

// True only while all three flows are untouched and neither an installation nor a sign-in is
// running, so the compact layout ends as soon as the user starts something.
bool ConnectStep::nothingSetUp(const SettingsHost& model) {
    for (auto kind : {CLIKind::claude, CLIKind::codex, CLIKind::antigravity})
        if (model.flowFor(kind).overall != ProviderFlow::Overall::notSetUp) return false;
    return !model.installing() && !model.signIn();
}

QString ConnectStep::title() const { return title_->text(); }

void ConnectStep::modelChanged() { refresh(); }

void ConnectStep::refresh() {
    title_->setText(model_.workingProviders().empty() ? QStringLiteral("Connect an AI subscription")
                                                      : QStringLiteral("Your computer is connected"));
    const bool nothing = nothingSetUp(model_);
    above_->setVisible(nothing);
    below_->setVisible(nothing);
    // The lookup depends on the object name given in the constructor, and the result is used
    // without a check, so both names must stay the same.
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("setup-subscriptions"));
    if (nothing)
        scroll->setFixedHeight(260);
    else {
        // setFixedHeight() sets the minimum and the maximum together, so both have to be released
        // before the list can grow again.
        scroll->setMinimumHeight(0);
        scroll->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

// FinishStep

FinishStep::FinishStep(SettingsHost& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("setup-finish"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = stepTexts(column, this,
        QStringLiteral("This computer runs your tasks while it's awake. Quillmere stays in the system tray."));
    auto* form = Form::grouped(this, &formColumn_);
    column->addWidget(form, 1);
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    rebuild();
}

QString FinishStep::title() const { return title_->text(); }

void FinishStep::modelChanged() { rebuild(); }

// The order sets the priority. A pending board step wins over any core state, then a problem shows
// its own message, then idle and running both count as ready. Every other state reads as still
// starting.
QString FinishStep::titleFor(const SettingsHost& model) {
    if (SetupFlow::boardStepPending(model)) return QStringLiteral("One more step for your board");
    const auto& core = model.core().value;
    if (const auto* attention = std::get_if<CoreState::NeedsAttention>(&core))
        return QString::fromStdString(attention->message);
    if (std::holds_alternative<CoreState::Idle>(core) || std::holds_alternative<CoreState::Running>(core))
        return QStringLiteral("Quillmere is ready on this computer");
    return QStringLiteral("Quillmere is starting on this computer\u2026");
}

// Builds the form anew only when something it displays has changed. The facts string is the key
// for that: with no email, no working provider and both permissions missing it is two line breaks
// followed by "as". Anything new that the form shows must be added to the key, or be updated in
// the early return as the login toggle is.
void FinishStep::rebuild() {
    title_->setText(titleFor(model_));
    const auto& who = model_.identity();
    const auto working = model_.workingProviders();
    const auto& computer = model_.computer();
    // When the model has no computer information, neither permission is asked for and the optional
    // section is left out.
    const bool askAccess = computer && !computer->accessibility;
    const bool askScreen = computer && !computer->screen;
    const QString facts = (who && who->email ? QString::fromStdString(*who->email) : QString()) + "\n" +
        joinedProviderNames(working) + "\n" + (askAccess ? "a" : "") + (askScreen ? "s" : "");
    if (form_ && facts == shownFor_) {
        // The login setting is not part of the key, so the existing checkbox is brought up to date
        // here without a rebuild.
        const QSignalBlocker quiet(login_);
        login_->setChecked(model_.launchAtLogin());
        return;
    }
    shownFor_ = facts;
    if (form_) {
        formColumn_->removeWidget(form_);
        form_->hide();
        // A button in the old form could be what set off this rebuild, so the form is deleted only
        // once control is back in the event loop.
        form_->deleteLater();
    }
    form_ = new QWidget(formColumn_->parentWidget());
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(8);
    sections->addStretch(1);
    // Position 0 puts the new form where the old one stood, ahead of anything else in the column.
    formColumn_->insertWidget(0, form_);

    auto* first = Form::section(sections);
    if (who && who->email)
        Form::row(first, QStringLiteral("Paired as"), {}, doneLabel(QString::fromStdString(*who->email)));
    Form::row(first, QStringLiteral("AI subscriptions"), {},
        doneLabel(working.empty() ? QStringLiteral("None yet") : joinedProviderNames(working)));
    login_ = Form::toggle(QStringLiteral("Start when I log in"), nullptr);
    login_->setObjectName(QStringLiteral("launch-at-login"));
    login_->setChecked(model_.launchAtLogin());
    Form::row(first, QStringLiteral("Start when I log in"),
        QStringLiteral("Recommended, so tasks run whenever this computer is on."), login_);
    // Listens to clicked rather than toggled, because setChecked() does not emit clicked. Showing
    // the model's value therefore never writes it back.
    connect(login_, &QCheckBox::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });

    if (askAccess || askScreen) {
        auto* optional = Form::section(sections, QStringLiteral("Optional"));
        optional->setObjectName(QStringLiteral("optional"));
        // No privacy settings to open on this desktop: "Allow…" reads the helper's permissions again.
        auto allow = [this](const QString& name) {
            auto* button = new QPushButton(QStringLiteral("Allow…"));
            button->setObjectName(name);
            connect(button, &QPushButton::clicked, this, [this] { model_.refreshComputerUse(); });
            return button;
        };
        if (askAccess)
            Form::row(optional, QStringLiteral("Control apps"),
                QStringLiteral("Tasks can click and type in apps on this computer."),
                allow(QStringLiteral("allow-control")));
        if (askScreen)
            Form::row(optional, QStringLiteral("See the screen"), QStringLiteral("Tasks can look at what's on screen."),
                allow(QStringLiteral("allow-screen")));
        Form::footer(sections, QStringLiteral("You can change these later in Settings, under Apps and screen."));
    }
}

// The offer waits for the page to be shown, since SetupFlow creates this step at the start,
// whatever screen is current. Show events can repeat, and the stored flag keeps the offer to a
// single time.
void FinishStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    offerLaunchAtLogin();
}

// Switches starting at login on by itself, once. The current state is reread first, so the last
// line decides on fresh information. A stored value that is absent or not a boolean counts as not
// yet offered. In demo mode nothing is read or stored.
void FinishStep::offerLaunchAtLogin() {
    if (model_.demo()) return;
    model_.refreshLaunchAtLogin();
    auto& defaults = model_.defaults();
    const auto offered = defaults.valueForKey(offeredKey);
    if (offered && offered->boolValue().value_or(false)) return;
    // Recorded even when the setting is already on. If the user switches it off later, the next
    // show of this page leaves it off.
    defaults.setValue(offeredKey, core::JSONValue(true));
    if (!model_.launchAtLogin()) model_.setLaunchAtLogin(true);
}

// SetupFlow

namespace {

// While the keyring cannot be read: what is wrong and the Try Again action, nothing else.
QWidget* lockedPage(SettingsHost& model, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(48, 48, 48, 48);
    auto* text = new QLabel(QStringLiteral("Quillmere can't read its keys. Unlock your keyring to continue."), page);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    auto* again = new QPushButton(QStringLiteral("Try Again"), page);
    // The page is the connection's context, so the connection ends with it. The model is captured
    // by reference and has to outlive the page.
    QObject::connect(again, &QPushButton::clicked, page, [&model] { model.retryKeys(); });
    column->addWidget(text);
    column->addSpacing(12);
    column->addWidget(again, 0, Qt::AlignLeft);
    column->addStretch();
    return page;
}

}  // namespace

SetupFlow::SetupFlow(SettingsHost& model, std::function<void()> finish, QWidget* parent)
    : QWidget(parent), model_(model), finish_(std::move(finish)) {
    setObjectName(QStringLiteral("setup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new SetupSteps(SetupSteps::stepNames(), this);
    column->addSpacing(4);
    column->addWidget(header_);
    column->addSpacing(10);

    content_ = new QStackedWidget(this);
    // All pages are created once and kept, so switching screens loses none of their state.
    pairing_ = model_.makeScreen(Screen::pairing, content_);
    connect_ = new ConnectStep(model_, content_);
    finishStep_ = new FinishStep(model_, content_);
    unpaired_ = model_.makeScreen(Screen::unpaired, content_);
    misplaced_ = model_.makeScreen(Screen::misplaced, content_);
    locked_ = lockedPage(model_, content_);
    // The casts give the list a single element type. The order in the stack carries no meaning,
    // because refresh() and step() compare pointers, not positions.
    for (auto* page :
        {pairing_, static_cast<QWidget*>(connect_), static_cast<QWidget*>(finishStep_), unpaired_, misplaced_, locked_})
        content_->addWidget(page);
    column->addWidget(content_, 1);

    bar_ = new QFrame(this);
    bar_->setObjectName(QStringLiteral("setup-bar"));
    bar_->setAutoFillBackground(true);
    // No member keeps the divider; refresh() finds it by its object name to hide it together with
    // the bar.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("setup-divider"));
    // Plain, in the mid tone: a sunken line's light edge glares on a dark window.
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);
    auto* line = new QHBoxLayout(bar_);
    line->setContentsMargins(28, 16, 28, 16);
    line->setSpacing(12);
    waiting_ = new QWidget(bar_);
    auto* waitingLine = new QHBoxLayout(waiting_);
    waitingLine->setContentsMargins(0, 0, 0, 0);
    waitingLine->setSpacing(8);
    waitingLine->addWidget(new Spinner(14, waiting_));
    waitingLine->addWidget(
        Views::captionLabel(QStringLiteral("Waiting for you to press Pair on your other device"), waiting_));
    line->addWidget(waiting_);
    hint_ = Views::captionLabel(QString(), bar_);
    hint_->setObjectName(QStringLiteral("setup-hint"));
    hint_->setWordWrap(false);
    line->addWidget(hint_, 1);
    // A hidden hint takes no part in the layout, so this stretch keeps the buttons at the right
    // edge on the steps without one.
    line->addStretch(1);
    continue_ = largeButton(QStringLiteral("Continue"), QStringLiteral("setup-continue"), bar_);
    // Only the model is changed here. The page follows when refresh() reads the new screen.
    connect(continue_, &QPushButton::clicked, this, [this] { model_.setScreen(Screen::ready); });
    line->addWidget(continue_);
    done_ = largeButton(QStringLiteral("Done"), QStringLiteral("setup-done"), bar_);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (finish_) finish_();
    });
    line->addWidget(done_);
    column->addWidget(bar_);
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    refresh();
}

// The finish title, the label of the Done button and the place Done leads to all ask this one
// question, so what the user reads agrees with what happens.
bool SetupFlow::boardStepPending(const SettingsHost& model) { return model.needsBoardSetup() || model.boardReadable(); }

QString SetupFlow::hintText(const SettingsHost& model) {
    const auto working = model.workingProviders();
    if (working.empty()) return QStringLiteral("Connect one to continue. You can add the others later.");
    return joinedProviderNames(working) + QStringLiteral(" connected. Add more now or later.");
}

// Answers from the page on display, not from the model's screen. While the keys are locked it
// gives "locked", even if the model stands at pairing. The last line is left for the misplaced
// page.
QString SetupFlow::step() const {
    auto* page = content_->currentWidget();
    if (page == pairing_) return QStringLiteral("pairing");
    if (page == connect_) return QStringLiteral("checks");
    if (page == finishStep_) return QStringLiteral("ready");
    if (page == unpaired_) return QStringLiteral("unpaired");
    if (page == locked_) return QStringLiteral("locked");
    return QStringLiteral("misplaced");
}

void SetupFlow::modelChanged() { refresh(); }

void SetupFlow::refresh() {
    const Screen screen = model_.screen();
    const bool locked = model_.keysLocked();
    // Header, bar and divider belong to the three numbered steps. The unpaired, misplaced and
    // locked pages stand alone.
    const bool stepped = !locked && (screen == Screen::pairing || screen == Screen::checks || screen == Screen::ready);
    header_->setVisible(stepped);
    bar_->setVisible(stepped);
    if (auto* divider = findChild<QFrame*>(QStringLiteral("setup-divider"))) divider->setVisible(stepped);
    switch (screen) {
    case Screen::pairing: content_->setCurrentWidget(pairing_); break;
    case Screen::checks: content_->setCurrentWidget(connect_); break;
    case Screen::ready: content_->setCurrentWidget(finishStep_); break;
    case Screen::unpaired: content_->setCurrentWidget(unpaired_); break;
    case Screen::misplaced: content_->setCurrentWidget(misplaced_); break;
    }
    // Has to come after the switch, because locked keys override whichever page the screen would
    // choose.
    if (locked) content_->setCurrentWidget(locked_);
    // Checks is step 1 and ready is step 2, counted from 0. The remaining screens give 0, which
    // matters only for pairing, as the header is hidden for the others.
    header_->setCurrent(screen == Screen::checks ? 1 : screen == Screen::ready ? 2 : 0);
    // Nothing is waited for while a keyring problem has stopped the pairing.
    const bool stopped = model_.pairingError() == std::optional<std::string>(PairingService::keyringText);
    // The spinner needs an offer to wait on: it stays hidden until the model has one, as well as
    // on other screens and while keys are locked.
    waiting_->setVisible(!locked && screen == Screen::pairing && model_.offer().has_value() && !stopped);
    hint_->setVisible(screen == Screen::checks);
    hint_->setText(hintText(model_));
    // This and the Done button need no check for locked keys, because hiding the bar hides
    // everything in it.
    continue_->setVisible(screen == Screen::checks);
    // At least one provider must be working, and no sign-in or installation may still be under
    // way.
    continue_->setEnabled(!model_.workingProviders().empty() && !model_.signIn() && !model_.installing());
    done_->setVisible(screen == Screen::ready);
    done_->setText(boardStepPending(model_) ? QStringLiteral("Continue to Your Board") : QStringLiteral("Done"));
    // largeButton() set the accessible name once from the first text, so it has to be renewed
    // whenever the text changes.
    done_->setAccessibleName(done_->text());
}

// The two buttons belong to different screens, so at most one is visible. On pages without the bar
// neither is. Return is accepted even when nothing could be pressed, so it does not travel on to a
// parent widget.
void SetupFlow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return presses the step's default button, and only while it can be pressed.
        for (auto* button : {continue_, done_})
            if (button->isVisible() && button->isEnabled()) {
                button->click();
                event->accept();
                // Leaving at once matters: the click on Continue may already have brought up Done,
                // and going on with the loop would press that with the same key.
                return;
            }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// SetupRoot

bool SetupRoot::focusNextPrevChild(bool next) { return Views::focusInReadingOrder(*this, next); }

// The callback keeps references to the model and the navigation, so both must outlive this widget.
// The close function is moved in and may be empty.
SetupRoot::SetupRoot(SettingsHost& model, HostNavigation& nav, std::function<void()> close, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    flow_ = new SetupFlow(
        model,
        [&model, &nav, close = std::move(close)] {
            // First-run setup is ended before either way out, so it is cleared whether the board
            // opens or the window closes. The board question is asked at the moment of the click,
            // not when the flow is built.
            model.setFirstRunSetup(false);
            if (SetupFlow::boardStepPending(model))
                nav.setPane(HostPane::board);
            else if (close)
                close();
        },
        this);
    layout->addWidget(flow_);
}

}  // namespace quillmere::host
