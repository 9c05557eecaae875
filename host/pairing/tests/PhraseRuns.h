#pragma once
// Helpers to run a phrase operation while the test plays the runtime and the device owner, over the
// pairing's loopback cloud (PairingCloud.h) and any fixture of the host's doubles.

#include "host/HostError.h"
#include "host/pairing/PhraseChange.h"
#include "host/pairing/tests/PairingCloud.h"

#include "crypto/AccountCipher.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host::testing {

// A task started now whose result or error the test reads once it is done.
template <class T> struct Running {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<> runner;
};

template <class T> std::shared_ptr<Running<T>> launch(QCoro::Task<T> task) {
    auto state = std::make_shared<Running<T>>();
    // The frame holds the state by plain pointer: the state owns the frame.
    state->runner = [](QCoro::Task<T> t, Running<T>* out) -> QCoro::Task<> {
        try {
            out->value.emplace(co_await std::move(t));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), state.get());
    return state;
}

// The code of the HostError a finished task threw, or nothing.
template <class T> std::optional<HostError::Code> errorCode(const Running<T>& run) {
    if (!run.error) return std::nullopt;
    try {
        std::rethrow_exception(run.error);
    } catch (const HostError& e) {
        return e.code();
    } catch (...) {
        return HostError::Code::transportFailed;
    }
}
template <class T> std::string errorText(const Running<T>& run) {
    if (!run.error) return {};
    try {
        std::rethrow_exception(run.error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

template <class Base> class OverPhrase : public Base {
protected:
    using Owner = PhraseChange::OwnerAnswer;

    // The seeded pairing with its host record, which a start's pair check finds.
    std::string seedSignedIn() {
        auto token = Base::seedSignedIn();
        this->cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
        return token;
    }
    int rekeyChecksSent(const platform::FakeChildProcess& child) {
        int n = 0;
        for (const auto& line : this->linesWritten(child))
            if (line.value("cmd", "") == "rekey-check") ++n;
        return n;
    }
    std::optional<platform::Bytes> item(HostKeychain::Item which) { return this->keychain->items().read(which); }

    // Starts a task whose state lives until the fixture goes, after the model: a task still
    // waiting when the test ends is resumed while the model is destroyed.
    template <class T> std::shared_ptr<Running<T>> launch(QCoro::Task<T> task) {
        auto state = quillmere::host::testing::launch(std::move(task));
        kept.push_back(state);
        return state;
    }

    std::vector<std::shared_ptr<void>> kept;
    std::vector<std::string> reasons;
    const platform::Bytes oldSecret = platform::Bytes(16, 0x2a);
};

using PhraseDoublesTest = OverPhrase<PairingDoublesTest>;

}  // namespace quillmere::host::testing
