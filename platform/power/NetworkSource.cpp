/*
 * Reports whether the network is usable and which interfaces are up, read afresh on each call to
 * current(). Changes of reachability or transport medium both lead to announce(), which sends such
 * a fresh reading without comparing it to the last. Without a backend no change is announced, but
 * current() still lists the interfaces.
 */
#include "platform/power/NetworkSource.h"

#include <QMetaEnum>
#include <QNetworkInformation>
#include <QNetworkInterface>

#include <algorithm>

namespace quillmere::platform {

std::string interfacesText(std::vector<std::pair<std::string, std::string>> interfaces) {
    std::vector<std::string> entries;
    entries.reserve(interfaces.size());
    for (auto& [type, name] : interfaces) entries.push_back(type + ":" + name);
    // Sorting makes the text independent of the order the system lists interfaces in: (Wifi,
    // wlan0), (Ethernet, eth0) gives "Ethernet:eth0,Wifi:wlan0".
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ',';
        out += entry;
    }
    return out;
}

QtNetworkSource::QtNetworkSource(Log log, QObject* parent) : NetworkSource(parent) {
    backend_ = QNetworkInformation::loadDefaultBackend() ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    auto* info = QNetworkInformation::instance();
    // current() dereferences the instance whenever backend_ is true, so a null instance must clear
    // it.
    backend_ = backend_ && info;
    if (!backend_) {
        if (log) log("network: no network information backend; the network counts as available");
        return;
    }
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { announce(); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { announce(); });
}

void QtNetworkSource::announce() { emit pathUpdated(current()); }

NetworkPath QtNetworkSource::current() const {
    NetworkPath path;
    if (backend_) {
        const auto reachability = QNetworkInformation::instance()->reachability();
        // Only a definite Disconnected clears the flag; Unknown, Local and Site count as
        // satisfied.
        path.satisfied = reachability != QNetworkInformation::Reachability::Disconnected;
    }
    const QMetaEnum types = QMetaEnum::fromType<QNetworkInterface::InterfaceType>();
    std::vector<std::pair<std::string, std::string>> up;
    for (const auto& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
        const char* type = types.valueToKey(static_cast<int>(interface.type()));
        up.emplace_back(type ? type : "Unknown", interface.name().toStdString());
    }
    path.interfaces = interfacesText(std::move(up));
    return path;
}

}  // namespace quillmere::platform
