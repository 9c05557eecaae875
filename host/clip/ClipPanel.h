#pragma once
// The floating window of a clip card or toast: frameless, above other windows on every workspace,
// sized by its content, hung from the top centre of the screen under the mouse and kept there while
// its content changes size. The glass behind the content is the palette's surface at 0.78 where a
// compositor blends it, else opaque. A card panel takes the keyboard for its field and does the
// standard editing keys itself; a toast panel never takes the focus.
#include "host/clip/ClipAnchor.h"

#include <QSize>
#include <QWidget>

#include <optional>

class QKeyEvent;

namespace quillmere::host {

class ClipPanel : public QWidget {
    Q_OBJECT
public:
    enum class Focus { takes, never };
    // The panel owns `content`; radius 22 is the card's, 999 the toast's capsule.
    ClipPanel(double radius, QWidget* content, Focus focus);
    ~ClipPanel() override;

    void anchor();
    void reanchor();
    const std::optional<ClipAnchor::Anchor>& anchorPoint() const { return anchor_; }
    // The glass is see-through (a compositor owns the screen's _NET_WM_CM_S0 selection).
    bool translucent() const { return translucent_; }
    double radius() const { return radius_; }
    QWidget* content() const { return content_; }

    // One of the editing keys, sent to the focused editor of this panel: Ctrl+A, C, V, X, Z and
    // Ctrl+Shift+Z. False for any other key or when the editor does not take it.
    bool keyEquivalent(const QKeyEvent& event);

    // Whether a compositor owns _NET_WM_CM_S0 on this X11 display; false elsewhere.
    static bool compositing();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOnEveryWorkspace();
    double clipRadius() const;

    double radius_;
    QWidget* content_;
    QWidget* border_;
    bool translucent_;
    std::optional<ClipAnchor::Anchor> anchor_;
    QSize anchoredSize_;
};

}  // namespace quillmere::host
