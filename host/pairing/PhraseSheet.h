#pragma once
// The sheet in which the host shows a recovery phrase: the current one after a reveal, the kept one
// after a start over, the new one after a change, and the two-stage check of a rotation the service
// holds (first the new words to write down, then both saved phrases typed in). A dialog 460 wide,
// kept out of screen capture while it is shown where the desktop allows that.

#include "host/pairing/CaptureProof.h"
#include "host/pairing/RecoveryShown.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillmere::host {

class PhraseSheet : public QDialog {
    Q_OBJECT
public:
    using Verify = std::function<QCoro::Task<>(std::vector<std::string> current, std::vector<std::string> proposed)>;

    static constexpr int sheetWidth = 460;
    static constexpr const char* captionText = "Keep them somewhere only you can reach.";
    static constexpr const char* codeLabel = "Code for your new iPhone";
    // What accessibility is told of the words grid, which shows it none of the words.
    static constexpr const char* wordsSummary = "Recovery phrase, twelve words";
    static constexpr const char* verifyFailedText =
        "Could not verify both phrases on this computer. Check your copies and try again.";

    // `origin` is the service's web origin of the recovery link.
    PhraseSheet(RecoveryShown shown, QString origin, Verify verify, std::function<void()> onDone,
        platform::CaptureGuard& guard, QWidget* parent = nullptr);

    // The demo's sheet: the sample phrase as a new one (kind changed), shown at once over `parent`
    // and deleted when closed.
    static PhraseSheet* openDemo(const QUrl& origin, QWidget* parent);
    // origin + "/pair/recover#" + the words joined by "-".
    static QString recoveryLink(const QString& origin, const std::vector<std::string>& words);
    // The words of a typed text: split at every white-space character, empty pieces dropped.
    static std::vector<std::string> splitWords(const QString& text);
    // Title and description of a kind in a stage.
    static std::pair<QString, QString> texts(const RecoveryShown::Kind& kind, bool checking);

    const RecoveryShown& shown() const { return shown_; }
    bool checking() const { return checking_; }
    bool submitting() const { return submitting_; }
    CaptureProof& captureProof() const { return *proof_; }
    // The recovery link the code shows; empty for a kind without a code.
    const QString& codeText() const { return codeText_; }

    // Escape does not close the sheet while both phrases are being checked.
    void reject() override;

private:
    void build();
    void showStage();
    void pressMain();
    QCoro::Task<> submit();

    RecoveryShown shown_;
    QString origin_;
    Verify verify_;
    std::function<void()> onDone_;
    QString codeText_;
    bool checking_ = false;
    bool submitting_ = false;

    CaptureProof* proof_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QWidget* wordsStage_ = nullptr;
    QWidget* checkStage_ = nullptr;
    QLineEdit* current_ = nullptr;
    QLineEdit* proposed_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* main_ = nullptr;
};

}  // namespace quillmere::host
