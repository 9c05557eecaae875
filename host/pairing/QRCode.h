#pragma once
// A view that draws a text as a QR code (error correction level M, modules of 12 px on white),
// scaled to fit its size without smoothing so that the modules stay sharp. Without a code (an
// empty text, or one too long for any QR version) it draws nothing. Its accessible name is the
// label given, else "QR code for " + the text.

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace quillmere::host {

class QRCode : public QWidget {
    Q_OBJECT
public:
    static constexpr int modulePixels = 12;

    explicit QRCode(QWidget* parent = nullptr);
    QRCode(QString text, std::optional<QString> label, QWidget* parent = nullptr);

    void setText(QString text, std::optional<QString> label = std::nullopt);
    const QString& text() const { return text_; }
    // The code's image at its full size; a null image when the text has no code.
    const QImage& image() const { return image_; }
    static QImage imageFor(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QImage image_;
};

}  // namespace quillmere::host
