#include "host/clip/ClipPanels.h"

#include "host/clip/ClipCardModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace quillmere::host {
namespace {

class WindowPanels final : public ClipPanels {
public:
    ~WindowPanels() override {
        closeCard();
        hideToast();
    }

    void showCard(ClipCardModel& model, bool) override {
        closeCard();
        auto* card = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        card->setAttribute(Qt::WA_DeleteOnClose);
        card->setWindowTitle(QStringLiteral("Quillmere"));
        auto* layout = new QVBoxLayout(card);
        auto* field = new QLineEdit(card);
        field->setText(QString::fromStdString(model.field()));
        field->setPlaceholderText(QString::fromStdString(model.defaultPrompt()));
        auto* run = new QCheckBox(QStringLiteral("Let AI do it"), card);
        run->setChecked(model.autoRun());
        auto* buttons = new QHBoxLayout;
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
        auto* add = new QPushButton(QStringLiteral("Add"), card);
        buttons->addWidget(cancel);
        buttons->addWidget(add);
        layout->addWidget(field);
        layout->addWidget(run);
        layout->addLayout(buttons);
        QPointer<ClipCardModel> guarded(&model);
        QObject::connect(field, &QLineEdit::textEdited, card, [guarded](const QString& text) {
            if (guarded) guarded->setField(text.toStdString());
        });
        QObject::connect(run, &QCheckBox::toggled, card, [guarded, field](bool on) {
            if (!guarded) return;
            guarded->setAutoRun(on);
            field->setText(QString::fromStdString(guarded->field()));
            field->setPlaceholderText(QString::fromStdString(guarded->defaultPrompt()));
        });
        QObject::connect(field, &QLineEdit::returnPressed, card, [guarded] {
            if (guarded) guarded->add();
        });
        QObject::connect(add, &QPushButton::clicked, card, [guarded] {
            if (guarded) guarded->add();
        });
        QObject::connect(cancel, &QPushButton::clicked, card, [guarded] {
            if (guarded) guarded->cancel();
        });
        QObject::connect(&model, &ClipCardModel::changed, add, [guarded, add] {
            if (guarded) add->setEnabled(!guarded->adding());
        });
        card_ = card;
        card->show();
    }

    void closeCard() override {
        if (card_) card_->close();
        card_ = nullptr;
    }

    void showToast(const std::string& text) override {
        if (!toast_) {
            toast_ = new QLabel(nullptr, Qt::ToolTip | Qt::WindowStaysOnTopHint);
            toast_->setAttribute(Qt::WA_DeleteOnClose);
            toast_->setMargin(12);
            toast_->setTextFormat(Qt::PlainText);
        }
        toast_->setText(QString::fromStdString(text));
        toast_->adjustSize();
        toast_->show();
    }

    void hideToast() override {
        if (toast_) toast_->close();
        toast_ = nullptr;
    }

    bool toastVisible() const override { return toast_ && toast_->isVisible(); }

private:
    QPointer<QWidget> card_;
    QPointer<QLabel> toast_;
};

}  // namespace

std::unique_ptr<ClipPanels> ClipPanels::windows() { return std::make_unique<WindowPanels>(); }

}  // namespace quillmere::host
