// The owner check's password prompt: it says why, hands over exactly what was typed (and clears
// the field), stays up and busy until the check has answered, says so when the password is wrong
// and takes another, closes once the check is done, answers nothing typed when dismissed, and
// closes unanswered when its request's context goes. Over real PAM (pam_wrapper): wrong, empty and
// right passwords in one prompt, a second request while it is up, never two checks at once.
#include "host/views/PasswordPrompt.h"

#include "testing/support/TestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

using platform::OwnerCheck;

// What the prompt last handed over. `typed` is nullopt for a dismissal and an empty string for an
// empty password, which must stay distinct. `checked` is kept so that a test can play the check
// and answer when it chooses.
struct Answer {
    int calls = 0;
    std::optional<std::string> typed;
    platform::PasswordOwnerAuth::Checked checked;
};

// The callback writes through a reference, so `answer` has to outlive every call the dialog may
// make.
QDialog* open(QObject* context, Answer& answer) {
    return PasswordPrompt::ask("show your recovery phrase", context,
        [&](std::optional<crypto::SecretBytes> password, platform::PasswordOwnerAuth::Checked checked) {
            ++answer.calls;
            answer.typed = password ? std::optional<std::string>(password->textView()) : std::nullopt;
            answer.checked = std::move(checked);
        });
}

QPushButton* confirmButton(QDialog& dialog) {
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Confirm") return b;
    return nullptr;
}

// A hidden note counts as none, so a leftover text the user cannot see does not satisfy a test.
QString note(QDialog& dialog) {
    auto* label = dialog.findChild<QLabel*>("owner-password-note");
    return label && label->isVisible() ? label->text() : QString();
}

// Events have to be processed for posted answers to arrive. Running out of time is not reported,
// so callers check the outcome themselves afterwards.
void spin(const std::function<bool()>& until, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!until() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(PasswordPrompt, StaysBusyUntilTheCheckAnswersAndTakesAnotherPasswordAfterAWrongOne) {
    quillmere::testing::application();
    QObject context;
    Answer answer;
    // The guarded pointer turns null when the dialog is deleted, which is how these tests see that
    // it has closed.
    QPointer<QDialog> dialog = open(&context, answer);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>("owner-password-reason")->text(),
        "Enter your password to show your recovery phrase.");
    auto* field = dialog->findChild<QLineEdit*>("owner-password");
    auto* confirm = confirmButton(*dialog);
    ASSERT_TRUE(field && confirm);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    // A space and a letter outside ASCII show that the text arrives as UTF-8, neither trimmed nor
    // changed.
    field->setText(QString::fromUtf8("p\u00e4ss w0rd"));
    EXPECT_EQ(answer.calls, 0) << "handed over before the user confirmed";
    confirm->click();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.typed, std::optional<std::string>("p\u00e4ss w0rd"));
    EXPECT_TRUE(field->text().isEmpty()) << "the typed text stayed in the field";
    // Deferred deletions wait for an event loop, which does not run here. Sending them now makes a
    // prompt that closed too early show up as a null pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dialog && dialog->isVisible()) << "closed before the check answered";
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(note(*dialog), "Checking\u2026");
    confirm->click();
    EXPECT_EQ(answer.calls, 1) << "a second password went out while the first was checked";

    // The test answers in place of the check: a refusal must give the same dialog back ready for
    // use, not open a new one.
    answer.checked(OwnerCheck::refused);
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(note(*dialog), "That password isn't right.");
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(confirm->isEnabled());

    confirm->click();  // an empty field is checked as any other password
    EXPECT_EQ(answer.calls, 2);
    EXPECT_EQ(answer.typed, std::optional<std::string>(""));
    // This is the callback of the second handover, as each call replaces the stored one.
    answer.checked(OwnerCheck::confirmed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "the prompt stayed after the check confirmed";
    EXPECT_EQ(answer.calls, 2) << "closing handed over once more";
}

// Before confirming, the dismissal is the only call. While checking, the click makes the first
// call with the text and the dismissal a second one without, so the last recorded value is nullopt
// in both rounds.
TEST(PasswordPrompt, ADismissedPromptAnswersNothingTyped) {
    quillmere::testing::application();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "while checking" : "before confirming");
        QObject context;
        Answer answer;
        QPointer<QDialog> dialog = open(&context, answer);
        auto* field = dialog->findChild<QLineEdit*>("owner-password");
        field->setText("secret");
        if (busy) confirmButton(*dialog)->click();
        dialog->reject();
        EXPECT_EQ(answer.calls, busy ? 2 : 1);
        EXPECT_EQ(answer.typed, std::nullopt);
        // Read before the deferred deletions are sent, while the field still exists.
        EXPECT_TRUE(field->text().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog);
    }
}

