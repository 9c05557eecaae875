#pragma once
// What the tools views' tests share: the picture saver, the lookups of a named child and a label's
// text, and a local tool.

#include "host/tools/ToolEntry.h"

#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::host::testing {

inline void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    std::filesystem::create_directories(folder.toStdString());
    widget.resize(std::max(widget.sizeHint().width(), 560), widget.sizeHint().height());
    widget.grab().save(folder + "/" + name + ".png");
}

template <class W> W* child(QObject& parent, const char* name) {
    auto* found = parent.findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline QString labelText(QObject& parent, const char* name) {
    auto* label = child<QLabel>(parent, name);
    return label ? label->text() : QString();
}

inline ToolEntry localTool(std::string name, std::string command, std::vector<std::string> args) {
    ToolEntry tool;
    tool.name = std::move(name);
    tool.command = std::move(command);
    tool.arguments = std::move(args);
    return tool;
}

}  // namespace quillmere::host::testing
