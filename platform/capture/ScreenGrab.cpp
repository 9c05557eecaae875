#include "platform/capture/ScreenGrab.h"

#include "platform/capture/RegionSelector.h"
#include "platform/windows/X11Session.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace quillmere::platform {
namespace {

class UnavailableScreenGrab final : public ScreenGrab {
public:
    QImage grabWindow(std::uint32_t) override { return {}; }
    GrabResult grabRegion() override { return QImage(); }
};

// Grabs through Qt's own display connection, so the program must run on Qt's X11 platform; on any
// other (offscreen, a Wayland compositor) it gives no image.
class X11ScreenGrab final : public ScreenGrab {
public:
    QImage grabWindow(std::uint32_t windowId) override {
        if (!onX11() || windowId == 0) return {};
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(windowId).toImage() : QImage();
    }

    GrabResult grabRegion() override {
        if (!onX11()) return QImage();
        QRect geometry;
        qreal ratio = 1.0;
        const QImage frozen = RegionSelector::frozenDesktop(geometry, ratio);
        if (frozen.isNull()) return QImage();
        return RegionSelector::select(frozen, geometry, ratio);
    }

private:
    static bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }
};

}  // namespace

std::unique_ptr<ScreenGrab> ScreenGrab::desktop() {
    if (X11Session::hasDisplay()) return std::make_unique<X11ScreenGrab>();
    return std::make_unique<UnavailableScreenGrab>();
}

}  // namespace quillmere::platform
