#pragma once
// The password prompt of the owner check where polkit cannot ask: a small modal dialog that says
// why and takes the user's own login password. It never blocks: each password is handed over when
// the user confirms, and the prompt stays up, busy, until its check has answered; a wrong password
// is said so and another can be typed, a right one (or one this computer cannot check) closes it.
// Dismissing it answers nothing typed, and a dialog whose request's context goes closes with it,
// answering nothing. The typed text is cleared from the field and its copies wiped once handed over.
#include "platform/owner-auth/PasswordOwnerAuth.h"

class QDialog;

namespace quillmere::host {

class PasswordPrompt {
public:
    static constexpr const char* objectName = "owner-password-prompt";
    static constexpr const char* wrongPassword = "That password isn't right.";
    static constexpr const char* checking = "Checking\u2026";
    // Opens the dialog for `reason` ("show your recovery phrase") over the active window.
    static QDialog* ask(const std::string& reason, QObject* context, platform::PasswordOwnerAuth::Answered answered);
    // The desktop's owner check (polkit or the login password), with this prompt.
    static platform::OwnerAuth& desktopOwnerAuth();
};

}  // namespace quillmere::host
