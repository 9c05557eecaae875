/*
 * Encodes a text into an image once, when it is set, and merely scales that image on each paint.
 * setText replaces text, image and accessible name together, then asks for a repaint; a null image
 * leaves the widget blank.
 */
#include "host/pairing/QRCode.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace quillmere::host {

QRCode::QRCode(QWidget* parent) : QWidget(parent) { }

QRCode::QRCode(QString text, std::optional<QString> label, QWidget* parent) : QWidget(parent) {
    setText(std::move(text), std::move(label));
}

void QRCode::setText(QString text, std::optional<QString> label) {
    text_ = std::move(text);
    image_ = imageFor(text_);
    setAccessibleName(label.value_or(QStringLiteral("QR code for ") + text_));
    update();
}

QImage QRCode::imageFor(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return {};
    // Version 0 lets the library choose the smallest version that fits. It returns null if none
    // does.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(
            static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    const int width = code->width;
    QImage image(width * modulePixels, width * modulePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1)
                painter.fillRect(x * modulePixels, y * modulePixels, modulePixels, modulePixels, Qt::black);
    return image;
}

void QRCode::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A code of 21 modules is 252 px wide; in a widget of 134 by 100 it becomes 100 by 100, placed
    // 17 px from the left.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
}

}  // namespace quillmere::host
