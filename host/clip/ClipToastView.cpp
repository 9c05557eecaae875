/*
 * Lays out a short text into at most two lines and sizes the widget to fit them. relayout() runs
 * at construction and on each model change, and stores the lines and size that sizeHint() and
 * paintEvent() use; a palette change needs a repaint alone.
 */
#include "host/clip/ClipToastView.h"

#include "host/clip/ClipPalette.h"
#include "host/clip/ClipFonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quillmere::host {
namespace {

constexpr int kMaxWidth = 520;
constexpr int kPadTop = 9;
constexpr int kPadSide = 14;
constexpr int kMaxLines = 2;

}  // namespace

ClipToastView::ClipToastView(ClipToastModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("toast"));
    setFont(clipFont(13.5, QFont::DemiBold));
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &ClipToastModel::changed, this, [this] { relayout(); });
    connect(&ClipAppearance::shared(), &ClipAppearance::changed, this, qOverload<>(&QWidget::update));
    relayout();
}

void ClipToastView::relayout() {
    const QString text = model_ ? model_->text() : QString();
    const QFontMetricsF metrics(font());
    // 520 - 2 * 14 leaves 492 for text.
    const double room = kMaxWidth - 2 * kPadSide;
    lines_.clear();
    double widest = 0;
    // Each paragraph wraps at the room left; the lines past the second are left out.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    bool cut = false;
    for (qsizetype i = 0; i < paragraphs.size() && !cut; ++i) {
        QTextLayout layout(paragraphs[i], font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's start and length are read, because setting
            // it breaks the line. A third line is made just to learn that text remains.
            line.setLineWidth(room);
            if (lines_.size() == kMaxLines) {
                cut = true;
                break;
            }
            lines_ << paragraphs[i].mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // A second line that ends its paragraph also counts as cut when more paragraphs follow.
        if (lines_.size() == kMaxLines && i + 1 < paragraphs.size()) cut = true;
    }
    if (cut && !lines_.isEmpty()) {
        const QString mark = QStringLiteral("\u2026");
        const QString& last = lines_.back();
        // Space for the mark is held back, so a line that fits unshortened can take it and stay
        // within the room: "a\nb\nc" becomes "a" and "b…".
        const QString shortened = metrics.elidedText(last, Qt::ElideRight, room - metrics.horizontalAdvance(mark));
        lines_.back() = shortened == last ? last + mark : shortened;
    }
    for (const QString& line : lines_) widest = std::max(widest, metrics.horizontalAdvance(line));
    // An empty toast keeps the height of one line.
    const int lineCount = std::max<int>(1, static_cast<int>(lines_.size()));
    size_ = QSize(static_cast<int>(std::ceil(std::min(room, widest))) + 2 * kPadSide,
        static_cast<int>(std::ceil(metrics.lineSpacing() * lineCount)) + 2 * kPadTop);
    // Tells the panel's layout that the size hint changed, which resizes the window.
    updateGeometry();
    update();
}

QSize ClipToastView::sizeHint() const { return size_; }

void ClipToastView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(ClipAppearance::shared().palette().ink);
    p.setFont(font());
    const QFontMetricsF metrics(font());
    double y = kPadTop;
    for (const QString& line : lines_) {
        p.drawText(
            QRectF(kPadSide, y, width() - 2 * kPadSide, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

}  // namespace quillmere::host
