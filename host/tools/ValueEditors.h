#pragma once
// The tool editor's two small editors, over the editor's working copy of one tool: ListEditor for
// a list of texts (the arguments), ValuesEditor for named values with a lock that marks a value
// secret (the environment, the headers). They check nothing and store nothing; every keystroke,
// added or removed row and lock change lands in the bound list at once.
#include "host/tools/ToolEntry.h"

#include <QGroupBox>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QVBoxLayout;

namespace quillmere::host {

class ListEditor : public QWidget {
    Q_OBJECT
public:
    // `items` must outlive the editor.
    ListEditor(QString title, std::vector<std::string>& items, QWidget* parent = nullptr);
    // Shows the bound list again (after the list was replaced from outside).
    void rebuild();

private:
    std::vector<std::string>& items_;
    QVBoxLayout* rows_ = nullptr;
};

class ValuesEditor : public QGroupBox {
    Q_OBJECT
public:
    static constexpr const char* footerText =
        "Mark keys and tokens as secret (the lock). They are saved securely on this computer, not in the file.";

    // `values` must outlive the editor. A new row starts secret exactly when the title is "Headers".
    ValuesEditor(QString title, QString addTitle, QString placeholder, std::vector<ToolValue>& values,
        QWidget* parent = nullptr);
    void rebuild();

private:
    QWidget* makeRow(const ToolValue& value);
    ToolValue* find(const std::string& id);

    std::vector<ToolValue>& values_;
    QString placeholder_;
    bool newRowsSecret_ = false;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace quillmere::host
