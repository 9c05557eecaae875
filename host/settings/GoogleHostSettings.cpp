/*
 * Shows the Google accounts of one user and lets them connect the calendar, disconnect, and choose
 * whether browsers stay connected. Actions change the shared GoogleSheetState and announce it; its
 * changed signal runs rebuild, which draws the form and the bar anew from that state. Account
 * requests go through the coroutine request, which lets one run at a time and turns a reply into
 * accounts, grants, emails and a message. The stay choice takes its own path through setStay and
 * is read again at intervals while its row is shown. Demo mode fills in fixed values and sends
 * nothing.
 */
#include "host/settings/GoogleHostSettings.h"

#include "host/pairing/PhraseChange.h"
#include "host/settings/FormRows.h"
#include "host/views/Views.h"

#include "platform/clock/Clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::host {

namespace {

constexpr char16_t bullet = u'\u2022';

const char* const notRespondingText = "Google didn\u2019t respond. Try again.";
const char* const notAvailableText = "Google isn\u2019t available in this version of Quillmere.";
const char* const signingInText = "Finish signing in with Google in your browser.";

// The reply's list of strings under `key`, or none when it is missing or anything else.
std::optional<std::vector<std::string>> stringList(const core::JSONObject& reply, std::string_view key) {
    const auto it = reply.find(key);
    if (it == reply.end()) return std::nullopt;
    const auto* array = it->second.arrayValue();
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& item : *array) {
        const auto* text = item.stringValue();
        if (!text) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

const core::JSONObject* objectAt(const core::JSONObject& reply, std::string_view key) {
    const auto it = reply.find(key);
    return it == reply.end() ? nullptr : it->second.objectValue();
}

// More lenient than stringList: a value that is not a list is skipped, and so is a tab that is not
// a string. A missing "grants" object gives an empty map, which reads as nothing granted.
std::map<std::string, std::vector<std::string>> grantsOf(const core::JSONObject& reply) {
    std::map<std::string, std::vector<std::string>> out;
    const auto* grants = objectAt(reply, "grants");
    if (!grants) return out;
    for (const auto& [id, value] : *grants) {
        const auto* tabs = value.arrayValue();
        if (!tabs) continue;
        auto& list = out[id];
        for (const auto& tab : *tabs)
            if (const auto* text = tab.stringValue()) list.push_back(*text);
    }
    return out;
}

// Accounts without a usable email are left out, and accountLabel then falls back to the end of
// their id.
std::map<std::string, std::string> emailsOf(const core::JSONObject& reply) {
    std::map<std::string, std::string> out;
    const auto* emails = objectAt(reply, "emails");
    if (!emails) return out;
    for (const auto& [id, value] : *emails)
        if (const auto* text = value.stringValue()) out[id] = *text;
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

QPushButton* barButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    // Return belongs to "Done", whichever button has the focus.
    b->setAutoDefault(false);
    return b;
}

// The origin of a site without its trailing slashes.
QString withoutTrailingSlash(QString origin) {
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    return origin;
}

}  // namespace

// GoogleSheetState

bool GoogleSheetState::hasGrant(const std::string& tab) const {
    if (!selected) return false;
    const auto it = grants.find(*selected);
    return it != grants.end() && contains(it->second, tab);
}

// Prefers the email. Without one, the id "1234567890" becomes "Google", four bullets and "7890";
// an id of four characters or fewer is shown whole.
QString GoogleSheetState::accountLabel(const std::string& id) const {
    if (const auto it = emails.find(id); it != emails.end()) return QString::fromStdString(it->second);
    // The last four characters, not bytes: an id is outside text.
    const std::u32string characters = QString::fromStdString(id).toStdU32String();
    const auto tail = characters.size() > 4 ? characters.substr(characters.size() - 4) : characters;
    return QStringLiteral("Google ") + QString(4, QChar(bullet)) + QLatin1Char(' ') + QString::fromStdU32String(tail);
}

// GoogleHostSettings

GoogleHostSettings::GoogleHostSettings(SettingsHost& model, std::string uid, bool demo, QWidget* parent)
    : QDialog(parent), model_(model), uid_(std::move(uid)), demo_(demo) {
    setObjectName(QStringLiteral("google-sheet"));
    setWindowTitle(QStringLiteral("Google"));
    setProperty("uid", QString::fromStdString(uid_));
    setFixedSize(560, 480);
    // Both web links open through this function instead of calling the desktop directly.
    open_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Google"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setContentsMargins(20, 18, 20, 0);
    layout->addWidget(heading);

    // Fills column_, which rebuild needs for its sections.
    layout->addWidget(Form::grouped(this, &column_), 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    // A plain line in the palette's mid tone: a sunken one draws a light edge that glares when dark.
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("google-bar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    bar_ = new QHBoxLayout(bar);
    bar_->setContentsMargins(20, 14, 20, 14);
    layout->addWidget(bar);

    // The bar's progress indicator and "Try Again" come and go; "Done" stays.
    barContent_ = new QWidget(bar);
    auto* changing = new QHBoxLayout(barContent_);
    changing->setContentsMargins(0, 0, 0, 0);
    bar_->addWidget(barContent_);
    bar_->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), bar);
    done->setObjectName(QStringLiteral("google-done"));
    done->setAccessibleName(QStringLiteral("Done"));
    // Works together with barButton, which turns auto-default off so that focus on another button
    // does not take Return away from this one.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar_->addWidget(done);

    // The sheet is the context object, so the connection ends with it even when a running request
    // still holds the state and announces later.
    connect(state_.get(), &GoogleSheetState::changed, this, [this] { rebuild(); });
    // Needs column_ and barContent_, so it stays at the end.
    rebuild();
}

GoogleHostSettings::~GoogleHostSettings() = default;

bool GoogleHostSettings::focusNextPrevChild(bool next) { return Views::focusInReadingOrder(*this, next); }

void GoogleHostSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first show loads the accounts; showing the sheet again keeps what it has.
    if (!loaded_) {
        loaded_ = true;
        load();
    }
}

