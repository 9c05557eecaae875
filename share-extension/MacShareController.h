#pragma once
// The share sheet's window: 430 × 500, plain texts, the state of one MacSheet. It ends with Done
// (status 0), Cancel or closing the window (status 1; while the share is filed, once the filing has
// stopped with nothing filed, or it shows the share saved); a drop on it reads the share again. The
// note has the keyboard focus once the share is read; until then the window keeps it. Return
// presses Save while Save is enabled (Shift+Return breaks the line in the note) and Done once saved.
// The rows are made again only when the list, the query or the route changes, and then reused.
#include "share-extension/MacSheet.h"

#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;
class QMimeData;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quillmere::share {

class MacShareController : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 430;
    static constexpr int height = 500;

    // `webOrigin` is what "Open in Quillmere" opens.
    MacShareController(MacSheet& sheet, QUrl webOrigin, QWidget* parent = nullptr);

    // Reads a dropped share in place of the one shown; false when the sheet is past that (saved, or
    // its save failed).
    bool readDrop(const QMimeData& mime);

    // The object name of a route's row: "share-route-" and the route's name.
    static QString routeName(const core::ShareRoute& route);

    // The symbols the window shows, and the list of all of them.
    static constexpr std::string_view linkSymbol = "link";
    static constexpr std::string_view savedSymbol = "checkmark.circle";
    static constexpr std::string_view selectedSymbol = "checkmark.circle.fill";
    static constexpr std::string_view unselectedSymbol = "circle";
    static constexpr std::array<std::string_view, 4> symbols = {
        linkSymbol, savedSymbol, selectedSymbol, unselectedSymbol};

signals:
    // Once: 0 after Done, 1 after Cancel or closing.
    void finished(int status);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void refreshRows();
    void finish(int status);
    // Cancel's action: the window goes at once, or, while the share is filed, once the filing has
    // stopped (or shows the share saved when its record was already whole).
    void cancel();
    // Return's action: Save while it is enabled, Done once saved. False when it did nothing.
    bool pressReturn();
    // Shows one route in a row, made once and reused.
    void showRow(
        QPushButton* button, const QString& title, bool selected, const core::ShareRoute& route, const QString& name);
    QPushButton* newRow(QWidget* parent);

    MacSheet& sheet_;
    QUrl webOrigin_;
    bool finished_ = false;
    bool cancelling_ = false;
    // Typed while the share was read, before the note could take it.
    QString typedEarly_;

    QWidget* reading_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* names_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QVBoxLayout* routes_ = nullptr;
    QLineEdit* query_ = nullptr;
    QVBoxLayout* taskRows_ = nullptr;
    QWidget* taskList_ = nullptr;
    std::vector<QPushButton*> routeButtons_;
    std::vector<QPushButton*> taskButtons_;
    std::optional<std::uint64_t> rowsShown_;
    std::optional<std::uint64_t> readShown_;
    QIcon selectedIcon_;
    QIcon unselectedIcon_;
    QWidget* saving_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* actions_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* done_ = nullptr;
    QWidget* savedLines_ = nullptr;
};

}  // namespace quillmere::share
