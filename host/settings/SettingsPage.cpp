/*
 * Builds a settings page around the one pane it is given, and implements the account and general
 * panes; the remaining panes are classes of their own. Both panes hold the model by reference and
 * listen to its changed signal. The account pane then replaces its sections if the facts they show
 * differ, while the general pane keeps its widgets and rewrites their values. Clicks travel the
 * other way, into model calls, the updater or the pane's task scope, and the widgets follow what
 * the model reports afterwards. Showing a page also makes the model refresh the values that can
 * change outside the application.
 */
#include "host/settings/SettingsPage.h"

#include "host/providers/SubscriptionsPane.h"
#include "host/settings/BoardPane.h"
#include "host/settings/FormRows.h"
#include "host/settings/MacPane.h"
#include "host/tools/ToolsPane.h"
#include "host/views/Views.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {

// The confirmer the account pane starts with, so confirm_ is set before a test or caller replaces
// it.
class MessageBoxConfirmer final : public UnpairConfirmer {
public:
    void confirmUnpair(QWidget* parent, std::function<void()> onUnpair) override {
        Views::confirm(AccountPane::unpairQuestion(), parent, std::move(onUnpair));
    }
};

// The unpairing runs on past the pane: it holds only the model, which outlives every page.
QCoro::Task<> unpairTask(SettingsHost& model) { co_await model.unpair(); }

}  // namespace

// AccountPane

AccountPane::AccountPane(SettingsHost& model, std::function<void()> startSetup, QWidget* parent)
    : QWidget(parent), model_(model), startSetup_(std::move(startSetup)),
      confirm_(std::make_unique<MessageBoxConfirmer>()) {
    setObjectName(QStringLiteral("account-pane"));
    // rebuild() puts its sections into column_, so the layout has to exist before the first call
    // at the end of the constructor.
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->addStretch(1);
    // The notifier is a plain QObject, so signal and slot are matched by name at run time.
    // Renaming modelChanged(), or moving it out of the slots section, still compiles, but the
    // connection then fails with only a runtime warning.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    rebuild();
}

Views::Confirmation AccountPane::unpairQuestion() {
    return {.question = QStringLiteral("Unpair this computer?"),
        .explanation = QStringLiteral(
            "It will stop running your tasks, and its keys and working files will be removed from this computer."),
        .action = QStringLiteral("Unpair"),
        .destructive = true,
        .warning = true};
}

// Passing null is allowed: askToUnpair() then does nothing. The previous confirmer is destroyed
// here.
void AccountPane::setConfirmer(std::unique_ptr<UnpairConfirmer> confirmer) { confirm_ = std::move(confirmer); }

// The switch has no default, so a compiler can warn when a setting is added without a text. The
// empty string after it covers a value outside the enumeration. rebuild() also uses this text to
// notice a changed setting.
QString AccountPane::permissionText(PermissionSetting setting) {
    switch (setting) {
    case PermissionSetting::ask: return QStringLiteral("Ask");
    case PermissionSetting::automatic: return QStringLiteral("Auto");
    case PermissionSetting::bypass: return QStringLiteral("Bypass");
    }
    return {};
}

QString AccountPane::permissionExplanation(PermissionSetting setting) {
    switch (setting) {
    case PermissionSetting::ask: return QStringLiteral("Every action that reaches outside your board asks first.");
    case PermissionSetting::automatic: return QStringLiteral("Approvals are handled for you.");
    case PermissionSetting::bypass: return QStringLiteral("No approval step. Fastest.");
    }
    return {};
}

void AccountPane::modelChanged() { rebuild(); }

