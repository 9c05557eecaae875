#pragma once
// The share sheet's window: 430 × 500, plain texts, the state of one MacSheet. It ends with Done
// (status 0), Cancel or closing the window (status 1); a drop on it reads the share again.
#include "share-extension/MacSheet.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QMimeData;
class QLineEdit;
class QPlainTextEdit;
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

signals:
    // Once: 0 after Done, 1 after Cancel or closing.
    void finished(int status);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void finish(int status);
    QPushButton* rowButton(const QString& title, bool selected, const core::ShareRoute& route, const QString& name);

    MacSheet& sheet_;
    QUrl webOrigin_;
    bool finished_ = false;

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
    QWidget* actions_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* savedLines_ = nullptr;
};

}  // namespace quillmere::share
