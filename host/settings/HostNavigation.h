#pragma once
// The settings panes and the pane the window shows, kept across launches.

#include <QObject>
#include <QString>

#include <optional>

namespace quillmere::host {

enum class HostPane { account, subscriptions, general, tools, mac, board };

QString toString(HostPane pane);
std::optional<HostPane> hostPaneFromString(const QString& text);
// The window title of a pane.
QString paneTitle(HostPane pane);

class HostNavigation : public QObject {
    Q_OBJECT
public:
    // Restores the pane stored under "settingsPane"; subscriptions when missing or unknown.
    explicit HostNavigation(QObject* parent = nullptr);
    HostPane pane() const { return pane_; }
    // Stores the pane after every assignment, also an unchanged one.
    void setPane(HostPane pane);

signals:
    void paneChanged(quillmere::host::HostPane pane);

private:
    HostPane pane_;
};

}  // namespace quillmere::host
