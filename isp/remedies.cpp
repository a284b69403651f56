/*
 * Turns a reset hold that is too short for the port into advice a person can act on.
 * C1ForStretchMicroFarad picks a standard capacitor for the measured stretch, and its result goes
 * as `c1MicroFarad` into the text functions, which print it with the hold it gives. The longer
 * texts build on the shorter ones, so both languages quote the same figures. Nothing here keeps
 * state.
 */
#include "isp/remedies.h"

#include <cmath>
#include <cstdio>

#include "chip/format.h"
#include "isp/port_timing.h"

namespace quobin {

namespace {

constexpr double kE6[] = {1.0, 1.5, 2.2, 3.3, 4.7, 6.8};
constexpr double kDecade = 10;
// A value within this share of a standard one is that one (rounding of the division).
constexpr double kSameValueShare = 1e-9;

// "1 µF", "0,68 µF", "2,2 µF": the value as it is printed on a part, with the language's
// decimal sign.
std::string MicroFaradText(double uF, TextLanguage language) {
  char text[32];
  // From 10 up, "%.2g" could switch to an exponent (100 gives "1e+02"), so whole numbers are
  // printed there.
  std::snprintf(text, sizeof text, uF >= 10 ? "%.0f" : "%.2g", uF);
  std::string s = text;
  if (language == TextLanguage::German) {
    for (char& c : s)
      if (c == '.') c = ',';
  }
  // UTF-8 for the micro sign. "F" is a literal of its own because it is a hex digit and would be
  // read into the \xB5 escape.
  return s +
         " \xC2\xB5"
         "F";
}

}  // namespace

std::string C1Text(double c1MicroFarad, TextLanguage language) {
  return MicroFaradText(c1MicroFarad, language);
}

double HoldOfC1Ms(double c1MicroFarad) {
  return kBoardResetHoldMs * c1MicroFarad / kBoardC1MicroFarad;
}

double C1ForStretchMicroFarad(double stretchMs) {
  const double need = kBoardC1MicroFarad * (stretchMs + kStopAllowanceMs) / kBoardResetHoldMs;
  // Starts a decade below the board's own C1 and climbs until a value fits: a need of 0.25 µF
  // gives 0.33, one of 0.7 passes 0.68 and gives 1. The need must be a number, as nothing else
  // ends the loop.
  for (double decade = kBoardC1MicroFarad / kDecade;; decade *= kDecade) {
    for (double v : kE6) {
      const double value = v * decade;
      // Without the tolerance, a need rounded a hair above 0.33 would give 0.47.
      if (value >= need * (1 - kSameValueShare)) return value;
    }
  }
}

// Returns a fragment with no full stop, so that SlowPortRemedies can append to it. The "100 nF" in
// both wordings is typed out and must follow kBoardC1MicroFarad.
std::string ResHoldRemedies(double c1MicroFarad, TextLanguage language) {
  const std::string c1 = MicroFaradText(c1MicroFarad, language);
  // Whole milliseconds: no decimal sign in either language.
  const std::string hold = FixedMillisText(HoldOfC1Ms(c1MicroFarad), 0, language);
  if (language == TextLanguage::German) {
    return "RES mit einer Brücke auf GND legen, wie für den Bootloader („RES - GND“; das "
           "Programm startet, sobald sie entfernt ist), oder C1 vergrößern (mindestens " +
           c1 + " statt 100 nF, das hält RES etwa " + hold + ")";
  }
  return "hold RES at GND with a wire, as for the bootloader (\"RES - GND\"; the program starts "
         "once it is removed), or fit a larger C1 (at least " +
         c1 + " in place of 100 nF, which holds RES about " + hold + ")";
}

std::string SlowPortRemedies(double c1MicroFarad, TextLanguage language) {
  if (language == TextLanguage::German) {
    return ResHoldRemedies(c1MicroFarad, language) +
           ", oder eine eingebaute serielle Schnittstelle oder ein FTDI-Kabel mit "
           "„FTDI-Bitbang“ im Menü „Chip“ verwenden";
  }
  return ResHoldRemedies(c1MicroFarad, language) +
         ", or use a native serial port or an FTDI cable in bit-bang mode (--bitbang)";
}

// With RES at GND the person has to remove the link; with a larger C1 there is nothing to do but
// wait.
std::string ResReleaseNote(bool atGround, TextLanguage language) {
  if (language == TextLanguage::German) {
    return atGround ? "RES liegt auf GND: das Programm startet, sobald RES freigegeben ist "
                      "(Brücke RES - GND entfernen)."
                    : "RES wurde länger gehalten (größeres C1): das Programm startet von "
                      "selbst, sobald DTR aus bleibt und C1 RES freigibt.";
  }
  return atGround ? "RES is held at GND: the program starts once RES is released (remove the "
                    "link from RES to GND)"
                  : "RES was held longer than assumed (a larger C1): the program starts by "
                    "itself once DTR stays off and C1 releases RES";
}

}  // namespace quobin
