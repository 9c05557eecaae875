#pragma once
// The one application object of a test process that shows widgets: offscreen unless the run says
// otherwise, with Qt's test folders and the tests' own organisation and program names, so no test
// reads or writes a person's real settings.

#include <QApplication>
#include <QStandardPaths>

namespace quillmere::testing {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "quillmere_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        a->setOrganizationName("QuillmereTests");
        a->setApplicationName("QuillmereTests");
        return a;
    }();
    return *app;
}

}  // namespace quillmere::testing
