#include "platform/capture/RegionSelector.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>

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

// Made once and never destroyed: Qt's input devices cannot outlive it in the exit handlers.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "region-selector-tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// The selector returns at once and answers from the event loop, never from inside its own event
// handler and never in an event loop of its own.
TEST(RegionSelector, AnswersOnceFromTheEventLoopAfterADragOrEscape) {
    application();
    const QRect geometry(0, 0, 400, 100);
    const QImage frozen = desktopPicture(1);
    struct Case {
        const char* what;
        std::function<void(QWindow&)> act;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"Escape cancels",
            [](QWindow& w) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&w, &press);
            },
            true},
        {"a drag frames its part",
            [](QWindow& w) {
                auto mouse = [&](QEvent::Type type, QPointF at) {
                    QMouseEvent event(type, at, at, Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                    QCoreApplication::sendEvent(&w, &event);
                };
                mouse(QEvent::MouseButtonPress, {10, 10});
                mouse(QEvent::MouseMove, {60, 40});
                mouse(QEvent::MouseButtonRelease, {60, 40});
                // A second Escape after the answer changes nothing.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&w, &press);
            },
            false},
    };
    for (const Case& c : cases) {
        int answers = 0;
        std::optional<GrabResult> answer;
        auto window = RegionSelector::select(frozen, geometry, 1, [&](const GrabResult& result) {
            ++answers;
            answer = result;
        });
        ASSERT_NE(window, nullptr) << c.what;
        c.act(*window);
        EXPECT_EQ(answers, 0) << c.what;
        EXPECT_FALSE(window->isVisible()) << c.what;
        QCoreApplication::processEvents();
        ASSERT_EQ(answers, 1) << c.what;
        if (c.cancelled) {
            EXPECT_TRUE(std::holds_alternative<GrabCancelled>(*answer)) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<QImage>(*answer)) << c.what;
            EXPECT_EQ(std::get<QImage>(*answer).size(), QSize(50, 30)) << c.what;
        }
    }
    // Taken down before the user answered: no answer ever comes.
    int answers = 0;
    auto window = RegionSelector::select(frozen, geometry, 1, [&](const GrabResult&) { ++answers; });
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace quillmere::platform
