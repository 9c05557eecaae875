#pragma once
// The two notices of the setup window: the computer was unpaired (its keys and working files are
// gone; pair again or quit), and the program must run from an install folder (quit). Return
// triggers each notice's default button.

#include <QWidget>

#include <functional>

class QPushButton;

namespace quillmere::host {

class AppModel;

class UnpairedScreen : public QWidget {
    Q_OBJECT
public:
    // `quit` ends the program (the application's quit unless given).
    explicit UnpairedScreen(AppModel& model, QWidget* parent = nullptr, std::function<void()> quit = {});
    QPushButton* pairAgainButton() const { return pairAgain_; }

private:
    QPushButton* pairAgain_;
};

class MisplacedScreen : public QWidget {
    Q_OBJECT
public:
    explicit MisplacedScreen(QWidget* parent = nullptr, std::function<void()> quit = {});
    QPushButton* quitButton() const { return quit_; }

private:
    QPushButton* quit_;
};

}  // namespace quillmere::host
