#pragma once
// The state of the computer's network: whether a usable path exists, and a text naming the
// interfaces that carry it ("<type>:<name>" of each interface that is up and running, sorted and
// joined with ","), which serves only to notice a change of network. QtNetworkSource reads
// QNetworkInformation and QNetworkInterface; FakeNetworkSource is the test double.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct NetworkPath {
    bool satisfied = true;
    std::string interfaces;
    bool operator==(const NetworkPath&) const = default;
};

class NetworkSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual NetworkPath current() const = 0;

signals:
    // Every update of the path, changed or not.
    void pathUpdated(quillmere::platform::NetworkPath path);
};

// The interfaces text of a list of (type, name) pairs.
std::string interfacesText(std::vector<std::pair<std::string, std::string>> interfaces);

class QtNetworkSource final : public NetworkSource {
    Q_OBJECT
public:
    using Log = std::function<void(const std::string&)>;
    // Without a reachability backend the path reads as satisfied, and the log hears it once.
    explicit QtNetworkSource(Log log, QObject* parent = nullptr);
    NetworkPath current() const override;

private:
    void announce();
    bool backend_ = false;
};

class FakeNetworkSource final : public NetworkSource {
    Q_OBJECT
public:
    using NetworkSource::NetworkSource;
    NetworkPath current() const override { return path; }
    void set(bool satisfied, std::string interfaces) {
        path = NetworkPath{satisfied, std::move(interfaces)};
        emit pathUpdated(path);
    }
    NetworkPath path;
};

}  // namespace quillmere::platform

Q_DECLARE_METATYPE(quillmere::platform::NetworkPath)
