#pragma once
// The toast: one observable text, set by the controller, shown in at most two lines.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace quillmere::host {

class ClipToastModel : public QObject {
    Q_OBJECT
public:
    explicit ClipToastModel(QString text, QObject* parent = nullptr) : QObject(parent), text_(std::move(text)) { }
    const QString& text() const { return text_; }
    void setText(QString text) {
        if (text == text_) return;
        text_ = std::move(text);
        emit changed();
    }

signals:
    void changed();

private:
    QString text_;
};

class ClipToastView : public QWidget {
    Q_OBJECT
public:
    explicit ClipToastView(ClipToastModel& model, QWidget* parent = nullptr);
    // The lines as drawn: at most two, the second ending in "…" when text was left out.
    QStringList shownLines() const { return lines_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    QPointer<ClipToastModel> model_;
    QStringList lines_;
    QSize size_;
};

}  // namespace quillmere::host
