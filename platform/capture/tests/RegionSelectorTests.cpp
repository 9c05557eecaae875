#include "platform/capture/RegionSelector.h"

#include <gtest/gtest.h>

#include <QColor>

namespace quillmere::platform {
namespace {

// A desktop of two screens side by side, 200 x 100 points each, starting at (-200, 0); each pixel
// says where it is, so a cut shows which part of the picture it took.
QImage desktopPicture(qreal ratio) {
    QImage image(static_cast<int>(400 * ratio), static_cast<int>(100 * ratio), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, x / 256));
    return image;
}

TEST(RegionSelector, ADragCutsTheFrozenPictureUnderIt) {
    const QRect geometry(-200, 0, 400, 100);
    struct Case {
        const char* what;
        qreal ratio;
        QPoint from, to;
        QSize size;      // empty: no picture
        QPoint topLeft;  // in the picture's pixels
    };
    const std::vector<Case> cases = {
        {"down and right", 1, {-190, 10}, {-90, 60}, {100, 50}, {10, 10}},
        {"up and left gives the same", 1, {-90, 60}, {-190, 10}, {100, 50}, {10, 10}},
        {"across the two screens", 1, {-20, 5}, {30, 25}, {50, 20}, {180, 5}},
        {"past the desktop's edge is clamped", 1, {150, 50}, {260, 140}, {50, 50}, {350, 50}},
        {"device pixels on a double-density desktop", 2, {-190, 10}, {-90, 60}, {200, 100}, {20, 20}},
        {"a click frames nothing", 1, {-50, 50}, {-50, 50}, {}, {}},
        {"a line frames nothing", 1, {-50, 50}, {50, 50}, {}, {}},
        {"outside the desktop", 1, {300, 300}, {320, 320}, {}, {}},
    };
    for (const Case& c : cases) {
        const QImage frozen = desktopPicture(c.ratio);
        const QImage cut = RegionSelector::cut(frozen, geometry, c.ratio, c.from, c.to);
        if (c.size.isEmpty()) {
            EXPECT_TRUE(cut.isNull()) << c.what;
            continue;
        }
        ASSERT_EQ(cut.size(), c.size) << c.what;
        EXPECT_EQ(cut.pixel(0, 0), frozen.pixel(c.topLeft)) << c.what;
        EXPECT_EQ(cut.pixel(cut.width() - 1, cut.height() - 1),
            frozen.pixel(c.topLeft + QPoint(c.size.width() - 1, c.size.height() - 1)))
            << c.what;
    }
}

}  // namespace
}  // namespace quillmere::platform
