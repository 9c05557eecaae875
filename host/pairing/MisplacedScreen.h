#pragma once
// The setup window's notice that the program must run from an install folder: quit. Return quits.

#include <QWidget>

#include <functional>

class QPushButton;

namespace quillmere::host {

class MisplacedScreen : public QWidget {
    Q_OBJECT
public:
    explicit MisplacedScreen(QWidget* parent = nullptr, std::function<void()> quit = {});
    QPushButton* quitButton() const { return quit_; }

private:
    QPushButton* quit_;
};

}  // namespace quillmere::host
