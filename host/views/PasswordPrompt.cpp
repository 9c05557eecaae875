/*
 * Shows a modal password dialog, hands what was typed to a checker and waits for its outcome. A
 * refusal keeps the dialog open for another try; another outcome settles the request and closes
 * it. The click, finish and context handlers share one Flow, and emptying its `answered` marks the
 * request as settled, so closing the dialog reports a dismissal only if that has not happened yet.
 * The same dialog serves as the prompt of the one desktop owner check.
 */
#include "host/views/PasswordPrompt.h"

#include "host/views/Views.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace quillmere::host {

// Returns while the dialog is still open. The dialog deletes itself on closing, so the pointer is
// good only until then. `context` may be null; the request is then not tied to another object's
// life.
QDialog* PasswordPrompt::ask(
    const std::string& reason, QObject* context, platform::PasswordOwnerAuth::Answered answered) {
    auto* dialog = new QDialog(QApplication::activeWindow());
    dialog->setObjectName(QLatin1String(objectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("Quillmere"));
    auto* column = new QVBoxLayout(dialog);
    auto* text =
        Views::plainLabel(QStringLiteral("Enter your password to %1.").arg(QString::fromStdString(reason)), dialog);
    text->setObjectName(QStringLiteral("owner-password-reason"));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("owner-password"));
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(QStringLiteral("Password"));
    column->addWidget(field);
    // What the last check said, or that one is running; read out as it changes.
    auto* note = Views::plainLabel(QString(), dialog);
    note->setObjectName(QStringLiteral("owner-password-note"));
    note->setWordWrap(true);
    note->hide();
    column->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto* confirm = buttons->button(QDialogButtonBox::Ok);
    confirm->setText(QStringLiteral("Confirm"));
    column->addWidget(buttons);
    // Only Cancel is wired to close the dialog. Confirm goes through the click handler below,
    // since a wrong password has to leave it open.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    const auto say = [note](const QString& words) {
        note->setText(words);
        note->setAccessibleName(words);
        note->setVisible(!words.isEmpty());
    };
    const auto setBusy = [field, confirm, say](bool busy) {
        field->setEnabled(!busy);
        confirm->setEnabled(!busy);
        if (busy) say(QString::fromUtf8(checking));
    };

    // Handed over once per try, never after the prompt was settled (closed, dismissed, or its
    // request's context went).
    struct Flow {
        platform::PasswordOwnerAuth::Answered answered;
        bool busy = false;
    };
    auto flow = std::make_shared<Flow>(Flow{std::move(answered)});
    if (context)
        QObject::connect(context, &QObject::destroyed, dialog, [dialog, flow] {
            // Emptied before reject(), because the finished handler would otherwise call back into
            // a request whose context is gone.
            flow->answered = nullptr;
            dialog->reject();
        });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, field, flow, setBusy, say] {
        if (flow->busy || !flow->answered) return;
        QString typed = field->text();
        // The order matters: the UTF-8 copy is taken before `typed` is overwritten, and `password`
        // is built before that copy is wiped.
        field->clear();
        QByteArray utf8 = typed.toUtf8();
        typed.fill(QChar(0));
        crypto::SecretBytes password(crypto::ByteView(
            reinterpret_cast<const std::uint8_t*>(utf8.constData()), static_cast<std::size_t>(utf8.size())));
        crypto::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
        // Set before the checker is called, because it may answer within the call; set afterwards,
        // it would undo the answer's reset and block further tries.
        flow->busy = true;
        setBusy(true);
        QPointer<QDialog> open(dialog);
        // A copy, so that the callback can empty flow->answered without destroying the function
        // that is still running.
        auto answered = flow->answered;
        answered(std::move(password), [open, field, flow, setBusy, say](platform::OwnerCheck outcome) {
            // The dialog may have been closed during the check. `field` is its child, so this test
            // covers that pointer too.
            if (!open) return;
            flow->busy = false;
            if (outcome == platform::OwnerCheck::refused) {
                setBusy(false);
                say(QString::fromUtf8(wrongPassword));
                field->setFocus();
                return;
            }
            // Confirmed, or this computer cannot check it: the request has its answer.
            flow->answered = nullptr;
            // `answered` is empty by now, so the finished handler that done() sets off sends no
            // second reply.
            open->done(QDialog::Accepted);
        });
    });
    // Runs for a dismissal as well as a settled close. No password and no callback tell the
    // checker that the user gave up; that can also happen while a check is still running.
    QObject::connect(dialog, &QDialog::finished, dialog, [field, flow](int) {
        field->clear();
        if (auto reply = std::exchange(flow->answered, nullptr)) reply(std::nullopt, nullptr);
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

platform::OwnerAuth& PasswordPrompt::desktopOwnerAuth() {
    // Built at the first call and kept, so later callers share the same object and its options are
    // set only once.
    static platform::SystemOwnerAuth auth([] {
        platform::SystemOwnerAuth::Options options;
        options.password.prompt = [](const std::string& reason, QObject* context,
                                      platform::PasswordOwnerAuth::Answered answered) {
            ask(reason, context, std::move(answered));
        };
        return options;
    }());
    return auth;
}

}  // namespace quillmere::host
