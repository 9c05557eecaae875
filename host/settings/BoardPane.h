#pragma once
// The board pane: encrypting the board from this computer, the devices that cannot open it yet,
// the synchronizing copy of the account secret, and the recovery phrase (show, change, start
// over). The key work belongs to the model's operations; the pane decides what is offered when,
// asks first, starts the operations and shows what they answer.

#include "host/pairing/PhraseSheet.h"
#include "host/settings/OrvoSetup.h"
#include "host/views/Views.h"
#include "host/settings/SettingsHost.h"
#include "platform/tasks/TaskScope.h"

#include <QPointer>

#include <functional>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace quillmere::host {

// The pane's own values. They are shared with the operations the pane starts, which may finish
// after the pane is gone and then write only here.
struct BoardPaneState {
    std::optional<RecoveryShown> shownPhrase;  // present: the phrase sheet shows it
    std::optional<QString> recoveryError;      // the last failure of a recovery action
    bool iCloudOn = true;
};

// Asks before starting over (destructive) or changing the phrase; true when the user went on.
class BoardConfirmer {
public:
    enum class Question { startOver, changePhrase };
    virtual ~BoardConfirmer() = default;
    // Returns at once; `onYes` runs once the user chose the action.
    virtual void confirm(Question question, QWidget* parent, std::function<void()> onYes) = 0;
};

// What "Encrypt", "Resume" and "Try again" of the board row do: only from a state that may go on
// toward the sealed form. Without a running runtime the move fails at once with notConnectedText;
// in demo mode it stays on show as started.
void encryptBoard(SettingsHost& model);
// "Try again" of a failed phrase change: the production host goes through the runtime's launch
// gate when the runtime is not running; otherwise the command goes out, or fails as above.
void retryPhraseChange(SettingsHost& model);
inline constexpr const char* notConnectedText = "Quillmere is not connected yet. Try again in a moment.";

class BoardPane final : public QWidget {
    Q_OBJECT
public:
    explicit BoardPane(SettingsHost& model, QWidget* parent = nullptr);
    void setConfirmer(std::unique_ptr<BoardConfirmer> confirmer);
    const BoardPaneState& state() const { return *state_; }
    // The finish section, while it shows.
    OrvoSetup* orvoSetup() const { return orvoView_; }
    // The open phrase sheet, if any.
    PhraseSheet* sheet() const { return sheet_; }

    // The question each confirmation asks.
    static Views::Confirmation question(BoardConfirmer::Question question);

    // The controls' actions.
    void showPhrase();
    void askToStartOver();
    void askToChangePhrase();
    void setICloud(bool on);
    // Re-reads the model and the pane's values and shows them.
    void refresh();

    // The twelve words demo mode shows as a changed phrase.
    static std::vector<std::string> demoWords();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void rebuild();
    void syncSheet();

    SettingsHost& model_;
    std::shared_ptr<BoardPaneState> state_ = std::make_shared<BoardPaneState>();
    std::unique_ptr<BoardConfirmer> confirm_;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    QString shownFor_;
    QPointer<PhraseSheet> sheet_;
    std::shared_ptr<OrvoSetupState> orvo_;
    std::string orvoFor_;
    QPointer<OrvoSetup> orvoView_;
    // What the pane starts; dropping the pane cancels it, and what runs on finds the pane gone.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