void GoogleHostSettings::load() {
    auto& s = *state_;
    if (demo_) {
        // Demo mode sets the state directly, since request would end unanswered there and leave an
        // error message.
        s.ready = true;
        s.accounts = {"demo1"};
        s.selected = "demo1";
        s.emails = {{"demo1", demoEmail}};
        s.grants = {{"demo1", {calendarTab}}};
        s.stay = "off";
        s.message.clear();
        s.announce();
        return;
    }
    // The load belongs to the sheet: once the sheet is gone its answer is dropped.
    QPointer<GoogleHostSettings> self(this);
    tasks_.start(request(model_, state_, uid_, demo_, "accounts", calendarTab, [self] { return !self.isNull(); }));
}

// Works on copies of the state pointer and the strings, so it does not depend on the sheet across
// the wait; the model is a reference and must live on. `stillWanted` may be empty, and the reply
// is then taken into the state in any case.
QCoro::Task<> GoogleHostSettings::request(SettingsHost& model, std::shared_ptr<GoogleSheetState> state, std::string uid,
    bool demo, std::string op, std::string tab, std::function<bool()> stillWanted) {
    auto& s = *state;
    // A second request during a running one is dropped, not queued.
    if (s.busy) co_return;
    s.busy = true;
    s.message = op == "connect" ? QString::fromUtf8(signingInText) : QString();
    s.announce();

    std::optional<std::string> sub;
    // Listing the accounts names none. For the other operations the selection is read before the
    // wait; none means "Add an account" was picked.
    if (op != "accounts") sub = s.selected;
    std::optional<core::JSONObject> reply;
    // Demo mode reaches no runtime: every request goes unanswered.
    const std::vector<std::string> tabs(1, tab);
    if (!demo) reply = co_await model.googleRequest(op, uid, tabs, sub);
    if (stillWanted && !stillWanted()) {
        // The reply is dropped without an announcement, but busy must still be cleared or the
        // state would refuse later requests.
        s.busy = false;
        co_return;
    }

    const auto accounts = reply ? stringList(*reply, "accounts") : std::nullopt;
    const auto ok = reply && reply->contains("ok") ? reply->at("ok").boolValue() : std::nullopt;
    // Success needs both a true "ok" and a well-formed account list. Otherwise the earlier
    // accounts and grants stay as they were and just the message changes, apart from the
    // "configured" case below.
    if (ok.value_or(false) && accounts) {
        s.ready = true;
        // The earlier list is kept to find out which account is new.
        const auto before = std::exchange(s.accounts, *accounts);
        s.grants = grantsOf(*reply);
        s.emails = emailsOf(*reply);
        // A selection that is still listed stays. Otherwise the first new account is taken, then
        // the first of all: with none selected, going from "a" to "a", "b" selects "b"; after "a"
        // is disconnected and "b" is left, nothing is new and "b" is selected as the first. An
        // empty list leaves no selection.
        if (!s.selected || !contains(s.accounts, *s.selected)) {
            s.selected.reset();
            for (const auto& id : s.accounts)
                if (!contains(before, id)) {
                    s.selected = id;
                    break;
                }
            if (!s.selected && !s.accounts.empty()) s.selected = s.accounts.front();
        }
        if (op == "connect")
            s.message = QString::fromUtf8(s.hasGrant(tab) ? "Calendar connected." : "Check the connected account.");
        else if (op == "disconnect")
            s.message = QString::fromUtf8("Disconnected.");
        else
            s.message.clear();
    } else if (reply && reply->contains("configured") && reply->at("configured").boolValue() == false) {
        // Needs an explicit false; a missing or non-boolean value counts as no response. Once
        // cleared, it also keeps "Try Again" from being offered.
        s.configured = false;
        s.message = QString::fromUtf8(notAvailableText);
    } else {
        s.message = QString::fromUtf8(notRespondingText);
    }
    s.busy = false;
    // Lets rebuild tell a finished request from one not yet made, so "Try Again" does not show
    // before the first attempt has ended.
    s.answered = true;
    s.announce();
}

