#pragma once
// What the Google sheet's tests look up in it: the shown child of a name, the message line, the
// account picker's items, and the dots an account's masked id starts with.

#include "host/settings/tests/PaneScreens.h"

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace quillmere::host::panetest {

inline const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022");

inline void pump() { settleEvents(); }

// The one child of that name the sheet shows, or nothing.
template <class W = QWidget> W* shown(QWidget& within, const QString& name) {
    for (auto* w : within.findChildren<W*>(name))
        if (w->isVisibleTo(&within)) return w;
    return nullptr;
}

inline QString messageOf(QWidget& sheet) {
    auto* label = shown<QLabel>(sheet, "google-message");
    return label ? label->text() : QString();
}

inline QStringList pickerItems(QWidget& sheet) {
    QStringList out;
    if (auto* picker = shown<QComboBox>(sheet, "google-account"))
        for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
    return out;
}

}  // namespace quillmere::host::panetest
