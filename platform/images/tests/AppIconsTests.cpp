// The tray icon on the panels desktops draw, whatever the desktop's scheme: a dark top bar over a
// light desktop, a light panel over a dark one, and the matching pairs. Legibility is measured as
// WCAG 2 defines contrast: the icon composited over the panel's ground at the sizes panels show it,
// and the share of its footprint whose colour stands at least 3:1 from the ground.
#include "platform/images/AppIcons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::platform {
namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "platform_images_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QGuiApplication(argc, argv);
    return *instance;
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(QColor c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

struct Reading {
    double legibleShare = 0;  // of the footprint: pixels at least 3:1 from the ground
    QImage legible;           // those pixels, white on black
};

Reading onPanel(bool running, bool darkScheme, QColor ground, int size) {
    const QPixmap icon = AppIcons::trayIcon(running, darkScheme).pixmap(size, size);
    QImage alone = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shown(alone.size(), QImage::Format_RGB32);
    shown.fill(ground);
    {
        QPainter p(&shown);
        p.drawImage(0, 0, alone);
    }
    Reading r;
    r.legible = QImage(alone.size(), QImage::Format_Grayscale8);
    r.legible.fill(0);
    int footprint = 0, legible = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x) {
            if (qAlpha(alone.pixel(x, y)) < 128) continue;
            ++footprint;
            if (contrast(QColor(shown.pixel(x, y)), ground) >= 3.0) {
                ++legible;
                r.legible.setPixel(x, y, 255);
            }
        }
    r.legibleShare = footprint ? double(legible) / footprint : 0;
    return r;
}

TEST(AppIcons, TheTrayIconReadsOnDarkAndLightPanelsUnderBothSchemes) {
    app();
    // GNOME's top bar, Breeze's dark panel and a dark grey; Adwaita's and Breeze's light grounds and white.
    const std::vector<std::pair<const char*, QColor>> panels = {{"black top bar", QColor(0, 0, 0)},
        {"breeze dark", QColor(0x31, 0x36, 0x3b)}, {"dark grey", QColor(0x24, 0x24, 0x24)},
        {"adwaita light", QColor(0xf6, 0xf5, 0xf4)}, {"breeze light", QColor(0xef, 0xf0, 0xf1)},
        {"white", QColor(255, 255, 255)}};
    for (const bool darkScheme : {false, true})
        for (const auto& [name, ground] : panels)
            for (const int size : {22, 32, 64})
                for (const bool running : {false, true}) {
                    SCOPED_TRACE(std::string(name) + (darkScheme ? ", dark scheme, " : ", light scheme, ") +
                        std::to_string(size) + (running ? " px, running" : " px, idle"));
                    // A quarter of the mark standing out draws its whole outline or its whole fill.
                    EXPECT_GE(onPanel(running, darkScheme, ground, size).legibleShare, 0.25);
                }
}

TEST(AppIcons, TheRunningAndIdlePicturesStayDistinctOnEveryPanel) {
    app();
    for (const bool darkScheme : {false, true})
        for (const QColor ground : {QColor(0, 0, 0), QColor(0xf6, 0xf5, 0xf4)}) {
            SCOPED_TRACE(std::string(darkScheme ? "dark scheme, " : "light scheme, ") + ground.name().toStdString());
            const QImage idle = onPanel(false, darkScheme, ground, 32).legible;
            const QImage running = onPanel(true, darkScheme, ground, 32).legible;
            int differ = 0, either = 0;
            for (int y = 0; y < idle.height(); ++y)
                for (int x = 0; x < idle.width(); ++x) {
                    const bool a = qGray(idle.pixel(x, y)) > 0, b = qGray(running.pixel(x, y)) > 0;
                    either += a || b;
                    differ += a != b;
                }
            ASSERT_GT(either, 0);
            EXPECT_GE(double(differ) / either, 0.2) << "what stands out of the two pictures is nearly the same";
        }
}

}  // namespace
}  // namespace quillmere::platform
