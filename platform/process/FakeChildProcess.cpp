/*
 * Plays a child process in memory, where a test's settings decide how it answers the host.
 * Whichever call ends the child, the end goes through exit() or exitBySignal(), which emit
 * exited() at most once per start. The launcher hands ownership to the caller and keeps a guarded
 * pointer for the test.
 */
#include "platform/process/FakeChildProcess.h"

namespace quillmere::platform {

namespace {
qint64 nextFakePid = 40000;
}

void FakeChildProcess::start(const ProcessSpec& s) {
    // Recorded before the possible throw, so a test can inspect the spec of a failed start too.
    spec = s;
    if (!failStartWith.isEmpty()) throw ProcessError(failStartWith.toStdString());
    started = true;
    running_ = true;
    pid_ = ++nextFakePid;
}

bool FakeChildProcess::write(const QByteArray& bytes) {
    if (!running_ || stdinClosed || refusesWrites) return false;
    written += bytes;
    if (stopsReading) unread += bytes.size();
    return true;
}

void FakeChildProcess::closeStdin() {
    stdinClosed = true;
    if (exitsOnStdinClose && running_) exit(0);
}

void FakeChildProcess::terminate() {
    ++terminateCalls;
    if (running_ && !ignoresTerminate) exitBySignal(15);
}

void FakeChildProcess::stopGroup(std::chrono::milliseconds grace) {
    ++stopGroupCalls;
    stopGrace = grace;
    if (running_ && !ignoresTerminate) exitBySignal(15);
}

void FakeChildProcess::kill() {
    ++killCalls;
    if (running_) exitBySignal(9);
}

void FakeChildProcess::exit(int status) {
    if (!running_) return;
    // State changes before the signal, so a slot on exited() already sees running() false and the
    // right endedBySignal().
    running_ = false;
    signalled_ = false;
    emit exited(status);
}

void FakeChildProcess::exitBySignal(int signal) {
    if (!running_) return;
    running_ = false;
    signalled_ = true;
    emit exited(signal);
}

std::unique_ptr<ChildProcess> FakeProcessLauncher::create() {
    auto child = std::make_unique<FakeChildProcess>();
    if (configure) configure(*child);
    children.emplace_back(child.get());
    return child;
}

}  // namespace quillmere::platform
