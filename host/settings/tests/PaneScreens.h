#pragma once

// What the pane tests share for settling a pane and grabbing it to PNG in light and dark.

#include <QCoreApplication>
#include <QEvent>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <filesystem>

namespace quillmere::host::panetest {

// Lets queued calls, coroutine resumptions and deferred deletes run.
inline void settleEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The dark appearance the pictures are grabbed in, as -DemoDark shows it.
inline QPalette darkPalette() {
    QPalette p;
    const QColor window(37, 37, 40), base(28, 28, 30), text(235, 235, 240);
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase}) p.setColor(role, window);
    p.setColor(QPalette::Base, base);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, text);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    p.setColor(QPalette::Mid, QColor(70, 70, 76));
    return p;
}

// Saves the widget as build/.../screens/<name>.png.
inline void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    std::filesystem::create_directories(folder.toStdString());
    widget.grab().save(folder + "/" + name + ".png");
}

}  // namespace quillmere::host::panetest
