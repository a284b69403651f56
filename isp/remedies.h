// What a person can change when the board's reset hold is too short for the port: RES held at
// GND (the bootloader's wire), a larger C1, or another port. One wording for every cause that
// names them (a slow port, an adapter whose pin timing wanders), in quobin-flash's English and
// the window's German.
#pragma once

#include <string>

#include "isp/chip_text.h"

namespace quobin {

// The board's C1 (100 nF) gives the reset hold of kBoardResetHoldMs; the hold scales with C1.
inline constexpr double kBoardC1MicroFarad = 0.1;
// A larger C1 must hold RES through the port's longest DTR-off stretch and a stop of the
// machine's processor on top (1 to 5 ms on a virtual machine).
inline constexpr double kStopAllowanceMs = 5;

// The C1 that holds RES through DTR-off stretches of `stretchMs` (and kStopAllowanceMs more):
// the next standard value up (E6 series: 1.0, 1.5, 2.2, 3.3, 4.7, 6.8 in each decade), in µF.
double C1ForStretchMicroFarad(double stretchMs);
// "1 µF", "0,68 µF": the value as printed on a part, with the language's decimal sign.
std::string C1Text(double c1MicroFarad, TextLanguage language = TextLanguage::English);
// The hold that C1 gives, in ms.
double HoldOfC1Ms(double c1MicroFarad);

// "hold RES at GND with a wire, as for the bootloader (\"RES - GND\"), or fit a larger C1 (at
// least 1 µF in place of 100 nF, ...)": for a C1 of `c1MicroFarad`.
std::string ResHoldRemedies(double c1MicroFarad, TextLanguage language = TextLanguage::English);
// The same, and the ports that need neither: a native serial port, an FTDI cable in bit-bang
// mode.
std::string SlowPortRemedies(double c1MicroFarad, TextLanguage language = TextLanguage::English);
// After a run with RES held: the uploaded program starts once RES is released.
std::string ResReleaseNote(bool atGround, TextLanguage language = TextLanguage::English);

}  // namespace quobin
