// The owner check's password prompt: it says why, hands over exactly what was typed (and clears
// the field), answers nothing typed when dismissed, and closes unanswered when its request's
// context goes.
#include "host/views/PasswordPrompt.h"

#include "testing/support/TestApplication.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

struct Answer {
    bool called = false;
    std::optional<std::string> typed;
};

QDialog* open(QObject* context, Answer& answer) {
    return PasswordPrompt::ask("show your recovery phrase", context, [&](std::optional<crypto::SecretBytes> password) {
        answer.called = true;
        if (password) answer.typed = std::string(password->textView());
    });
}

TEST(PasswordPrompt, HandsOverWhatWasTypedOrNothingWhenDismissed) {
    quillmere::testing::application();
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "dismissed");
        QObject context;
        Answer answer;
        QPointer<QDialog> dialog = open(&context, answer);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>("owner-password-reason")->text(),
            "Enter your password to show your recovery phrase.");
        auto* field = dialog->findChild<QLineEdit*>("owner-password");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        field->setText(QString::fromUtf8("p\u00e4ss w0rd"));
        EXPECT_FALSE(answer.called) << "answered before the dialog closed";
        if (accept)
            dialog->accept();
        else
            dialog->reject();
        EXPECT_TRUE(answer.called);
        EXPECT_EQ(answer.typed, accept ? std::optional<std::string>("p\u00e4ss w0rd") : std::nullopt);
        ASSERT_TRUE(dialog) << "deleted before the event loop ran";
        EXPECT_TRUE(field->text().isEmpty()) << "the typed text stayed in the field";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog) << "the dialog was kept";
    }
}

TEST(PasswordPrompt, ClosesUnansweredWhenItsRequestGoes) {
    quillmere::testing::application();
    Answer answer;
    auto context = std::make_unique<QObject>();
    QPointer<QDialog> dialog = open(context.get(), answer);
    dialog->findChild<QLineEdit*>("owner-password")->setText("secret");
    context.reset();
    EXPECT_FALSE(answer.called);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}

}  // namespace
}  // namespace quillmere::host
