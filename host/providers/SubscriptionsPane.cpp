/*
 * Shows one section per agent kind, with its set-up steps, sign-in panel and account rows, and
 * keeps them in step with the model. A section builds its fixed widgets once; after that, set()
 * changes texts, visibility and enabled states, and adds step rows and the panel as needed. Every
 * redraw goes through SubscriptionsPane::refresh(), which is run by the model's change signal, by
 * the current sign-in session's signals and by opening a section. It asks the model for each flow,
 * decides which sections are open and hands both to set(). Clicks only call the model, whose later
 * signals bring the result back.
 */
#include "host/providers/SubscriptionsPane.h"

#include "host/providers/ProviderChecks.h"
#include "host/providers/ProviderRows.h"
#include "host/providers/SignInSession.h"
#include "host/views/Views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillmere::host {

using Action = ProviderFlow::Action;
using Overall = ProviderFlow::Overall;
using StepID = ProviderFlow::StepID;
using StepState = ProviderFlow::StepState;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString word(CLIKind kind) { return qt(toString(kind)); }

// Starts from the application's palette for buttons, not from the button's own, so a button that
// turns from prominent to standard loses the highlight colours again.
void setButtonStyle(QPushButton& button, bool prominent) {
    button.setProperty("buttonStyle", prominent ? QStringLiteral("prominent") : QStringLiteral("standard"));
    QPalette palette = QApplication::palette(&button);
    if (prominent) {
        palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    }
    button.setPalette(palette);
}

QPushButton* standardButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(Views::escapedForButton(text), parent);
    setButtonStyle(*button, false);
    return button;
}

void setSecondary(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, Views::secondaryColour());
    label.setPalette(palette);
}

// Scales the widget's own font, so 13 points become 11.96. It needs a font sized in points, since
// pointSizeF() is -1 for one sized in pixels.
QFont subheadline(const QWidget& widget) {
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    return font;
}

