// The tree view's window: where the scene is drawn, where the task card and the close button sit,
// where the tree's subject goes inside the scene and how much of the scene the chrome covers; one flat
// screen (immersive), a device folded along a vertical hinge (book) or along a horizontal one (seated).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/tree/ShellLayout.h"

namespace quillmere::core {

struct TreeStage {
    enum class Arrangement { immersive, book, seated };
    enum class Shape { portrait, landscape, square, narrow, book, seated };
    enum class CardPlacement { bottomCenter, bottomTrailing, page, deck };
    static std::string_view toString(Arrangement value);
    static std::string_view toString(Shape value);
    static std::string_view toString(CardPlacement value);
    static std::optional<Arrangement> arrangementFromString(std::string_view text);
    static std::optional<Shape> shapeFromString(std::string_view text);
    static std::optional<CardPlacement> cardPlacementFromString(std::string_view text);

    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        double maxX() const { return x + width; }
        double maxY() const { return y + height; }
        double midX() const { return x + 0.5 * width; }
        bool operator==(const Rect&) const = default;
    };
    struct Insets {
        double top = 0, leading = 0, bottom = 0, trailing = 0;
        bool operator==(const Insets&) const = default;
    };
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    static constexpr double closeSize = 44;
    static constexpr double closeInset = 12;
    static constexpr double cardMaxWidth = 420;
    static constexpr double cardMargin = 16;
    static constexpr double cardHeight = 210;
    static constexpr double cardShare = 0.3;
    static constexpr double panelMaxWidth = 400;
    static constexpr double wideAspect = 1.25;
    static constexpr double tallAspect = 0.8;
    static constexpr double pageMinWidth = 300;

    Arrangement arrangement = Arrangement::immersive;
    Shape shape = Shape::portrait;
    Rect scene;
    Rect card;
    CardPlacement cardPlacement = CardPlacement::bottomCenter;
    Point close;
    Point subject;
    double clearTop = 0;
    double clearBottom = 0;
    double clearTrailing = 0;

    static TreeStage resolve(
        double width, double height, const Insets& safe, const std::optional<ShellLayout::Fold>& fold, bool rtl);

    // Numbers cut toward zero; a value that is not finite prints 0.
    std::string logLine() const;

    // The clear fractions take no part.
    friend bool operator==(const TreeStage& a, const TreeStage& b) {
        return a.arrangement == b.arrangement && a.shape == b.shape && a.scene == b.scene && a.card == b.card &&
            a.cardPlacement == b.cardPlacement && a.close == b.close && a.subject == b.subject;
    }
};

}  // namespace quillmere::core