void AccountPane::rebuild() {
    // What the pane shows now; the sections are rebuilt only when it differs from what they show.
    const auto& who = model_.identity();
    // The four conditions for the Google row. showEvent() repeats them for the demo sheet, so the
    // two have to change together.
    const bool google = who && model_.googleBeta() && model_.runsOnMac() && model_.orvoWorker();
    // One string stands for everything the sections show, one fact per line. For uid "u1" without
    // an email, permission ask and the Google row, it is "u1", an empty line, the day, the status
    // line, "Ask" and "g". A value newly shown below must be added here too, or the pane keeps
    // showing the old one when only that value changes.
    QString facts;
    if (who) {
        facts = QString::fromStdString(who->uid + "\n" + who->email.value_or("") + "\n") + mediumDate(who->pairedAt) +
            "\n" + QString::fromStdString(model_.statusLine()) + "\n" +
            (model_.permission() ? permissionText(*model_.permission()) : QString()) + "\n" + (google ? "g" : "");
    }
    // Unpaired facts are empty and so is shownFor_ at the start, so the strings alone would match
    // on the first call; the null content_ is what lets that first build through. Later model
    // changes that leave these facts alone stop here, and the existing widgets stay as they are.
    if (content_ && facts == shownFor_) return;
    shownFor_ = facts;
    auto* sections = Form::replaceContent(column_, content_, this);

    if (!who) {
        auto* box = Form::section(sections);
        Form::valueRow(box, QStringLiteral("This computer"), QStringLiteral("Not paired"));
        auto* pair = new QPushButton(QStringLiteral("Pair This Computer…"), box);
        pair->setObjectName(QStringLiteral("pair"));
        connect(pair, &QPushButton::clicked, this, [this] {
            // An empty std::function throws when called, so a pane made without a setup callback
            // ignores the click.
            if (startSetup_) startSetup_();
        });
        box->layout()->addWidget(pair);
        Form::footer(sections, QStringLiteral("Pair it with your Quillmere account to run your tasks here."));
        return;
    }

    auto* identity = Form::section(sections);
    // An account without an email is shown by its uid.
    Form::valueRow(identity, QStringLiteral("Paired as"), QString::fromStdString(who->email.value_or(who->uid)));
    Form::valueRow(identity, QStringLiteral("Since"), mediumDate(who->pairedAt));
    Form::valueRow(identity, QStringLiteral("This computer"), QString::fromStdString(model_.statusLine()));

    // While the model has no permission setting, the whole section is left out rather than shown
    // empty.
    if (const auto& mode = model_.permission()) {
        auto* box = Form::section(sections);
        auto* value = Views::plainLabel(permissionText(*mode), nullptr);
        value->setObjectName(QStringLiteral("value"));
        Form::row(box, QStringLiteral("Permissions"), permissionExplanation(*mode), value);
        Form::footer(sections,
            QStringLiteral("Change it in Quillmere on the web or your iPhone, under Account, then "
                           "Tools. Every computer follows the same setting."));
    }

    if (google) {
        auto* box = Form::section(sections, QStringLiteral("Connected accounts"));
        auto* manage = new QPushButton(QStringLiteral("Manage…"));
        manage->setObjectName(QStringLiteral("google-manage"));
        manage->setAccessibleName(QStringLiteral("Manage…"));
        connect(manage, &QPushButton::clicked, this, &AccountPane::showGoogle);
        Form::row(
            box, QStringLiteral("Google"), QStringLiteral("Calendar, and staying connected in browsers."), manage);
    }

    auto* unpairBox = Form::section(sections);
    auto* unpair = new QPushButton(QStringLiteral("Unpair…"));
    unpair->setObjectName(QStringLiteral("unpair"));
    // This is a copy of the button's palette with one colour role changed; it takes effect only
    // once it is set back on the button.
    QPalette red = unpair->palette();
    red.setColor(QPalette::ButtonText, Views::errorColour());
    unpair->setPalette(red);
    connect(unpair, &QPushButton::clicked, this, &AccountPane::askToUnpair);
    Form::row(
        unpairBox, QStringLiteral("Unpair this computer"), QStringLiteral("Stops running your tasks here."), unpair);

    // A sheet opened for another account than the one paired now is not this account's.
    if (google_ && google_->property("uid").toString() != QString::fromStdString(who->uid)) {
        // Deletion waits for the event loop, so google_ still points at the sheet on the next line
        // although reject() has already emitted finished. Asking for deletion more than once is
        // harmless in Qt.
        google_->reject();
        google_->deleteLater();
    }
}

// In the demo, the launch argument opens the Google sheet each time the pane is shown; a sheet
// that is already open stays the only one.
void AccountPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto& who = model_.identity();
    if (who && model_.googleBeta() && model_.runsOnMac() && model_.orvoWorker() && model_.demo() &&
        model_.hasArgument("-DemoGoogle"))
        showGoogle();
}