TEST(PasswordPrompt, ClosesUnansweredWhenItsRequestGoes) {
    quillmere::testing::application();
    Answer answer;
    // Held by pointer so that the test can end the request's context while the dialog is still
    // open.
    auto context = std::make_unique<QObject>();
    QPointer<QDialog> dialog = open(context.get(), answer);
    dialog->findChild<QLineEdit*>("owner-password")->setText("secret");
    context.reset();
    // Unlike a dismissal, which calls back with no password, the end of the context makes no call
    // at all.
    EXPECT_EQ(answer.calls, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}

// The prompt over the password way and real PAM under pam_wrapper (see CMakeLists.txt).
TEST(PasswordPrompt, RealPamWrongEmptyAndRightInOnePromptOneCheckAtATime) {
    const char* service = std::getenv("QUILLMERE_PAM_TEST_SERVICE");
    // Without the wrapper's environment the test is skipped and not failed, so an ordinary run
    // does not touch the computer's real PAM setup.
    if (!service || !std::getenv("PAM_WRAPPER")) GTEST_SKIP() << "runs only under pam_wrapper (see CMakeLists.txt)";
    quillmere::testing::application();
    // The counters are atomic so that they hold even when checks run on other threads and overlap.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> checks{0};
    platform::PasswordOwnerAuth::Options options;
    options.user = "ada";
    options.prompt = [](const std::string& reason, QObject* context, platform::PasswordOwnerAuth::Answered answered) {
        PasswordPrompt::ask(reason, context, std::move(answered));
    };
    // Wraps the real PAM check to count how often it runs and how many run together. The service
    // name is copied into the callback.
    options.check = [&, service = std::string(service)](const std::string& user, const crypto::SecretBytes& password) {
        ++checks;
        const int now = ++running;
        int seen = mostAtOnce.load();
        // Keeps the highest count seen. A failed exchange reloads `seen`: if now is 2 and another
        // check has just stored 2, the loop ends without writing.
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) { }
        const OwnerCheck outcome = platform::PasswordOwnerAuth::pamCheck(service, user, password);
        --running;
        return outcome;
    };
    platform::PasswordOwnerAuth auth(options);
    QObject owner;
    std::vector<OwnerCheck> outcomes;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcomes.push_back(o); });
    // Finds the prompts as a user would, by what is on the screen; closed or hidden ones are left
    // out.
    const auto prompts = [] {
        QList<QDialog*> shown;
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == PasswordPrompt::objectName && w->isVisible()) shown << qobject_cast<QDialog*>(w);
        return shown;
    };
    // No events are processed before this, so the prompt has to open within confirm() itself.
    ASSERT_EQ(prompts().size(), 1);
    QPointer<QDialog> dialog = prompts().front();
    auto* field = dialog->findChild<QLineEdit*>("owner-password");
    auto* confirm = confirmButton(*dialog);

    // A near miss and an empty password, both refused by PAM, go through the same dialog one after
    // the other.
    for (const char* typed : {"correct hors", ""}) {
        SCOPED_TRACE(typed);
        field->setText(QString::fromUtf8(typed));
        confirm->click();
        confirm->click();  // pressed again before the answer
        // In the second round the old refusal still shows until the click replaces it with the
        // busy note. Without that change the wait would end at once on the stale text.
        spin([&] { return note(*dialog) == "That password isn't right."; });
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_EQ(note(*dialog), "That password isn't right.");
        // A wrong password is not an outcome of the request, which stays open for another try.
        EXPECT_TRUE(outcomes.empty());
    }
    // A second Show… while the prompt is up: no second prompt, and that request is cancelled.
    std::optional<OwnerCheck> second;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { second = o; });
    spin([&] { return second.has_value(); });
    // The newcomer is turned away while the first request keeps its prompt and can still be
    // confirmed below.
    EXPECT_EQ(second, OwnerCheck::cancelled);
    EXPECT_EQ(prompts().size(), 1);

    field->setText("correct horse");
    confirm->click();
    spin([&] { return !outcomes.empty(); });
    // Three passwords were tried, yet the request is answered exactly once.
    EXPECT_EQ(outcomes, std::vector<OwnerCheck>{OwnerCheck::confirmed});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
    // Two refused passwords and the right one make three; neither the repeated presses nor the
    // second request started a check.
    EXPECT_EQ(checks.load(), 3) << "every press while a check ran was dropped";
    EXPECT_EQ(mostAtOnce.load(), 1);
}

}  // namespace
}  // namespace quillmere::host
