#pragma once
// A test's way of finding a widget as a person does: by its name among the children that show.

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillmere::testing {

// The one child of that name that shows while `within` shows, or null; two such children fail the
// test, since a person could not tell which one a step meant.
template <class W = QWidget> W* shown(QWidget& within, const QString& name) {
    W* found = nullptr;
    for (auto* w : within.findChildren<W*>(name))
        if (w->isVisibleTo(&within)) {
            EXPECT_EQ(found, nullptr) << "two shown children named " << name.toStdString();
            found = w;
        }
    return found;
}

}  // namespace quillmere::testing
