#pragma once
// The screen a fresh computer shows while it pairs: the steps, the QR code and link of the live
// pairing code, its four check words and the last pairing problem. It holds no state of its own:
// it re-reads the model's offer and pairing error whenever they change. A keyring problem shows
// Try Again, which starts the pairing again.
//
// The link opens only an https address, or in a loopback test the configured web origin; any other
// address is shown as plain text and neither opens nor becomes a QR code.

#include "host/core-link/HostConfig.h"
#include "host/pairing/PairScreenModel.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillmere::host {

class QRCode;

class PairScreen : public QWidget {
    Q_OBJECT
public:
    // Opens a link; false when nothing on this computer could.
    using OpenLink = std::function<bool(const QUrl&)>;

    // `open` opens a link (the desktop's default handler unless given).
    explicit PairScreen(PairScreenModel& model, QWidget* parent = nullptr, OpenLink open = {});

    // Whether a link may be opened (and shown as a code) under this configuration.
    static bool opensLink(const QString& url, const HostConfig& config);
    // The link's text: the address with every "https://" removed.
    static QString linkText(const QString& url);

private:
    void refresh();
    void openLink(const QUrl& url);

    PairScreenModel& model_;
    OpenLink open_;
    QWidget* progress_;
    QRCode* code_;
    QLabel* link_;
    QWidget* words_;
    QWidget* error_;
    QLabel* errorText_;
    QLabel* noOpener_;
    QPushButton* tryAgain_;
};

}  // namespace quillmere::host
