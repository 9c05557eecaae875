#include "host/views/PasswordPrompt.h"

#include "host/views/Views.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace quillmere::host {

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
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Confirm"));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // Answered once: by the dialog's closing, or not at all when the request's context went first.
    auto once = std::make_shared<platform::PasswordOwnerAuth::Answered>(std::move(answered));
    if (context)
        QObject::connect(context, &QObject::destroyed, dialog, [dialog, once] {
            *once = nullptr;
            dialog->reject();
        });
    QObject::connect(dialog, &QDialog::finished, dialog, [field, once](int result) {
        auto reply = std::exchange(*once, nullptr);
        if (result != QDialog::Accepted) {
            field->clear();
            if (reply) reply(std::nullopt);
            return;
        }
        QString typed = field->text();
        field->clear();
        QByteArray utf8 = typed.toUtf8();
        typed.fill(QChar(0));
        crypto::SecretBytes password(crypto::ByteView(
            reinterpret_cast<const std::uint8_t*>(utf8.constData()), static_cast<std::size_t>(utf8.size())));
        crypto::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
        if (reply) reply(std::move(password));
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

platform::OwnerAuth& PasswordPrompt::desktopOwnerAuth() {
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