// The header row: the provider's badge is drawn in the row's leading margin, so it stays out of
// what assistive technology reads.
class HeaderRow final : public QWidget {
public:
    static constexpr int markSize = 32;
    HeaderRow(CLIKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
        setObjectName("provider-header");
        const auto symbol = ProviderMark::symbol(kind);
        // The badge is only painted, so this property is the one place where its symbol can be
        // read from the widget.
        setProperty("badgeSymbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
        // 32 plus 4 leaves at least 2 points above and below the badge, even when the texts beside
        // it are shorter.
        setMinimumHeight(markSize + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Asked for at the screen's pixel ratio on each paint, so the badge follows the window to
        // a display of another density.
        const QPixmap mark = ProviderMark::picture(kind_, markSize, devicePixelRatioF());
        // Centred vertically at the left edge: in a row 60 high, the 32 high badge starts at 14.
        painter.drawPixmap(QPointF(0, (height() - markSize) / 2.0), mark);
    }

private:
    CLIKind kind_;
};

// A row of a connected section: a title, its value under it, and a button at the trailing edge.
QWidget* labelledRow(
    const QString& title, QLabel*& value, QPushButton*& button, const QString& buttonText, QWidget* parent) {
    // The label and the button are handed back through the reference parameters so that the
    // section can update them later; the row stays their parent and deletes them.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(Views::plainLabel(title, row));
    value = Views::plainLabel(QString(), row);
    value->setWordWrap(true);
    value->setFont(subheadline(*value));
    setSecondary(*value);
    lines->addWidget(value);
    // The stretch of 1 gives all spare width to the texts, which pushes the button to the trailing
    // edge.
    layout->addLayout(lines, 1);
    button = standardButton(buttonText, row);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

// ProviderSection

ProviderSection::ProviderSection(
    SubscriptionsPaneHost& model, CLIKind kind, std::function<void()> expand, QWidget* parent)
    : QGroupBox(parent), model_(model), kind_(kind), expand_(std::move(expand)) {
    setObjectName(QStringLiteral("provider-") + word(kind));
    auto* rows = new QVBoxLayout(this);

    // 1. The header.
    auto* header = new HeaderRow(kind, this);
    auto* headerLayout = new QHBoxLayout(header);
    // The left margin of 44 keeps the texts clear of the badge, which is painted at 0 to 32 and
    // unknown to the layout.
    headerLayout->setContentsMargins(HeaderRow::markSize + 12, 2, 0, 2);
    headerLayout->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* name = Views::plainLabel(qt(displayName(kind)), header);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    lines->addWidget(name);
    status_ = new SymbolText(header);
    status_->setObjectName(QStringLiteral("provider-") + word(kind) + QStringLiteral("-status"));
    status_->setFont(subheadline(*status_));
    lines->addWidget(status_);
    detail_ = Views::plainLabel(QString(), header);
    detail_->setObjectName("provider-detail");
    detail_->setWordWrap(true);
    detail_->setFont(subheadline(*detail_));
    setSecondary(*detail_);
    lines->addWidget(detail_);
    // The layout's spacing keeps at least 12 points between the texts and the trailing control.
    headerLayout->addLayout(lines, 1);

    cancel_ = standardButton(QStringLiteral("Cancel"), header);
    // The call names no provider: it ends whatever sign-in is current. set() therefore shows this
    // button only while that sign-in belongs to this section.
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelSignIn(); });
    headerLayout->addWidget(cancel_, 0, Qt::AlignVCenter);
    spinner_ = new Spinner(16, header);
    spinner_->setObjectName("provider-progress");
    headerLayout->addWidget(spinner_, 0, Qt::AlignVCenter);
    setup_ = standardButton(QStringLiteral("Set Up"), header);
    setup_->setObjectName(QStringLiteral("provider-") + word(kind) + QStringLiteral("-setup"));
    connect(setup_, &QPushButton::clicked, this, [this] {
        // Copied before expand_() runs, because that refreshes the pane and set() then replaces
        // flow_. Without the copy, the action could differ from the one offered at the click.
        const Action action = flow_.primary.value_or(Action::install);
        if (expand_) expand_();
        model_.perform(action, kind_);
    });
    headerLayout->addWidget(setup_, 0, Qt::AlignVCenter);
    action_ = new QPushButton(header);
    action_->setObjectName(QStringLiteral("provider-") + word(kind) + QStringLiteral("-action"));
    connect(action_, &QPushButton::clicked, this, [this] {
        // Reads the flow at the time of the click, so one connection serves every action the
        // button's label can name.
        if (flow_.primary) model_.perform(*flow_.primary, kind_);
    });
    headerLayout->addWidget(action_, 0, Qt::AlignVCenter);
    rows->addWidget(header);

    // 2. The steps, while the section is open.
    steps_ = new QWidget(this);
    stepsLayout_ = new QVBoxLayout(steps_);
    stepsLayout_->setContentsMargins(0, 4, 0, 4);
    rows->addWidget(steps_);

    // 3. A connected provider's account and last check.
    accountRow_ =
        labelledRow(QStringLiteral("Account"), account_, switchAccount_, QStringLiteral("Switch Account\u2026"), this);
    connect(switchAccount_, &QPushButton::clicked, this, [this] { model_.startSignIn(kind_); });
    rows->addWidget(accountRow_);
    lastCheckRow_ = labelledRow(QStringLiteral("Last check"), lastCheck_, test_, QStringLiteral("Test"), this);
    test_->setObjectName(QStringLiteral("provider-") + word(kind) + QStringLiteral("-test"));
    connect(test_, &QPushButton::clicked, this, [this] { model_.testProvider(kind_); });
    rows->addWidget(lastCheckRow_);

    // 4. The footer.
    footer_ = Views::captionLabel(QString(), this);
    footer_->setObjectName("provider-footer");
    rows->addWidget(footer_);

    // Each section has these buttons: each says which provider it acts on to assistive tools.
    for (auto* button : {cancel_, setup_, action_, switchAccount_, test_})
        button->setAccessibleDescription(qt(displayName(kind)));
}

ProviderSection::~ProviderSection() = default;

// Null while no panel is placed, so callers have to check.
SignInPanel* ProviderSection::signInPanel() const { return panel_.data(); }

// Whether this provider's buttons must wait. Without an identity, all providers wait. Otherwise
// only another provider's work blocks: while codex installs, claude is busy but codex is not.
// Another provider's sign-in session also blocks, unless it has failed.
bool ProviderSection::busy(CLIKind kind, const SubscriptionsPaneHost& model) {
    if (!model.identity()) return true;
    if (model.installing() && *model.installing() != kind) return true;
    const auto& session = model.signIn();
    return session && session->kind() != kind &&
        !std::holds_alternative<SignInSession::Phase::Failed>(session->phase().value);
}

QString ProviderSection::actionLabel(Action action) {
    switch (action) {
    case Action::install: return QStringLiteral("Set Up");
    case Action::signIn: return QStringLiteral("Sign In\u2026");
    case Action::switchAccount: return QStringLiteral("Switch Account\u2026");
    case Action::test: return QStringLiteral("Test");
    case Action::retry: return QStringLiteral("Try Again");
    }
    return QString();
}

// Marks the actions that set up or change an account; testing and retrying keep the standard look.
bool ProviderSection::prominent(Action action) {
    return action == Action::install || action == Action::signIn || action == Action::switchAccount;
}

void ProviderSection::set(const ProviderFlow& flow, bool expanded, const std::optional<QString>& footer) {
    // Stored first, because placeSignInPanel() below and the click handlers read the flow from the
    // member.
    flow_ = flow;
    expanded_ = expanded;
    const Overall overall = flow.overall;
    const bool isBusy = busy(kind_, model_);
    setAccessibleName(qt(displayName(kind_)) + QStringLiteral(", ") + qt(flow.status));

    // The status line, and the detail under it.
    const bool plainStatus = overall == Overall::notSetUp && !expanded;
    // A closed section that is not set up shows its detail in the status line, without a symbol.
    // The separate detail label then stays hidden, so the text does not appear twice.
    if (plainStatus) {
        status_->set(qt(flow.detail.value_or("")), {}, Tone::secondary, Tone::secondary);
    } else {
        // A closed connected section says just "Connected"; an open one shows the flow's full
        // status.
        const QString text = overall == Overall::connected && !expanded ? QStringLiteral("Connected") : qt(flow.status);
        status_->set(text, StatusDot::symbol(overall), StatusDot::tone(overall, currentContrast()), Tone::secondary);
    }
    // A closed connected section leaves its detail out here because the "Last check" row below
    // shows it.
    const bool detailShown = !plainStatus && flow.detail &&
        (overall == Overall::checking || overall == Overall::working || overall == Overall::attention || expanded);
    detail_->setText(qt(flow.detail.value_or("")));
    detail_->setVisible(detailShown);

    // The trailing control.
    const bool inProgress = overall == Overall::checking || overall == Overall::working;
    // At most one of the four trailing controls is visible. Work in progress shows Cancel for this
    // provider's own sign-in and the spinner otherwise; a plain status shows Set Up; anything else
    // shows the action button if the flow has a primary action.
    const auto& session = model_.signIn();
    const bool ownSignIn = session && session->kind() == kind_;
    cancel_->setVisible(inProgress && ownSignIn);
    spinner_->setVisible(inProgress && !ownSignIn);
    setup_->setVisible(plainStatus);
    setup_->setEnabled(!isBusy);
    const bool actionShown = !inProgress && !plainStatus && flow.primary.has_value();
    action_->setVisible(actionShown);
    if (flow.primary) {
        action_->setText(Views::escapedForButton(actionLabel(*flow.primary)));
        // Set on each update, since the same button may go from a prominent action such as signing
        // in to a standard one such as testing.
        setButtonStyle(*action_, prominent(*flow.primary));
    }
    action_->setEnabled(!isBusy);

    // The steps.
    steps_->setVisible(expanded);
    if (expanded) {
        int number = 0;
        for (const auto& step : flow.steps) {
            // A reference into the map, so a row created here is kept and reused by later updates.
            // Numbers start at 1 and follow the flow's order, whatever order the rows were created
            // in.
            auto& row = stepRows_[step.id];
            if (!row) row = new StepRow(steps_);
            row->set(++number, step);
        }
        placeSignInPanel();
    } else if (panel_) {
        // Hidden at once because deleteLater() waits for the event loop. Direct deletion could
        // destroy the panel while its own cancel callback is still running.
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }

    // A connected provider's rows.
    const bool connectedRows = !expanded && overall == Overall::connected;
    accountRow_->setVisible(connectedRows);
    lastCheckRow_->setVisible(connectedRows);
    if (connectedRows) {
        const auto& info = model_.cliInfo(kind_);
        // Without a known account name the row still says that the provider is signed in.
        account_->setText(info && info->account ? qt(*info->account) : QStringLiteral("Signed in"));
        lastCheck_->setText(qt(flow.detail.value_or("Working.")));
    }
    switchAccount_->setEnabled(!isBusy);
    // Also off while this provider's test is running, so a second one cannot be started from here.
    test_->setEnabled(!isBusy && !model_.testing().contains(kind_));

    footer_->setText(footer.value_or(QString()));
    footer_->setVisible(footer.has_value());
}

// Needs flow_ and the step rows to be up to date, so set() calls it only after creating a row for
// each step; the loop below uses those rows without a null check.
void ProviderSection::placeSignInPanel() {
    const auto& session = model_.signIn();
    bool wanted = false;
    for (const auto& step : flow_.steps)
        if (step.id == StepID::signIn && step.state == StepState::active) wanted = true;
    // The panel needs this provider's session and something to show: an open request for a code or
    // a page address. With a code already submitted and no address there is no panel; with an
    // address it stays.
    wanted = wanted && session && session->kind() == kind_ &&
        ((session->wantsCode() && !session->submitted()) || session->pageURL().has_value());
    // The panel belongs to its session: a new session gets a new panel with an empty code.
    if (panel_ && (!wanted || panel_->session() != session)) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (wanted && !panel_)
        panel_ = new SignInPanel(
            session, [this] { model_.cancelSignIn(); }, steps_);

    // The rows in the flow's order, the panel directly under the sign-in step.
    for (const auto& step : flow_.steps) {
        StepRow* row = stepRows_[step.id];
        // Removing and adding again moves the row to the end of the layout, so one pass restores
        // the flow's order. If signing in is the second of three steps, the result is row 1, row
        // 2, panel, row 3.
        stepsLayout_->removeWidget(row);
        stepsLayout_->addWidget(row);
        // Qt keeps a child hidden when it is created under a parent that is already visible, so
        // new rows need an explicit show().
        row->show();
        if (step.id == StepID::signIn && panel_) {
            stepsLayout_->removeWidget(panel_);
            stepsLayout_->addWidget(panel_);
            panel_->show();
        }
    }
}

// SubscriptionsPane

SubscriptionsPane::SubscriptionsPane(SubscriptionsPaneHost& model, bool intro, QWidget* parent)
    : QWidget(parent), model_(model), intro_(intro) {
    setObjectName("subscriptions-pane");
    auto* layout = new QVBoxLayout(this);

    noticeBox_ = new QGroupBox(this);
    auto* noticeLayout = new QVBoxLayout(noticeBox_);
    notice_ = new SymbolText(noticeBox_);
    notice_->setObjectName("subscriptions-notice");
    noticeLayout->addWidget(notice_);
    layout->addWidget(noticeBox_);

    for (std::size_t i = 0; i < allCLIKinds.size(); ++i) {
        const CLIKind kind = allCLIKinds[i];
        // Stored by position in allCLIKinds; refresh() pairs flows with sections by the same
        // index.
        sections_[i] = new ProviderSection(
            model_, kind,
            [this, kind] {
                // Set before refresh(), which reads it to decide what is open. It holds a single
                // kind, so opening one provider by hand replaces the earlier choice.
                opened_ = kind;
                refresh();
            },
            this);
        layout->addWidget(sections_[i]);
    }
    // Takes up the spare height, so the sections stay together at the top.
    layout->addStretch(1);

    // Signal and slot are matched by their text at run time, so renaming either one still compiles
    // but stops the updates.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    // Fills the sections for the first time; it must follow the loop above because it uses every
    // one of them.
    refresh();
}

SubscriptionsPane::~SubscriptionsPane() = default;

QString SubscriptionsPane::introFooter() {
    return QStringLiteral("Quillmere runs your tasks with your own subscription. One is enough; add others any time.");
}

bool SubscriptionsPane::isExpanded(CLIKind kind) const { return expandedFor(model_.flowFor(kind)); }

// Work and problems open a section by themselves, while checking and connected keep it closed even
// if the user opened it. Only a provider that is not set up depends on the user's choice.
bool SubscriptionsPane::expandedFor(const ProviderFlow& flow) const {
    switch (flow.overall) {
    case Overall::working:
    case Overall::attention: return true;
    case Overall::checking:
    case Overall::connected: return false;
    case Overall::notSetUp:
        // A choice made by hand outranks the notice: once codex was opened, a cancelled claude
        // sign-in no longer opens the claude section.
        if (opened_) return opened_ == flow.kind;
        // The notice of a cancelled sign-in asks for Sign In, which only an open section offers.
        if (const auto& notice = model_.connectionNotice(); notice && !model_.installError())
            return cancelledSignInOf(*notice) == flow.kind;
        return false;
    }
    return false;
}

// Uses the enumerator's value as the index, so the values of CLIKind must match the positions in
// allCLIKinds.
ProviderSection& SubscriptionsPane::section(CLIKind kind) const { return *sections_[static_cast<std::size_t>(kind)]; }

void SubscriptionsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; only a show from within the application asks for a recheck.
    if (!event->spontaneous()) model_.recheckIfStale();
}

