#pragma once
// What the pairing screens read of the model and ask of it: the configuration, the live pairing
// offer and the last pairing problem (re-read whenever the model says one changed), pairing again
// after this computer was unpaired, and trying again after a keyring problem.

#include "host/core-link/HostConfig.h"
#include "host/pairing/PairingOffer.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QObject;

namespace quillmere::host {

class PairScreenModel {
public:
    virtual const HostConfig& config() const = 0;
    virtual const std::optional<PairingOffer>& offer() const = 0;
    virtual const std::optional<std::string>& pairingError() const = 0;
    // Calls `changed` with the name of each published field that changes, while `receiver` lives.
    virtual void watch(QObject* receiver, std::function<void(const QString&)> changed) = 0;
    virtual void pairAgain() = 0;
    // Starts the pairing loop again after it stopped on a problem only the user can mend (Try Again).
    virtual void retryPairing() = 0;

protected:
    ~PairScreenModel() = default;
};

}  // namespace quillmere::host
