#pragma once
// The design names its small pictures by system symbol names ("lock.fill", "minus.circle"). Here
// each name maps to a freedesktop icon of the user's theme; where the theme lacks it (or no theme
// is installed, as on a bare test machine) a small drawn picture stands in, so every view shows
// something of the right shape.
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace quillmere::platform::SystemSymbols {

// The freedesktop icon name for a symbol name, or empty when the table has none.
std::string_view themeName(std::string_view symbol) noexcept;
// The theme's icon, else the drawn stand-in; an unknown symbol gives an empty icon.
QIcon icon(std::string_view symbol);
// The drawn stand-in alone, `size` pixels square, in the given colour.
QPixmap drawn(std::string_view symbol, int size, const QColor& colour);

}  // namespace quillmere::platform::SystemSymbols