// When "Add an account" is picked, the request carries no account and the new one is selected from
// the reply.
void GoogleHostSettings::connectCalendar() { tasks_.start(request(model_, state_, uid_, demo_, "connect", calendarTab)); }

void GoogleHostSettings::disconnectAccount() { tasks_.start(request(model_, state_, uid_, demo_, "disconnect", calendarTab)); }

void GoogleHostSettings::tryAgain() { tasks_.start(request(model_, state_, uid_, demo_, "accounts", calendarTab)); }

// No value stands for "Add an account". That hides the Disconnect section and brings up Connect.
void GoogleHostSettings::pick(std::optional<std::string> account) {
    state_->selected = std::move(account);
    state_->announce();
}

// Turning off takes effect at once, while turning on waits for the owner check.
void GoogleHostSettings::setStay(bool on) {
    auto& s = *state_;
    if (demo_) {
        s.stay = on ? "on" : "off";
        s.announce();
        return;
    }
    if (!on) {
        // If the choice cannot be stored it becomes unknown, and rebuild shows the switch off and
        // disabled until a later reading gives a value.
        s.stay = model_.setBrowserStay(false, uid_) ? std::optional<std::string>("off") : std::nullopt;
        s.announce();
        return;
    }
    // The switch shows the choice as it stands until the owner has confirmed.
    shownFor_.clear();
    rebuild();
    // The lambda captures nothing and takes its values as parameters, because parameters are kept
    // in the coroutine frame while captures would die with the temporary lambda at the first wait.
    tasks_.start([](SettingsHost& model, std::shared_ptr<GoogleSheetState> state, std::string uid) -> QCoro::Task<> {
        const auto answer = co_await model.confirmOwner(stayReason);
        if (answer == platform::OwnerCheck::unavailable) {
            state->message = QString::fromUtf8(PhraseChange::noOwnerCheckText);
            state->announce();
        }
        // Any answer other than confirmed leaves the choice alone; only an unavailable check also
        // explains itself with a message.
        if (answer != platform::OwnerCheck::confirmed) co_return;
        state->stay = model.setBrowserStay(true, uid) ? std::optional<std::string>("on") : std::nullopt;
        state->announce();
    }(model_, state_, uid_));
}

void GoogleHostSettings::openPrivacy() { open_(QUrl(model_.webOrigin() + QStringLiteral("/privacy"))); }

// The account site can be replaced by a stored default, which is used if it passes the checks
// below.
void GoogleHostSettings::openConnections() {
    QString origin = QString::fromLatin1(defaultAccountOrigin);
    if (const auto set = model_.defaults().stringForKey(accountOriginKey)) {
        // Only a web address counts; anything else keeps the real site.
        const QUrl url(QString::fromStdString(*set), QUrl::StrictMode);
        // A query or fragment is refused because the path is appended to the text and would end up
        // inside it. Trailing slashes are allowed and are cut before the path is added.
        if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
            !url.host().isEmpty() && url.query().isEmpty() && url.fragment().isEmpty())
            origin = QString::fromStdString(*set);
    }
    open_(QUrl(withoutTrailingSlash(origin) + QStringLiteral("/connections")));
}

// Called at each exit of rebuild, so the periodic reading starts and stops with the stay row.
void GoogleHostSettings::syncWatch() {
    const bool stayShown = state_->ready && !state_->accounts.empty();
    if (!stayShown || demo_) {
        // The watch belongs to the stay row; demo mode keeps its fixed choice.
        watch_.reset();
        watching_ = false;
        return;
    }
    if (watching_) return;
    // Set before the first reading, since readStay may announce a change, which runs rebuild and
    // comes back here.
    watching_ = true;
    readStay();
}

