// The clip fixture window: `quillmere-clip-fixture [--labels N]` shows N labels (60 unless told)
// in a scrolled column and a password field below them, and runs until it is ended.
#include "testing/clip-fixture/ClipFixture.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace quillmere::testing;

// A password field as some toolkits expose it: the password-text role, with its clear text behind
// the text interface and its selection readable.
class ExposedPasswordField final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ExposedPasswordField(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) { }

    // With two bases, the text interface lies at its own address inside the object, so the cast
    // must come before the pointer turns into void*. Other interface types go to
    // QAccessibleWidget.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.passwordEdit = true;
        state.editable = true;
        return state;
    }
    // Value gives the line edit's real text whatever its echo mode; the other kinds come from
    // QAccessibleWidget.
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? field()->text() : QAccessibleWidget::text(kind);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is one selection at most, index 0; any other index reads as 0 to 0. The end is
        // exclusive: with the 33-character secret all selected, start is 0 and end is 33.
        if (index != 0 || !field()->hasSelectedText()) return;
        *start = field()->selectionStart();
        *end = *start + static_cast<int>(field()->selectedText().size());
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int) override { }
    // The end is exclusive, so text(8, 13) of the secret gives the five characters "horse".
    QString text(int start, int end) const override { return field()->text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

private:
    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
};

// Qt asks this by class name. Null leaves the object to the other factories, so only the line edit
// named "password" gets the exposed version.
QAccessibleInterface* exposedPasswords(const QString& className, QObject* object) {
    if (className == QLatin1String("QLineEdit") && object && object->objectName() == QLatin1String("password"))
        return new ExposedPasswordField(static_cast<QWidget*>(object));
    return nullptr;
}

// Tells the tests where the password field is in the window (x, y, width, height), so they can tell
// its focus drawing from anything else in a picture.
void publishField(const QWidget& window, const QWidget& field) {
    // Null when Qt does not run on X11; the window then shows without the property.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* c = x11->connection();
    const char name[] = "_QUILLMERE_FIXTURE_FIELD";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    // Measured from the window's own top left corner, not the screen's, so moving the window
    // leaves it true.
    const QRect at(field.mapTo(&window, QPoint(0, 0)), field.size());
    const std::uint32_t values[] = {static_cast<std::uint32_t>(at.x()), static_cast<std::uint32_t>(at.y()),
        static_cast<std::uint32_t>(at.width()), static_cast<std::uint32_t>(at.height())};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), atom->atom,
        XCB_ATOM_CARDINAL, 32, 4, values);
    // xcb queues the request and nothing here waits for a reply, so without the flush it could
    // stay in the buffer.
    xcb_flush(c);
    std::free(atom);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setApplicationName(QString::fromLatin1(ClipFixture::kApplicationName));
    QApplication app(argc, argv);
    // A caret that blinks would make two pictures of the same window differ by chance.
    QApplication::setCursorFlashTime(0);
    int count = 60;
    const QStringList arguments = app.arguments();
    // A --labels with nothing after it leaves 60. Text that is no number reads as 0 and becomes 1;
    // 250000 becomes 100000.
    if (const auto at = arguments.indexOf(QStringLiteral("--labels")); at >= 0 && at + 1 < arguments.size())
        count = std::clamp(arguments[at + 1].toInt(), 1, 100000);
    // Installed before the widgets exist, because Qt keeps the accessible interface it first made
    // for an object.
    QAccessible::installFactory(exposedPasswords);

    QWidget window;
    window.setWindowTitle(QString::fromLatin1(ClipFixture::kTitle));
    window.setFixedSize(ClipFixture::kWidth, ClipFixture::kHeight);
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea(&window);
    auto* column = new QWidget;
    auto* labels = new QVBoxLayout(column);
    labels->setSpacing(0);
    for (int i = 1; i <= count; ++i) labels->addWidget(new QLabel(ClipFixture::label(i, count), column));
    // The labels are in by now because setWidget sizes the column from its layout at this moment;
    // it also takes ownership of the column.
    scroll->setWidget(column);
    layout->addWidget(scroll);
    auto* password = new QLineEdit(&window);
    // exposedPasswords() looks for this name; under another one the field would get Qt's own
    // interface.
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    password->setText(QString::fromLatin1(ClipFixture::kSecret));
    layout->addWidget(password);
    window.show();
    password->setFocus();
    password->selectAll();
    // Showing the window has laid it out by now; earlier the field would not yet have its final
    // place.
    publishField(window, *password);
    return app.exec();
}
