#pragma once
// What the subscriptions pane shows, found the way a person sees it (shown children only), and the
// check of an installed agent that still needs its sign-in.

#include "host/providers/CLIKind.h"
#include "testing/support/ShownChildren.h"

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillmere::host::testing {

using quillmere::testing::shown;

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
