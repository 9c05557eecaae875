#pragma once
// The board pane's section that finishes this computer's part of the encrypted board by hand when
// it did not finish on its own: the same three board steps as the automatic setup, in the same
// order, but asking the device owner first, and one line that says how it ended.

#include "host/settings/SettingsHost.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace quillmere::host {

// The section's outcome line. The finish task writes here and may end after the section is gone.
class OrvoSetupState final : public QObject {
    Q_OBJECT
public:
    std::optional<QString> message;
    void announce() { emit changed(); }

signals:
    void changed();
};

class OrvoSetup final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* readyText = "Your encrypted board is ready.";
    static constexpr const char* failedText =
        "Setup needs one paired computer with an internet connection. Keep this computer paired and try again.";

    // Shows `state`, which the owner keeps while the section stands for the same pairing.
    OrvoSetup(SettingsHost& model, std::shared_ptr<OrvoSetupState> state, QWidget* parent = nullptr);
    const std::shared_ptr<OrvoSetupState>& state() const { return state_; }

    // What "Finish setup" does: starts the finish task, which runs on past the section.
    void finish();
    static QCoro::Task<> finishTask(SettingsHost& model, std::shared_ptr<OrvoSetupState> state);

private slots:
    void modelChanged();

private:
    void refresh();

    SettingsHost& model_;
    std::shared_ptr<OrvoSetupState> state_;
    QLabel* message_ = nullptr;
    // What the section starts; dropping the section cancels it, and what runs on holds only the state.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
