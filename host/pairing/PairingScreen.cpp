/*
 * Shows the model's pairing state as one block of text under a fixed title. The constructor builds
 * the labels and subscribes to the model, and refresh rebuilds the whole text from the current
 * offer and error, so no earlier state is kept here.
 */
#include "host/pairing/PairingScreen.h"

#include "host/shell/AppModel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quillmere::host {

PairingScreen::PairingScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("pairingScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    title_ = new QLabel(QStringLiteral("Pair this computer with your board"), this);
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title_->setFont(big);
    body_ = new QLabel(this);
    body_->setWordWrap(true);
    // Plain text keeps markup characters in an error or URL from being rendered as formatting.
    body_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    layout->addSpacing(12);
    layout->addWidget(body_);
    layout->addStretch();
    connect(&model_, &AppModel::changed, this, [this](const QString& field) {
        if (field == QLatin1String("offer") || field == QLatin1String("pairingError")) refresh();
    });
    // The signal reports only later changes, so the state already in the model is drawn here.
    refresh();
}

void PairingScreen::refresh() {
    QString text;
    if (const auto& offer = model_.offer()) {
        // One arg call fills both places, so a "%2" inside the URL is not replaced by the code.
        text = QStringLiteral("Open %1 on your phone and enter the code %2.")
                   .arg(QString::fromStdString(offer->url), QString::fromStdString(offer->code));
    } else if (!model_.pairingError()) {
        text = QStringLiteral("Preparing a pairing code…");
    }
    // An error can stand beside an offer; the blank line then separates them.
    if (const auto& error = model_.pairingError()) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += QString::fromStdString(*error);
    }
    body_->setText(text);
}

QString PairingScreen::text() const { return title_->text() + QLatin1Char('\n') + body_->text(); }

}  // namespace quillmere::host
