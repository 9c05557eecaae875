/*
 * Builds a notice page with two buttons: one runs the caller's quit action, the other, which
 * Return also presses, asks the pairing model to pair again.
 */
#include "host/pairing/UnpairedScreen.h"

#include "host/pairing/NoticePage.h"

#include "host/pairing/PairScreenModel.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace quillmere::host {

using namespace NoticePage;

UnpairedScreen::UnpairedScreen(PairScreenModel& model, QWidget* parent, std::function<void()> quit) : QWidget(parent) {
    setObjectName(QStringLiteral("unpairedScreen"));
    auto* buttons = column(this, QStringLiteral("network-disconnect"),
        QStringLiteral("This computer was unpaired from your account"),
        QStringLiteral("Its keys and working files have been removed from this computer."));
    auto* quitButton = new QPushButton(QStringLiteral("Quit"), this);
    quitButton->setObjectName(QStringLiteral("unpaired-quit"));
    pairAgain_ = new QPushButton(QStringLiteral("Pair again"), this);
    pairAgain_->setObjectName(QStringLiteral("unpaired-pair-again"));
    buttons->addWidget(quitButton);
    buttons->addWidget(pairAgain_);
    buttons->addStretch();
    connect(quitButton, &QPushButton::clicked, this, quitOr(std::move(quit)));
    // The model is captured by reference, so it has to outlive this screen. With the screen as the
    // connection's context, Qt drops the connection when the screen is destroyed.
    connect(pairAgain_, &QPushButton::clicked, this, [&model] { model.pairAgain(); });
    defaultOnReturn(this, pairAgain_);
}

}  // namespace quillmere::host
