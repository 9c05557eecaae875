#pragma once
// The card's drawn switch: a capsule track with a white knob at the trailing end when on. It keeps
// no state of its own beyond what it is told; the knob slides when `on` changes.
#include <QWidget>

class QVariantAnimation;

namespace quillmere::host {

class ClipSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ClipSwitch(bool small, QWidget* parent = nullptr);
    bool on() const { return on_; }
    bool small() const { return small_; }
    void setOn(bool on);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool small_;
    bool on_ = false;
    double knob_ = 0;  // 0 at the leading end, 1 at the trailing end
    QVariantAnimation* slide_;
};

}  // namespace quillmere::host
