#pragma once
// What the subscriptions pane shows, found the way a person sees it (shown children only), and the
// check of an installed agent that still needs its sign-in.

#include "host/providers/CLIKind.h"

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillmere::host::testing {

// The one child of that name that shows while `within` shows, or null.
template <class W = QWidget> W* shown(QWidget& within, const QString& name) {
    W* found = nullptr;
    for (auto* w : within.findChildren<W*>(name))
        if (w->isVisibleTo(&within)) {
            EXPECT_EQ(found, nullptr) << "two shown children named " << name.toStdString();
            found = w;
        }
    return found;
}

inline QPushButton* shownButton(QWidget& within, const QString& text) {
    QPushButton* found = nullptr;
    for (auto* b : within.findChildren<QPushButton*>())
        if (b->isVisibleTo(&within) && b->text() == text) found = b;
    return found;
}

inline CLIInfo readyToSignIn(const char* path) {
    CLIInfo info;
    info.path = path;
    info.version = "1.0.0";
    info.needsSignIn = true;
    return info;
}

}  // namespace quillmere::host::testing
