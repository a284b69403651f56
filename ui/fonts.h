// The window's faces: "MS Sans Serif" at 13 and 11 pixels and "Courier" at 11 pixels. The
// bitmap faces of Debian's fonts-wine are loaded when installed; otherwise the closest
// installed faces stand in (a sans serif face of the same pixel height, a monospaced face).
#pragma once

#include <QFont>

namespace quobin {

// Registers the bitmap faces once per process (needs a QGuiApplication). Safe to call again.
void LoadWindowFonts();

// "MS Sans Serif" at `pixels` character height, or its stand-in.
QFont SansFont(int pixels);
// "Courier" at `pixels` character height, or its stand-in.
QFont CourierFont(int pixels);

// True when the bitmap face was found and registered (tests, screenshots).
bool HaveBitmapSans();
bool HaveBitmapCourier();

}  // namespace quobin
