#pragma once
// The private X11 desktop of a test program and the QApplication that draws on it. The desktop is
// started once, on first use, before the application (which takes the display the desktop put in
// the environment); once the program's tests are over the application goes first, while its
// display still exists, and the desktop's programs end last.
#include "testing/clip-fixture/PrivateDesktop.h"

#include <QApplication>

#include <functional>
#include <string>

namespace quillmere::testing::DesktopSession {

// The started desktop, with the application `name` made on it; null when it did not come up, with
// the reason in problem(). `ready`, run once when the desktop is up, may still refuse it, saying
// why in its argument (a connection to the desktop's accessibility bus, say).
PrivateDesktop* desktop(const char* name, const std::function<bool(std::string&)>& ready = {});
// The application, made now when there is none yet, on whatever display the environment names.
QApplication& application(const char* name);
bool applicationMade();
// Why desktop() gave null, and whether that was a program this machine lacks rather than a
// desktop that failed.
const std::string& problem();
bool missing();

}  // namespace quillmere::testing::DesktopSession
