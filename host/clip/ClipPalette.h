#pragma once
// The colours of the clip card, the toast and their glass, each with a dark and a light value, and
// which of the two the desktop asks for now. Main thread only.
#include <QColor>
#include <QDBusVariant>
#include <QLinearGradient>
#include <QObject>
#include <QRectF>

#include <cstdint>
#include <optional>

class QPalette;

namespace quillmere::host {

struct ClipPalette {
    QColor ink;
    QColor inkSecondary;
    QColor inkTertiary;
    QColor hairline;
    QColor surface;
    QColor tile;
    QColor gradientStart;
    QColor gradientEnd;
    QColor accent;

    static ClipPalette resolved(bool dark);
    // Leading edge to trailing edge of `rect`.
    QLinearGradient gradient(const QRectF& rect) const;
    // Top-leading to bottom-trailing corner of `rect`.
    QLinearGradient diagonalGradient(const QRectF& rect) const;
    bool operator==(const ClipPalette&) const = default;
};

// The desktop's appearance: the portal's org.freedesktop.appearance color-scheme (1 dark, 2 light)
// when it states one, else the lightness of the application palette's window colour.
class ClipAppearance : public QObject {
    Q_OBJECT
public:
    // 0 is "no preference"; anything but 1 and 2 leaves the choice to the palette.
    static bool isDark(std::optional<std::uint32_t> portalScheme, const QPalette& palette);

    // The one instance, asking the portal once (without waiting) and following its change signal.
    static ClipAppearance& shared();
    bool dark() const;
    ClipPalette palette() const { return ClipPalette::resolved(dark()); }

signals:
    // The portal's scheme or the application palette changed.
    void changed();

public slots:
    // The portal's SettingChanged signal.
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    ClipAppearance();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void takeScheme(std::optional<std::uint32_t> scheme);

    std::optional<std::uint32_t> scheme_;
};

}  // namespace quillmere::host
