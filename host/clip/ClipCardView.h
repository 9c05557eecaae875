#pragma once
// The clip card: the captured picture with its source, the chips for the link, the page text and
// the selection, the field for the task's name or instruction, the "Let AI do it" box and the
// cancel and add buttons. It draws one ClipCardModel and changes it only through the model. Its
// parts carry object names ("header", "pill", "chip-link", "chip-page-text", "chip-selection",
// "field", "options", "autorun", "subtitle", "switch", "merge", "cancel", "add").
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace quillmere::host {

class ClipCardModel;
class ClipSwitch;

class ClipCardView : public QWidget {
    Q_OBJECT
public:
    explicit ClipCardView(ClipCardModel& model, QWidget* parent = nullptr);

    // The model is about to go (the card was sent or cancelled): the view keeps what it shows while
    // it fades and calls nothing more.
    void detach();
    void focusField();
    bool attached() const { return !model_.isNull(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void restyle();

    QPointer<ClipCardModel> model_;
    QPlainTextEdit* field_ = nullptr;
    QAbstractButton* selectionChip_ = nullptr;
    QAbstractButton* autorun_ = nullptr;
    QWidget* options_ = nullptr;
    QWidget* tile_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    ClipSwitch* switch_ = nullptr;
    QWidget* lower_ = nullptr;
    QWidget* divider_ = nullptr;
    QGraphicsOpacityEffect* lowerFade_ = nullptr;
    QPropertyAnimation* lowerIn_ = nullptr;
    QWidget* mergeRow_ = nullptr;
    QCheckBox* merge_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* add_ = nullptr;
    bool syncing_ = false;
};

}  // namespace quillmere::host