void AccountPane::showGoogle() {
    const auto& who = model_.identity();
    // google_ is a QPointer that turns null once the sheet is destroyed, so this allows one sheet
    // at a time and a new one after that. The sheet is tied to the uid paired at this moment,
    // which rebuild() later compares with the current one.
    if (!who || google_) return;
    google_ = new GoogleHostSettings(model_, who->uid, model_.demo(), this);
    google_->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting and rejecting both emit finished, so either way the sheet is deleted and google_
    // becomes null, which lets showGoogle() open another.
    connect(google_, &QDialog::finished, google_, &QObject::deleteLater);
    Views::presentSheet(*google_);
}

void AccountPane::askToUnpair() {
    if (!confirm_) return;
    // The unpairing holds only the model, which outlives the pane that asked.
    confirm_->confirmUnpair(this, [pane = QPointer<AccountPane>(this)] {
        // The answer can arrive after the pane is gone, since confirmUnpair() returns at once. The
        // QPointer is then null and no unpairing starts.
        if (pane) pane->tasks_.start(unpairTask(pane->model_));
    });
}

// GeneralPane

GeneralPane::GeneralPane(SettingsHost& model, UpdateControl* updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    setObjectName(QStringLiteral("general-pane"));
    auto* sections = new QVBoxLayout(this);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(8);
    sections->addStretch(1);

    auto* login = Form::section(sections);
    login_ = Form::toggle(QStringLiteral("Start when I log in"), nullptr);
    login_->setObjectName(QStringLiteral("launch-at-login"));
    Form::row(login, QStringLiteral("Start when I log in"),
        QStringLiteral("Runs your tasks whenever this computer is on. Quillmere stays in the system tray."), login_);
    // clicked fires when the user acts but not on setChecked(), so refresh() can set the switch
    // without writing the value back to the model.
    connect(login_, &QCheckBox::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });

    auto* keys = Form::section(sections, QStringLiteral("Shortcuts"));
    Form::valueRow(keys, QStringLiteral("Add This Window"), QStringLiteral("Ctrl+Alt+T"));
    Form::valueRow(keys, QStringLiteral("Add Part of the Screen"), QStringLiteral("Ctrl+Alt+Shift+T"));
    Form::footer(
        sections, QStringLiteral("Turns what's on screen into a task. Also in the Quillmere menu in the system tray."));

    auto* updates = Form::section(sections, QStringLiteral("Updates"));
    Form::valueRow(updates, QStringLiteral("Version"),
        QString::fromStdString(model_.appVersion() + " (" + model_.buildNumber() + ")"));
    action_ = new QPushButton;
    action_->setObjectName(QStringLiteral("update-action"));
    auto* statusRow = Form::row(updates, QStringLiteral("Status"), QStringLiteral(" "), action_);
    // The status text is the row's detail label, found by its object name. The row must contain a
    // label named "secondary", because the pointer is used on the next line. The single space
    // passed above is only a filler until refresh() sets the real text.
    status_ = statusRow->findChild<QLabel*>(QStringLiteral("secondary"));
    status_->setObjectName(QStringLiteral("update-status"));
    connect(action_, &QPushButton::clicked, this, [this] {
        // The choice is made from the model's state at the click, not from the button's label. It
        // is the same test refresh() uses for the label, so both must stay alike: an update
        // waiting for drain with the runtime running installs, and any other state asks for a
        // check.
        const bool install = std::holds_alternative<UpdateState::WaitingForDrain>(model_.update().value) &&
            std::holds_alternative<CoreState::Running>(model_.core().value);
        if (install)
            model_.installNow();
        else if (updater_)
            updater_->checkNow();
    });
    betaSwitch_ = Form::toggle(QStringLiteral("Get beta updates"), nullptr);
    betaSwitch_->setObjectName(QStringLiteral("beta"));
    Form::row(updates, QStringLiteral("Get beta updates"),
        updater_ ? QStringLiteral("Try new versions before everyone else.") : QString::fromUtf8(noBetaText),
        betaSwitch_);
    // Without an updater no channel is read or stored: the switch says why it cannot be turned.
    betaSwitch_->setEnabled(updater_ != nullptr);
    connect(betaSwitch_, &QCheckBox::clicked, this, &GeneralPane::setBeta);

    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    refresh();
}

