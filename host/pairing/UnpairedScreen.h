#pragma once
// The setup window's notice that the computer was unpaired: its keys and working files are gone;
// pair again or quit. Return pairs again.

#include <QWidget>

#include <functional>

class QPushButton;

namespace quillmere::host {

class PairScreenModel;

class UnpairedScreen : public QWidget {
    Q_OBJECT
public:
    // `quit` ends the program (the application's quit unless given).
    explicit UnpairedScreen(PairScreenModel& model, QWidget* parent = nullptr, std::function<void()> quit = {});
    QPushButton* pairAgainButton() const { return pairAgain_; }

private:
    QPushButton* pairAgain_;
};

}  // namespace quillmere::host
