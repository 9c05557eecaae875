#pragma once
// The small pieces of the AI subscriptions pane: a symbol with a text drawn as one element (the
// status line and the notice), the overall state's dot, the provider's badge, a numbered step row,
// a small spinner and the sign-in panel where a code is entered. Every text is plain text.

#include "host/providers/CLIKind.h"
#include "host/providers/ProviderFlow.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace quillmere::host {

class SignInSession;

// The user's colour-scheme contrast. Desktops share no common setting for it, so this one seam
// answers it for every view: standard unless something set it.
enum class Contrast { standard, increased };
Contrast currentContrast();
void setCurrentContrast(Contrast value);

// How a symbol or text is coloured, by the name the views use for it.
enum class Tone { primary, secondary, tertiary, green, orange };
std::string_view toString(Tone tone);  // "primary", "secondary", "tertiary", "green", "orange"
QColor colour(Tone tone, const QWidget& widget);

// The overall state's symbol and its colour; the dot is hidden from accessibility, so it is drawn
// by the widget that shows it.
namespace StatusDot {
std::string_view symbol(ProviderFlow::Overall overall);
Tone tone(ProviderFlow::Overall overall, Contrast contrast);
}  // namespace StatusDot

// The provider's coloured square badge with its symbol in white, `size` points on a side.
namespace ProviderMark {
std::string_view symbol(CLIKind kind);
QColor colour(CLIKind kind);
QPixmap picture(CLIKind kind, int size, qreal pixelRatio);
}  // namespace ProviderMark

// An optional symbol and a plain text, wrapping, drawn by one widget so that assistive technology
// sees a single element named by the text. The symbol's name and tone are kept in the "symbol"
// and "tone" properties.
class SymbolText final : public QWidget {
public:
    explicit SymbolText(QWidget* parent = nullptr);
    void set(const QString& text, std::string_view symbol, Tone symbolTone, Tone textTone);
    const QString& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int symbolRoom() const;
    QRect textRect(int width) const;

    QString text_;
    std::string symbol_;
    Tone symbolTone_ = Tone::secondary;
    Tone textTone_ = Tone::secondary;
};

// A small indeterminate progress indicator; it turns only while shown.
class Spinner final : public QWidget {
public:
    Spinner(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int phase_ = 0;
    QTimer* timer_;
};

// One numbered step of a provider's setup, one element for assistive technology: "Step 2, Sign in
// with your Claude account, in progress. " and the step's detail.
class StepRow final : public QWidget {
public:
    explicit StepRow(QWidget* parent = nullptr);
    void set(int number, const ProviderFlow::Step& step);

    static QString accessibleLabel(int number, const ProviderFlow::Step& step);
    // "not started", "in progress", "done", "needs attention".
    static QString stateWord(ProviderFlow::StepState state);

private:
    class Marker;
    Marker* marker_;
    QLabel* title_;
    QLabel* detail_;
};

// Code entry and the sign-in links of one sign-in session, below the active sign-in step. It
// follows its session's own changes at once; a new session gets a new panel, so the code typed
// never outlives its session.
class SignInPanel final : public QWidget {
public:
    // `cancel` is what "Close" does: the model's cancel of the sign-in.
    SignInPanel(std::shared_ptr<SignInSession> session, std::function<void()> cancel, QWidget* parent = nullptr);
    const std::shared_ptr<SignInSession>& session() const { return session_; }
    // Hands the code as typed to the session, which ignores one that is empty or not wanted, and
    // empties the field either way.
    void submit();

private:
    void refresh();

    std::shared_ptr<SignInSession> session_;
    std::optional<std::string> pageURL_;  // as it was when the panel was last drawn
    QWidget* codeRow_;
    QLineEdit* code_;
    QPushButton* verify_;
    QPushButton* openPage_;
    QPushButton* close_;
};

}  // namespace quillmere::host
