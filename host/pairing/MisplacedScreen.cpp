/*
 * Fills the shared notice column with fixed texts and one Quit button, which calls the given quit
 * function or, without one, ends the application.
 */
#include "host/pairing/MisplacedScreen.h"

#include "host/pairing/NoticePage.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace quillmere::host {

using namespace NoticePage;

MisplacedScreen::MisplacedScreen(QWidget* parent, std::function<void()> quit) : QWidget(parent) {
    setObjectName(QStringLiteral("misplacedScreen"));
    auto* buttons = column(this, QStringLiteral("folder"), QStringLiteral("Move Quillmere to an install folder"),
        QStringLiteral("Quillmere runs your tasks only from an install folder. Drag it there, then open it again."));
    quit_ = new QPushButton(QStringLiteral("Quit"), this);
    quit_->setObjectName(QStringLiteral("misplaced-quit"));
    buttons->addWidget(quit_);
    // Balances the stretch that column put before the buttons, so Quit sits in the middle.
    buttons->addStretch();
    connect(quit_, &QPushButton::clicked, this, quitOr(std::move(quit)));
    defaultOnReturn(this, quit_);
}

}  // namespace quillmere::host