void SubscriptionsPane::modelChanged() { refresh(); }

void SubscriptionsPane::refresh() {
    // Done first, so the pane already listens to a new session when its section is drawn.
    followSession();
    // An install error takes the place of a connection notice; expandedFor() ignores the notice in
    // the same case, so no section opens for a text that is not shown.
    const auto& notice = model_.installError() ? model_.installError() : model_.connectionNotice();
    noticeBox_->setVisible(notice.has_value());
    notice_->set(qt(notice.value_or("")), "exclamationmark.circle", Tone::secondary, Tone::secondary);

    for (std::size_t i = 0; i < allCLIKinds.size(); ++i) {
        const ProviderFlow flow = model_.flowFor(allCLIKinds[i]);
        std::optional<QString> footer;
        // In the introduction only the third section carries the footer; the others get none and
        // hide theirs.
        if (intro_ && i == 2) footer = introFooter();
        sections_[i]->set(flow, expandedFor(flow), footer);
    }
}

// The model does not announce what its current sign-in finds in the agent's output (a page
// address, a request for a code, a code sent), yet whether the panel shows depends on it, so the
// pane also redraws on those. A change of phase is left to the model's end handling, so that a
// session that failed while its panel showed keeps offering "Close" until the model has moved on.
void SubscriptionsPane::followSession() {
    SignInSession* current = model_.signIn().get();
    // This runs on every refresh, so an unchanged session keeps its existing connection.
    if (current == followed_.data()) return;
    // Cuts the previous session off before the null check, so its late signals cause no redraw
    // even when no new session follows.
    disconnect(sessionChanges_);
    followed_ = current;
    if (!current) return;
    sessionChanges_ = connect(current, &SignInSession::changed, this, [this](const QString& field) {
        // The name must equal the one SignInSession::setPhase() emits. Sending a code writes two
        // other fields and so redraws twice.
        if (field != QStringLiteral("phase")) refresh();
    });
}

}  // namespace quillmere::host
