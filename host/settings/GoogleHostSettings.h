#pragma once
// The Google sheet of the account pane: connects Google accounts to the board's calendar, picks
// the account it shows, disconnects it, and sets whether browsers stay connected to Google. The
// runtime does all Google work; the sheet sends it three requests through the model and reads and
// writes the browser-stay choice. It keeps nothing of its own: every value starts afresh with the
// sheet.

#include "host/settings/SettingsHost.h"
#include "platform/tasks/TaskScope.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;
class QHBoxLayout;

namespace quillmere::platform {
class Timer;
}

namespace quillmere::host {

// What the sheet shows. The requests write here and announce it; they may finish after the sheet
// has closed, and then write only here.
class GoogleSheetState final : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> accounts;
    std::map<std::string, std::vector<std::string>> grants;
    std::optional<std::string> selected;  // none: "Add an account"
    std::map<std::string, std::string> emails;
    bool busy = false;
    bool ready = false;
    bool configured = true;
    bool answered = false;  // a request has ended: before that there is nothing to try again
    QString message = QStringLiteral("Checking Google access\u2026");
    std::optional<std::string> stay;  // "on" or "off"; none while there is no choice to show

    // Whether the shown account holds `tab`.
    bool hasGrant(const std::string& tab) const;
    // Its e-mail address, else "Google •••• " and the id's last four characters.
    QString accountLabel(const std::string& id) const;
    void announce() { emit changed(); }

signals:
    void changed();
};

class GoogleHostSettings final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* calendarTab = "calendar";
    static constexpr const char* stayReason = "turn on Stay connected in browsers";
    static constexpr std::chrono::seconds stayReadInterval{20};
    // The user default that names the Google Account site; the real one unless set.
    static constexpr const char* accountOriginKey = "googleAccountOrigin";
    static constexpr const char* defaultAccountOrigin = "https://myaccount.google.com";
    static constexpr const char* demoEmail = "ada@example.com";

    GoogleHostSettings(SettingsHost& model, std::string uid, bool demo, QWidget* parent);
    ~GoogleHostSettings() override;

    const std::string& uid() const { return uid_; }
    const std::shared_ptr<GoogleSheetState>& state() const { return state_; }
    // How links open; the desktop's opener unless a test sets another.
    void setOpener(std::function<void(const QUrl&)> open) { open_ = std::move(open); }

    // The controls' actions. The requests run on past the sheet.
    void connectCalendar();
    void disconnectAccount();
    void tryAgain();
    void pick(std::optional<std::string> account);
    void setStay(bool on);
    void openPrivacy();
    void openConnections();

    // One request to the runtime ("accounts", "connect", "disconnect") for `tab`, read into
    // `state`; dropped while another runs. `stillWanted`, when given, ends the task without a
    // write once it answers false after the wait (the load, which ends with its sheet).
    static QCoro::Task<> request(SettingsHost& model, std::shared_ptr<GoogleSheetState> state, std::string uid,
        bool demo, std::string op, std::string tab, std::function<bool()> stillWanted = {});

protected:
    void showEvent(QShowEvent* event) override;
    // Tab follows the reading order of the rebuilt sections.
    bool focusNextPrevChild(bool next) override;

private:
    void load();
    void rebuild();
    void syncWatch();
    void readStay();

    SettingsHost& model_;
    std::string uid_;
    bool demo_;
    std::shared_ptr<GoogleSheetState> state_ = std::make_shared<GoogleSheetState>();
    std::function<void(const QUrl&)> open_;
    bool loaded_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    QHBoxLayout* bar_ = nullptr;
    QWidget* barContent_ = nullptr;
    QString shownFor_;
    // The browser-stay watch: runs while the stay row shows.
    std::unique_ptr<platform::Timer> watch_;
    bool watching_ = false;
    // What the sheet starts; dropping the sheet cancels it, and what runs on finds the sheet gone.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
