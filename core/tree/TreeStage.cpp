/*
 * Places the tree view's scene, card, close button and subject from a window size, safe insets, an
 * optional fold and the reading direction. resolve tests a vertical fold, then a horizontal one,
 * and treats what is left as one flat screen, whose aspect ratio picks the shape. Each branch
 * fills the stage and returns. The name tables above it serve both directions of the enum
 * conversions, and logLine prints through them.
 */
#include "core/tree/TreeStage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/tree/LayoutNumbers.h"

namespace quillmere::core {

namespace {

// Scans for an exact, case-sensitive match; text outside the table gives nullopt.
template <class E, std::size_t N>
std::optional<E> fromTable(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [value, name] : table) {
        if (name == text) return value;
    }
    return std::nullopt;
}

template <class E, std::size_t N>
std::string_view nameIn(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table) {
        if (v == value) return name;
    }
    return "";
}

using A = TreeStage::Arrangement;
using S = TreeStage::Shape;
using P = TreeStage::CardPlacement;
// An enumerator without a row here prints as an empty string and cannot be read back from text.
constexpr std::array<std::pair<A, std::string_view>, 3> arrangements{
    {{A::immersive, "immersive"}, {A::book, "book"}, {A::seated, "seated"}}};
constexpr std::array<std::pair<S, std::string_view>, 6> shapes{{{S::portrait, "portrait"}, {S::landscape, "landscape"},
    {S::square, "square"}, {S::narrow, "narrow"}, {S::book, "book"}, {S::seated, "seated"}}};
constexpr std::array<std::pair<P, std::string_view>, 4> placements{
    {{P::bottomCenter, "bottomCenter"}, {P::bottomTrailing, "bottomTrailing"}, {P::page, "page"}, {P::deck, "deck"}}};

}  // namespace

std::string_view TreeStage::toString(Arrangement value) { return nameIn(arrangements, value); }
std::string_view TreeStage::toString(Shape value) { return nameIn(shapes, value); }
std::string_view TreeStage::toString(CardPlacement value) { return nameIn(placements, value); }
std::optional<TreeStage::Arrangement> TreeStage::arrangementFromString(std::string_view text) {
    return fromTable(arrangements, text);
}
std::optional<TreeStage::Shape> TreeStage::shapeFromString(std::string_view text) { return fromTable(shapes, text); }
std::optional<TreeStage::CardPlacement> TreeStage::cardPlacementFromString(std::string_view text) {
    return fromTable(placements, text);
}