// Each reading arms the next one, so the chain goes on until syncWatch drops the timer.
void GoogleHostSettings::readStay() {
    QPointer<GoogleHostSettings> self(this);
    watch_ = model_.clock().start(std::chrono::duration_cast<platform::Millis>(stayReadInterval), [self] {
        if (self) self->readStay();
    });
    const auto choice = model_.browserStayChoice(uid_);
    // Announces just a real change. This also picks up a choice made outside this sheet.
    if (choice != state_->stay) {
        state_->stay = choice;
        state_->announce();
    }
}

// Can run often, since each announcement ends here. It first joins what the form shows into one
// string and leaves the widgets alone when that string is the same as last time.
void GoogleHostSettings::rebuild() {
    const auto& s = *state_;
    // Whatever the form comes to depend on must be added here, or its changes will not be drawn.
    // Control characters stand for no selection and separate the fields, which keeps them apart
    // from ordinary text.
    QStringList parts{QString::number(s.busy), QString::number(s.ready), QString::number(s.configured),
        QString::number(s.answered), s.message, QString::fromStdString(s.selected.value_or("\x1e")),
        QString::fromStdString(s.stay.value_or("-"))};
    for (const auto& id : s.accounts) {
        parts << QString::fromStdString(id) << s.accountLabel(id);
        if (const auto it = s.grants.find(id); it != s.grants.end())
            for (const auto& tab : it->second) parts << QString::fromStdString(tab);
        // Closes the account's group, so the last tab of one account cannot be read as the id of
        // the next.
        parts << QStringLiteral("\x1d");
    }
    const QString facts = parts.join(QChar(0x1f));
    // Leaving the widgets in place keeps the focus and an open account list. content_ is null
    // before the first build, which therefore goes ahead.
    if (content_ && facts == shownFor_) {
        syncWatch();
        return;
    }
    shownFor_ = facts;
    auto* sections = Form::replaceContent(column_, content_, column_->parentWidget());

    if (s.ready) {
        if (!s.accounts.empty()) {
            auto* box = Form::section(sections);
            auto* picker = new QComboBox;
            picker->setObjectName(QStringLiteral("google-account"));
            picker->setAccessibleName(QStringLiteral("Account"));
            for (const auto& id : s.accounts) picker->addItem(s.accountLabel(id), QString::fromStdString(id));
            // The invalid value marks this entry, and the handler turns it into no selection.
            picker->addItem(QStringLiteral("Add an account"), QVariant());
            // Starts at the "Add an account" entry and moves when the selection is found. With two
            // accounts there are three entries: the index is 2 without a selection and 1 when the
            // second account is selected.
            int index = picker->count() - 1;
            if (s.selected)
                for (int i = 0; i < picker->count() - 1; ++i)
                    if (picker->itemData(i).toString().toStdString() == *s.selected) index = i;
            picker->setCurrentIndex(index);
            picker->setEnabled(!s.busy);
            // Picking leads to a rebuild that replaces this very picker while its signal is still
            // running; that works because replaceContent defers the deletion.
            connect(picker, &QComboBox::activated, this, [this, picker](int i) {
                const QVariant id = picker->itemData(i);
                pick(id.isValid() ? std::optional<std::string>(id.toString().toStdString()) : std::nullopt);
            });
            Form::row(box, QStringLiteral("Account"), {}, picker)->setObjectName(QStringLiteral("google-account-row"));
        }

        auto* calendar = Form::section(sections);
        if (s.hasGrant(calendarTab)) {
            auto* connected = Views::captionLabel(QStringLiteral("Connected"), nullptr);
            connected->setObjectName(QStringLiteral("google-connected"));
            Form::row(calendar, QStringLiteral("Google Calendar"),
                QStringLiteral("Chat answers from your meetings. This computer writes notes an hour before each work "
                               "meeting with other people."),
                connected)
                ->setObjectName(QStringLiteral("google-calendar"));
        } else {
            auto* connectButton = barButton(QStringLiteral("Connect"), QStringLiteral("google-connect"), nullptr);
            connectButton->setEnabled(!s.busy);
            connect(connectButton, &QPushButton::clicked, this, &GoogleHostSettings::connectCalendar);
            Form::row(calendar, QStringLiteral("Google Calendar"),
                QStringLiteral("Chat can answer from your meetings. This computer writes notes before each work "
                               "meeting. Quillmere only reads your calendar."),
                connectButton)
                ->setObjectName(QStringLiteral("google-calendar"));
        }

        if (!s.accounts.empty()) {
            auto* box = Form::section(sections);
            auto* toggle = Form::toggle(QStringLiteral("Stay connected in browsers"), nullptr);
            toggle->setObjectName(QStringLiteral("google-stay"));
            toggle->setChecked(s.stay == "on");
            // An unknown choice shows as off and cannot be switched, so the user does not act on a
            // guess.
            toggle->setEnabled(s.stay.has_value());
            // Uses clicked because setChecked does not emit it; drawing the state therefore never
            // starts an owner check.
            connect(toggle, &QCheckBox::clicked, this, &GoogleHostSettings::setStay);
            Form::row(box, QStringLiteral("Stay connected in browsers"),
                s.stay == "on"
                    ? QStringLiteral("Browsers stay connected to Google while one of your computers is running "
                                     "Quillmere and you open Quillmere on your iPhone at least once a week. Anyone "
                                     "using a browser you are signed in to can see your mail and calendar there, so "
                                     "sign out of browsers you do not use.")
                    : QStringLiteral("Browsers ask you to connect Google again after an hour."),
                toggle)
                ->setObjectName(QStringLiteral("google-stay-row"));
        }

        if (s.selected) {
            auto* box = Form::section(sections);
            auto* disconnect = barButton(QStringLiteral("Disconnect"), QStringLiteral("google-disconnect"), nullptr);
            QPalette red = disconnect->palette();
            red.setColor(QPalette::ButtonText, Views::errorColour());
            disconnect->setPalette(red);
            disconnect->setEnabled(!s.busy);
            connect(disconnect, &QPushButton::clicked, this, &GoogleHostSettings::disconnectAccount);
            Form::row(box, QStringLiteral("Disconnect"),
                QStringLiteral("Ends Google on your iPhone and your other computers too. You can also remove "
                               "Quillmere in your Google Account."),
                disconnect)
                ->setObjectName(QStringLiteral("google-disconnect-row"));
            auto* links = new QWidget(sections->parentWidget());
            links->setObjectName(QStringLiteral("google-links"));
            auto* line = new QHBoxLayout(links);
            line->setContentsMargins(8, 0, 8, 0);
            line->setSpacing(16);
            auto* privacy = Views::linkButton(QStringLiteral("Privacy"), links);
            privacy->setObjectName(QStringLiteral("google-privacy"));
            privacy->setAutoDefault(false);
            connect(privacy, &QPushButton::clicked, this, &GoogleHostSettings::openPrivacy);
            auto* connections = Views::linkButton(QStringLiteral("Google Account connections"), links);
            connections->setObjectName(QStringLiteral("google-connections"));
            connections->setAutoDefault(false);
            connect(connections, &QPushButton::clicked, this, &GoogleHostSettings::openConnections);
            line->addWidget(privacy);
            line->addWidget(connections);
            line->addStretch(1);
            // Inserted ahead of the closing stretch, as Form does for sections.
            sections->insertWidget(sections->count() - 1, links);
        }
    }

    // Stands outside the ready block, so a failed first load still has a place to explain itself.
    if (!s.message.isEmpty()) {
        auto* message = Views::captionLabel(s.message, sections->parentWidget());
        message->setObjectName(QStringLiteral("google-message"));
        message->setWordWrap(true);
        message->setContentsMargins(8, 0, 8, 0);
        sections->insertWidget(sections->count() - 1, message);
    }

    // The bar.
    auto* changing = barContent_->layout();
    // takeAt hands over the layout item, which is deleted at once. Its widget is deleted later, as
    // it may be the "Try Again" button whose click led here.
    while (auto* item = changing->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (s.busy) {
        auto* spinner = new QProgressBar(barContent_);
        spinner->setObjectName(QStringLiteral("progress"));
        // An empty range makes the bar show activity without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 12);
        changing->addWidget(spinner);
    }
    // Offered when no load has succeeded yet, a request has ended and none is running. Once
    // accounts have loaded, a later failure shows just its message.
    if (s.configured && !s.ready && !s.busy && s.answered) {
        auto* again = barButton(QStringLiteral("Try Again"), QStringLiteral("google-try-again"), barContent_);
        connect(again, &QPushButton::clicked, this, &GoogleHostSettings::tryAgain);
        changing->addWidget(again);
    }
    // Comes last because the first reading can announce and run rebuild again, which then finds
    // this build complete.
    syncWatch();
}

}  // namespace quillmere::host
