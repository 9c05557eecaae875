/*
 * Draws a two-state switch and slides its knob with an animation. setOn() sets the state and then
 * either starts the slide or places the knob directly; the animation writes knob_ step by step and
 * asks for a repaint, and paintEvent() turns knob_ into a position.
 */
#include "host/clip/ClipSwitch.h"

#include "host/clip/ClipPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace quillmere::host {

ClipSwitch::ClipSwitch(bool small, QWidget* parent)
    : QWidget(parent), small_(small), slide_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("switch"));
    // Clicks fall through to the parent widget; the switch changes through setOn() alone.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    slide_->setDuration(180);
    slide_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toDouble();
        update();
    });
    connect(&ClipAppearance::shared(), &ClipAppearance::changed, this, qOverload<>(&QWidget::update));
}

QSize ClipSwitch::sizeHint() const { return small_ ? QSize(36, 22) : QSize(42, 26); }

void ClipSwitch::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    slide_->stop();
    if (isVisible()) {
        // Starting from knob_ lets a change in mid-slide turn back without a jump.
        slide_->setStartValue(knob_);
        slide_->setEndValue(on ? 1.0 : 0.0);
        slide_->start();
    } else {
        knob_ = on ? 1.0 : 0.0;
        update();
    }
}

void ClipSwitch::paintEvent(QPaintEvent*) {
    const ClipPalette palette = ClipAppearance::shared().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(QPointF(0, 0), QSizeF(sizeHint()));
    const double h = track.height();
    p.setPen(Qt::NoPen);
    if (on_)
        p.setBrush(palette.gradient(track));
    else
        p.setBrush(palette.hairline);
    p.drawRoundedRect(track, h / 2, h / 2);
    const double d = h - 4;
    // For the 42 by 26 size d is 22 and the knob travels 16, from x = 2 to x = 18.
    const double x = 2 + knob_ * (track.width() - 4 - d);
    const QRectF knob(x, 2, d, d);
    // A soft shadow a point below the knob.
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.3 / 3)));
        p.drawEllipse(knob.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5));
    }
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

}  // namespace quillmere::host
