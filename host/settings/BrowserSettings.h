#pragma once
// The "Browser" section of the apps and screen pane: turns the browser extension's connection to
// this computer on (which yields a one-time pairing code the user types into the extension) or off
// by running the extension's native host script once, and shows the chosen extension folder in the
// file manager. The script and the extension folders ship beside the program; the section only
// runs the script, reads its answer and keeps nothing on disk.

#include "host/settings/SettingsHost.h"

#include "platform/clock/Clock.h"
#include "platform/process/OneShotRun.h"
#include "platform/tasks/TaskScope.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillmere::host {

// The section's values. They are shared with the run the section starts, which may finish after
// the section is gone and then writes only here.
struct BrowserSettingsState {
    bool advanced = false;       // which extension folder is chosen
    QString code;                // the native host's last answer (the code after turning on)
    platform::WallTime until{};  // when the shown code stops being valid
    bool busy = false;           // a run of the native host is in progress
    QString message;             // the last outcome sentence
};

namespace BrowserConnection {

inline constexpr const char* failedText = "Host couldn\u2019t update the Chrome connection on this computer.";
inline constexpr const char* disabledText = "Browser is disabled.";
inline constexpr const char* scriptName = "browser-native.mjs";
inline constexpr const char* standardFolder = "Browser";
inline constexpr const char* advancedFolder = "BrowserAdvanced";
// A code is good for five minutes after it arrived.
inline constexpr std::chrono::seconds codeLifetime{300};
inline constexpr int codeLength = 24;
// A native host that hangs is killed; one that writes more than any answer needs is not believed.
inline constexpr std::chrono::seconds runLimit{30};
inline constexpr std::size_t answerLimit = 64 * 1024;

// The account and computer as the native host knows them: SHA-256 over the uid's UTF-8 bytes, one
// zero byte and the host id's, as 64 lower-case hexadecimal digits.
std::string hostDigest(std::string_view uid, std::string_view hostId);
// One run of the native host: `node` on the script in `resources`, "--enable" or "--disable", the
// digest, HOME alone in the environment.
platform::OneShotSpec nativeHostSpec(const std::filesystem::path& node, const std::filesystem::path& resources,
    bool enable, const std::string& digest, const std::filesystem::path& home);
// The run's answer: its standard output when it exited with status 0 in time, wrote at most
// answerLimit bytes and wrote UTF-8; none otherwise.
std::optional<QString> answerOf(const platform::OneShotResult& result);
// Runs the native host on a thread of its own and answers on the calling (main) thread.
QCoro::Task<std::optional<QString>> runNativeHost(platform::OneShotRunner& runner, platform::OneShotSpec spec);
// Whether an answer to "--enable" is a pairing code: exactly 24 user-perceived characters.
bool isCode(const QString& answer);

}  // namespace BrowserConnection

class BrowserSettings final : public QWidget {
    Q_OBJECT
public:
    BrowserSettings(SettingsHost& model, std::string uid, std::string hostId, QWidget* parent = nullptr);
    ~BrowserSettings() override;
    const BrowserSettingsState& state() const { return *state_; }
    // The values as the runs hold them; expired once the section and its last run let go.
    std::weak_ptr<const BrowserSettingsState> sharedState() const { return state_; }
    const std::string& hostId() const { return hostId_; }

    // "Get pairing code" (true) and "Disable Browser" (false).
    void updateConnection(bool enable);
    // "Show extension in File Manager".
    void revealExtension();
    // The "Extension to show" picker.
    void setAdvanced(bool advanced);
    // Shows the values as they are now.
    void refresh();

private:
    void refreshCode();

    SettingsHost& model_;
    std::string uid_;
    std::string hostId_;
    std::shared_ptr<BrowserSettingsState> state_ = std::make_shared<BrowserSettingsState>();
    QPushButton* enable_;
    QPushButton* disable_;
    QComboBox* picker_;
    QLabel* advancedNote_;
    QWidget* codeBlock_;
    QLabel* code_;
    QLabel* codeHint_;
    QLabel* expired_;
    QLabel* message_;
    std::unique_ptr<platform::Timer> tick_;
    // What the section starts; dropping the section cancels it, and what runs on finds the section gone.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