void GeneralPane::showBeta(bool on) {
    beta_ = on;
    const QSignalBlocker quiet(betaSwitch_);
    betaSwitch_->setChecked(beta_);
}

void GeneralPane::setBeta(bool on) {
    // The comparison has to come before showBeta(), which overwrites beta_. With beta_ false,
    // setBeta(true) stores true and restarts the schedule; a second setBeta(true) finds no change
    // and does neither.
    const bool changed = on != beta_;
    showBeta(on);
    if (!changed || !updater_) return;
    // The channel is stored before the schedule restarts, so the value is already in place when
    // the next check is planned.
    model_.defaults().setValue(betaChannelKey, core::JSONValue(on));
    updater_->restartSchedule();
}

void GeneralPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    bool stored = false;
    if (updater_) {
        const auto value = model_.defaults().valueForKey(betaChannelKey);
        // A missing value and one that is not a boolean both read as off.
        stored = value && value->boolValue().value_or(false);
    }
    // Reading the stored channel is no change of it: the schedule restarts only when the user
    // turns the switch, never because the pane came on screen.
    showBeta(stored);
}

void GeneralPane::modelChanged() { refresh(); }

void GeneralPane::refresh() {
    {
        // The switch takes the model's value, not the last click, so a click the model did not
        // take up is undone here.
        const QSignalBlocker quiet(login_);
        login_->setChecked(model_.launchAtLogin());
    }
    // The fixed text replaces the model's only while the update state is idle. Any other state is
    // shown as the model words it, even without an updater.
    const bool nothingToCheck = !updater_ && std::holds_alternative<UpdateState::Idle>(model_.update().value);
    status_->setText(
        nothingToCheck ? QString::fromUtf8(noUpdaterText) : QString::fromStdString(model_.updateStatusText()));
    const bool install = std::holds_alternative<UpdateState::WaitingForDrain>(model_.update().value) &&
        std::holds_alternative<CoreState::Running>(model_.core().value);
    action_->setText(install ? QStringLiteral("Install Now") : QStringLiteral("Check Now"));
    action_->setAccessibleName(action_->text());
    // Installing goes through the model and needs no updater, so the button stays usable for that;
    // checking does need one.
    action_->setEnabled(install || updater_);
}

// SettingsPage

SettingsPage::SettingsPage(
    HostPane pane, SettingsHost& model, UpdateControl* updater, std::function<void()> startSetup, QWidget* parent)
    : QWidget(parent), pane_(pane), model_(model) {
    setObjectName(QStringLiteral("page-") + toString(pane));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The subscriptions pane fills the page directly instead of sitting in a grouped form, so
    // inForm_ is cleared and the constructor ends here. Its case in the switch below is there only
    // to keep the switch complete.
    if (pane == HostPane::subscriptions) {
        inForm_ = false;
        content_ = new SubscriptionsPane(model_.subscriptionsHost(), true, this);
        layout->addWidget(content_);
        return;
    }
    // Form::grouped() hands the form's inner layout back through this pointer, and the pane is
    // inserted there at the end.
    QVBoxLayout* column = nullptr;
    auto* form = Form::grouped(this, &column);
    layout->addWidget(form);
    QWidget* inside = form->widget();
    // A new HostPane value needs a case here, since content_ would otherwise still be null when it
    // is inserted into the column.
    switch (pane) {
    case HostPane::account: content_ = new AccountPane(model_, std::move(startSetup), inside); break;
    case HostPane::general: content_ = new GeneralPane(model_, updater, inside); break;
    case HostPane::tools: content_ = new ToolsSections(model_.toolsHost(), model_.services(), {}, inside); break;
    case HostPane::mac: content_ = new MacPane(model_, inside); break;
    case HostPane::board: content_ = new BoardPane(model_, inside); break;
    case HostPane::subscriptions: break;
    }
    column->insertWidget(0, content_);
}

// Qt also sends show events when a minimized window is restored, so the refresh runs then too and
// not just when the page is selected.
void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refreshLaunchAtLogin();
    model_.refreshComputerUse();
}

}  // namespace quillmere::host
