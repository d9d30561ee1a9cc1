#pragma once

#include <QColor>

namespace vuredare::palette {

// The one palette, by role. Everything else names colours through these.
inline const QColor background{0x0D, 0x0E, 0x11};
inline const QColor surface{0x14, 0x16, 0x1B};
inline const QColor raisedSurface{0x1B, 0x1E, 0x25};
inline const QColor divider{0x26, 0x2A, 0x33};
inline const QColor outline{0x34, 0x39, 0x45};
inline const QColor primaryText{0xE7, 0xE9, 0xEE};
inline const QColor mutedText{0x8B, 0x90, 0x9D};
// #626875 lightened, hue and saturation kept, until small captions read at
// 4.5:1 on the lightest surface they lie on (raised surface).
inline const QColor faintText{0x7F, 0x85, 0x94};
inline const QColor accent{0x63, 0x66, 0xF1};
inline const QColor lightAccent{0x81, 0x8C, 0xF8};
inline const QColor error{0xCF, 0x66, 0x79};

// Outside the palette proper: the idle status dot.
inline const QColor readyGreen{0x34, 0xD3, 0x99};
// The ring around whatever has keyboard focus: light, so that it never reads
// as the accent of a selected tab, chip or tile.
inline const QColor& focusRing = primaryText;

// A role colour with another alpha (0..255).
inline QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// "#RRGGBB" or "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& colour);

} // namespace vuredare::palette
