#pragma once
// A test's way of finding a widget as a person does: by its name among the children that show,
// and of seeing what a person could not read: a text cut by the room its widget was given.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::testing {

// The one child of that name that shows while `within` shows, or null; two such children fail the
// test, since a person could not tell which one a step meant.
template <class W = QWidget> W* shown(QWidget& within, const QString& name) {
    W* found = nullptr;
    for (auto* w : within.findChildren<W*>(name))
        if (w->isVisibleTo(&within)) {
            EXPECT_EQ(found, nullptr) << "two shown children named " << name.toStdString();
            found = w;
        }
    return found;
}

// Labels and buttons may set this property to true when they shorten their text on purpose (a
// path or an address that loses its middle only when the room runs out).
inline constexpr const char* elidesProperty = "elidesOnPurpose";

namespace detail {

inline std::string describe(const QWidget& w, const QString& text, const QString& why) {
    const QString name = w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
    return (name + QStringLiteral(" \"") + text + QStringLiteral("\": ") + why).toStdString();
}

// Whether `w` lies whole inside every ancestor up to `within`; a scroll area's content may run
// past its viewport, since it scrolls.
inline bool insideAncestors(const QWidget& w, const QWidget& within) {
    const QWidget* child = &w;
    for (const QWidget* parent = w.parentWidget(); parent && child != &within; parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
            parent == static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport())
            return true;
        if (!parent->rect().contains(child->geometry())) return false;
        child = parent;
    }
    return true;
}

}  // namespace detail

// Every label and button showing inside `within` (itself included, windows over it not) whose text does not fit the
// geometry it was laid out in: a one-line text narrower or lower than its size hint, a wrapping
// label lower than its height for its width, or a widget that pokes out of its parent. Each entry
// names the widget, its text and what is wrong. Lay the window out (show it, process events)
// first.
inline std::vector<std::string> clippedTexts(QWidget& within) {
    std::vector<std::string> found;
    auto check = [&](QWidget& w, const QString& text, bool wraps) {
        // A sheet or dialog over `within` is a window of its own: check it by itself.
        if (w.window() != within.window()) return;
        if (text.trimmed().isEmpty() || !w.isVisibleTo(&within) || w.property(elidesProperty).toBool()) return;
        const QSize hint = w.sizeHint();
        if (wraps) {
            const int needed = w.heightForWidth(w.width());
            if (needed > w.height())
                found.push_back(detail::describe(w, text,
                    QStringLiteral("needs %1 px of height at width %2, has %3")
                        .arg(needed)
                        .arg(w.width())
                        .arg(w.height())));
        } else if (hint.width() > w.width() || hint.height() > w.height()) {
            found.push_back(detail::describe(w, text,
                QStringLiteral("needs %1x%2, has %3x%4")
                    .arg(hint.width())
                    .arg(hint.height())
                    .arg(w.width())
                    .arg(w.height())));
        }
        if (!detail::insideAncestors(w, within))
            found.push_back(detail::describe(w, text, QStringLiteral("cut by its parent")));
    };
    QList<QWidget*> all = within.findChildren<QWidget*>();
    all.prepend(&within);
    for (auto* w : all) {
        if (auto* label = qobject_cast<QLabel*>(w))
            check(*label, label->text(), label->wordWrap());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            check(*button, button->text(), false);
    }
    return found;
}

}  // namespace quillmere::testing
