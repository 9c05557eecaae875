#pragma once
// One agent's own sign-in command, run as a child with a pipe on its input and its standard output
// and error merged on one pipe: it shows the address of the sign-in page the command opens, whether
// the command asks for a code, passes one code on, and tells once how the command ended. The model
// makes one per sign-in and publishes it; the views re-read it when it signals a change.

#include "host/providers/CLIKind.h"
#include "host/providers/SignInOutput.h"
#include "platform/process/ChildProcess.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::host {

class HostLog;

class SignInSession : public QObject {
    Q_OBJECT
public:
    // How far the sign-in is: the command runs, it ended with status 0, or it did not work (the
    // text is the sentence the user sees).
    struct Phase {
        struct Waiting {
            bool operator==(const Waiting&) const = default;
        };
        struct Finished {
            bool operator==(const Finished&) const = default;
        };
        struct Failed {
            std::string text;
            bool operator==(const Failed&) const = default;
        };
        std::variant<Waiting, Finished, Failed> value;

        static Phase waiting() { return {Waiting{}}; }
        static Phase finished() { return {Finished{}}; }
        static Phase failed(std::string text) { return {Failed{std::move(text)}}; }
        bool operator==(const Phase&) const = default;
    };

    struct Setup {
        platform::ProcessLauncher* launcher = &platform::ProcessLauncher::system();
        std::string home;  // the command's working folder
        // How long a stopped command (and what it started) has between TERM and KILL.
        std::chrono::milliseconds grace{3000};
    };

    SignInSession(CLIKind kind, Setup setup);
    ~SignInSession() override;

    // The command's arguments after the program: claude "auth login --claudeai", codex "login",
    // antigravity "acp --login".
    static std::vector<std::string> arguments(CLIKind kind);

    // Starts the command once. `onEnd` is called once: when the command has ended, or at once when
    // it could not start; never after stop().
    void start(const std::string& program, const std::map<std::string, std::string>& environment, HostLog& log,
        std::function<void()> onEnd);
    // Sends a trimmed code and one line feed while a code is wanted; a failed write stops the session.
    void submit(const std::string& code);
    // Ends the command (TERM to its group, KILL after the grace) without telling the caller.
    void stop();

    CLIKind kind() const { return kind_; }
    const Phase& phase() const { return phase_; }
    bool wantsCode() const { return wantsCode_; }
    const std::optional<std::string>& pageURL() const { return pageURL_; }
    bool submitted() const { return submitted_; }
    // Whether the command runs (started and not yet ended) and its input is still open.
    bool hasProcess() const { return child_ != nullptr; }
    bool hasInput() const { return inputOpen_; }

    // Written by the session itself; demo mode sets them to show a page and a code field.
    void setPhase(Phase value);
    void setWantsCode(bool value);
    void setPageURL(std::optional<std::string> value);
    void setSubmitted(bool value);

signals:
    // A published field was written; `field` is its name.
    void changed(const QString& field);

private:
    void handleOutput(const QByteArray& chunk);
    void handleEnd(int status);
    void publishFindings();
    void letGoOfChild();

    CLIKind kind_;
    Setup setup_;
    Phase phase_ = Phase::waiting();
    bool wantsCode_ = false;
    std::optional<std::string> pageURL_;
    bool submitted_ = false;
    std::unique_ptr<platform::ChildProcess> child_;
    bool inputOpen_ = false;
    bool started_ = false;
    bool stopped_ = false;
    std::function<void()> onEnd_;
    HostLog* log_ = nullptr;
    SignInOutput output_;
};

}  // namespace quillmere::host
