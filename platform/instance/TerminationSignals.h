#pragma once
// Turns the signals that end a session's programs (SIGTERM from a logout or a service stop,
// SIGINT from Ctrl-C, SIGHUP from a closed terminal) into an ordinary Qt signal on the thread that
// made this object, so the program runs its own shutdown instead of dying mid-step. The handler
// only writes the signal's number to a pipe that the event loop reads (the self-pipe pattern).

#include <QObject>

class QSocketNotifier;

namespace quillmere::platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One per process; the handlers are put back to the default when it goes.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillmere::platform
