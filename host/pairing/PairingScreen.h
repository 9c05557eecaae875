#pragma once
// The place of the pairing screen in the setup window: shows the pairing offer when there is one
// and the pairing error, otherwise says that pairing is being prepared.

#include <QWidget>

class QLabel;

namespace quillmere::host {

class AppModel;

class PairingScreen : public QWidget {
    Q_OBJECT
public:
    explicit PairingScreen(AppModel& model, QWidget* parent = nullptr);
    QString text() const;

private:
    void refresh();
    AppModel& model_;
    QLabel* title_;
    QLabel* body_;
};

}  // namespace quillmere::host
