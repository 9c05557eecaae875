#pragma once
// The settings panes and the pane the window shows, kept across launches.

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>
#include <string_view>

namespace quillmere::host {

enum class HostPane { account, subscriptions, general, tools, mac, board };
inline constexpr HostPane allHostPanes[] = {
    HostPane::account, HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac, HostPane::board};

QString toString(HostPane pane);
std::optional<HostPane> hostPaneFromString(const QString& text);
// The sidebar's and the window's title of a pane.
QString paneTitle(HostPane pane);
// The system symbol of the pane's sidebar tile and the tile's tint.
std::string_view paneSymbol(HostPane pane);
QColor paneTint(HostPane pane);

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
