// The window's faces: "MS Sans Serif" at a given character height (the window's own font is
// its 8-point face) and "Courier". The bitmap faces of Debian's fonts-wine are loaded when
// installed; otherwise the closest installed faces stand in (a sans serif face, a monospaced
// face, at the same character height).
#pragma once

#include <QFont>

namespace quobin {

// Registers the bitmap faces once per process (needs a QGuiApplication). Safe to call again.
void LoadWindowFonts();

// The window's font, the toolkit's default: 8-point "MS Sans Serif", whose characters are
// 11 px high in a 13 px line at 96 dpi (the "text height of 13 pixels" the window is laid out
// for).
QFont WindowFont();
// "MS Sans Serif" whose characters are `characterHeight` pixels high (the line's height less
// its internal leading): 11 gives the 8-point face, 13 the 10-point face.
QFont SansFont(int characterHeight);
// "Courier" at `characterHeight`, or its stand-in. The bitmap face has one size, the 10-point
// face, which every height gets.
QFont CourierFont(int characterHeight);

// True when the bitmap face was found and registered (tests, screenshots).
bool HaveBitmapSans();
bool HaveBitmapCourier();

}  // namespace quobin
