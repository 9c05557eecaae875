#include "host/settings/OrvoSetup.h"

#include "host/HostError.h"
#include "host/pairing/PhraseChange.h"
#include "host/views/Views.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere::host {

OrvoSetup::OrvoSetup(SettingsHost& model, std::shared_ptr<OrvoSetupState> state, QWidget* parent)
    : QWidget(parent), model_(model), state_(std::move(state)) {
    setObjectName(QStringLiteral("orvo-setup"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* title = Views::plainLabel(QStringLiteral("Finish encrypted setup"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    stack->addWidget(title);
    auto* text = Views::plainLabel(
        QStringLiteral("Discover, Calendar and Email open once this computer finishes setting up your board."), this);
    text->setObjectName(QStringLiteral("secondary"));
    text->setWordWrap(true);
    stack->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("Finish setup"), this);
    button->setObjectName(QStringLiteral("finish-setup"));
    button->setAccessibleName(button->text());
    connect(button, &QPushButton::clicked, this, &OrvoSetup::finish);
    stack->addWidget(button, 0, Qt::AlignLeft);
    message_ = Views::captionLabel(QString(), this);
    message_->setObjectName(QStringLiteral("orvo-message"));
    message_->setWordWrap(true);
    stack->addWidget(message_);

    connect(state_.get(), &OrvoSetupState::changed, this, &OrvoSetup::refresh);
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    refresh();
}

void OrvoSetup::modelChanged() { refresh(); }

void OrvoSetup::refresh() {
    // The model raises orvoBusy for the length of any board step, this one's or the automatic one's.
    setEnabled(!model_.orvoBusy());
    message_->setText(state_->message.value_or(QString()));
    message_->setVisible(state_->message.has_value());
}

void OrvoSetup::finish() { tasks_.start(finishTask(model_, state_)); }

QCoro::Task<> OrvoSetup::finishTask(SettingsHost& model, std::shared_ptr<OrvoSetupState> state) {
    const auto fail = [&] {
        state->message = QString::fromUtf8(failedText);
        state->announce();
    };
    std::optional<HostAPI::Invitation> invitation;
    try {
        invitation = co_await model.fetchBoardInvitation();
    } catch (...) {
        fail();
        co_return;
    }
    if (!invitation) {
        // No invitation comes back whenever the service shows the board confirmed for this
        // computer, which alone does not mean the setup here is done: only a need that reads
        // false afterwards does.
        if (model.needsBoardSetup()) {
            fail();
        } else {
            state->message = QString::fromUtf8(readyText);
            state->announce();
        }
        co_return;
    }
    bool enrolled = false;
    bool unaskable = false;  // this desktop has no way to ask the owner, which retrying cannot mend
    try {
        co_await model.enrollBoard(*invitation, std::nullopt, true);
        enrolled = true;
    } catch (const HostError& e) {
        unaskable = e.message() == PhraseChange::noOwnerCheckText;
    } catch (...) { }
    if (enrolled) {
        state->message = QString::fromUtf8(readyText);
        state->announce();
        co_return;
    }
    // A failed enrolment withdraws its invitation, so the next try starts from a fresh one.
    co_await model.cancelBoardInvitation(*invitation);
    if (unaskable) {
        state->message = QString::fromUtf8(PhraseChange::noOwnerCheckText);
        state->announce();
        co_return;
    }
    fail();
}

}  // namespace quillmere::host
