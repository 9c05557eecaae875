#pragma once
// Whether the event loop keeps turning while something waits elsewhere (a keyring that holds its
// answer, a prompt): a zero-interval timer counts the loop's turns for at most `ms`.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace quillmere::testing {

inline bool loopKeepsTurning(int turns = 50, int ms = 10000) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    QElapsedTimer waited;
    waited.start();
    while (ticks <= turns && waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return ticks > turns;
}

}  // namespace quillmere::testing