TreeStage TreeStage::resolve(
    double width, double height, const Insets& safe, const std::optional<ShellLayout::Fold>& fold, bool rtl) {
    const double W = width, H = height, T = safe.top, L = safe.leading, B = safe.bottom, R = safe.trailing;
    // U is the width between the side insets and limits the cards; the scene ignores insets and
    // runs to the window's edges.
    const double U = W - L - R;
    TreeStage out;
    // 34 is closeInset plus half of closeSize (12 + 22), so the point is the button's centre.
    out.close = rtl ? Point{L + 34, T + 34} : Point{W - R - 34, T + 34};

    using Axis = ShellLayout::Fold::Axis;
    // The whole fold must lie strictly inside the middle half: at W = 1000 a fold from 480 to 520
    // makes a book, while one starting at 250 falls through to the flat screen.
    if (fold && fold->axis == Axis::vertical && fold->start > 0.25 * W && fold->end < 0.75 * W) {
        const double s = fold->start, e = fold->end;
        out.arrangement = Arrangement::book;
        out.shape = Shape::book;
        out.cardPlacement = CardPlacement::page;
        out.scene = rtl ? Rect{e, 0, W - e, H} : Rect{0, 0, s, H};
        // 268 is pageMinWidth less a 16 margin on both sides. With W = 1000, a fold ending at 520
        // and R = 0, the width is 1000 - 520 - 32 = 448.
        const double cardWidth = rtl ? std::max(s - 32 - L, 268.0) : std::max((W - e) - 32 - R, 268.0);
        out.card = Rect{rtl ? L + 16 : e + 16, T + 72, cardWidth, H - (T + 72) - std::max(B, 16.0)};
        out.subject = {0.5, 0.54};
        out.clearTop = (T + 8) / std::max(H, 1.0);
        out.clearBottom = (B + 8) / std::max(H, 1.0);
        return out;
    }
    if (fold && fold->axis == Axis::horizontal && fold->start > 0.25 * H && fold->end < 0.75 * H) {
        const double s = fold->start, e = fold->end;
        out.arrangement = Arrangement::seated;
        out.shape = Shape::seated;
        out.cardPlacement = CardPlacement::deck;
        out.scene = Rect{0, 0, W, s};
        out.card = Rect{L + 16, e + 16, U - 32, H - e - 16 - std::max(B, 16.0)};
        out.subject = {0.5, 0.56};
        // The clear fractions are shares of the scene's height, which here is s, the part above
        // the fold, and not H.
        out.clearTop = (T + 56) / std::max(s, 1.0);
        out.clearBottom = 0.04;
        return out;
    }
    out.arrangement = Arrangement::immersive;
    out.scene = Rect{0, 0, W, H};
    const double aspect = H >= 1 ? W / H : W;
    if (aspect >= wideAspect) {
        out.shape = Shape::landscape;
        out.cardPlacement = CardPlacement::bottomTrailing;
        // The cap takes over once U passes about 952: U = 800 gives 336, U = 1000 gives 400.
        const double panel = std::min(0.42 * U, panelMaxWidth);
        out.card = Rect{rtl ? L + 16 : W - R - 16 - panel, T + 68, panel, H - (T + 68) - std::max(B, 16.0)};
        out.clearTrailing = (R + (panel + 16)) / W;
        // Centres the subject in the width the panel leaves free: W = 1000, R = 0 and a 400 panel
        // give 0.416 covered and m = 0.292, mirrored to 0.708 for rtl.
        const double m = (1 - out.clearTrailing) * 0.5;
        out.subject = {rtl ? 1 - m : m, 0.52};
        out.clearTop = (T + 56) / H;
        out.clearBottom = (B + 8) / H;
        return out;
    }
    // Square is tested before the width, so 350 by 400 (0.875) is square although it is under 360
    // wide; exactly 0.8 is not square.
    out.shape = aspect > tallAspect ? Shape::square : W < 360 ? Shape::narrow : Shape::portrait;
    out.cardPlacement = CardPlacement::bottomCenter;
    const double q = std::min(U - 32, 480.0);
    const double c = std::min(cardShare * H, cardHeight);
    const double y = H - std::max(B, 8.0) - c;
    out.card = Rect{L + (U - q) * 0.5, y, q, c};
    // Keeps the subject a little below the middle of the space above the card: H = 800 and B = 0
    // give y = 582 and 0.40. The floor of 0.3 holds it down when the card starts high.
    out.subject = {0.5, std::max(y / H * 0.55, 0.3)};
    out.clearTop = (T + 56) / H;
    out.clearBottom = (H - y + 8) / H;
    return out;
}

// A 390 by 800 window without insets or fold, left to right, gives "arrangement=immersive
// shape=portrait scene=0,0,390x800 card=bottomCenter:16,582,358x210 close=356,34".
std::string TreeStage::logLine() const {
    using layoutnumbers::logNumber;
    auto rect = [](const Rect& r) {
        return logNumber(r.x) + "," + logNumber(r.y) + "," + logNumber(r.width) + "x" + logNumber(r.height);
    };
    return "arrangement=" + std::string(toString(arrangement)) + " shape=" + std::string(toString(shape)) +
        " scene=" + rect(scene) + " card=" + std::string(toString(cardPlacement)) + ":" + rect(card) +
        " close=" + logNumber(close.x) + "," + logNumber(close.y);
}

}  // namespace quillmere::core
