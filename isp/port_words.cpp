/*
 * Builds the English and German texts on a port's fault and on the port check's verdict.
 * PortVerdictWords hands over to EnglishVerdict or GermanVerdict, which word the verdict and call
 * PortFaultWords for the cause; that one also serves by itself for what a run measured. It picks
 * the text by the report's fault and leaves the longer ones to StretchWords and TooSlowWords.
 * English causes are clauses without a full stop, made to stand inside another sentence, while
 * German ones are whole sentences, so the callers punctuate the two differently. Nothing is
 * measured here or kept between calls.
 */
#include "isp/port_words.h"

#include <algorithm>
#include <cstdio>

#include "chip/format.h"
#include "isp/remedies.h"

namespace quobin {

namespace {

constexpr double kMsPerSecond = 1000.0;

std::string Ms(double ms, TextLanguage language) {
  return MillisText(ms, language);
}

// The FTDI chip's bit-bang fault, known from users' reports of its erratum.
std::string StretchWords(const PortReport& port, TextLanguage language) {
  if (language == TextLanguage::English) {
    const std::string chip = port.stretchChip.empty() ? "FTDI chip" : port.stretchChip;
    return "the " + chip + "'s known bit-bang fault: its samples are not all alike, and now " +
           "and then one stretches to about " + Ms(port.stretchMs, language) +
           " (users' reports of the chip's erratum; fixed from the FT2232H and FT4232H on), so " +
           "a 1 bit may keep DTR off " + Ms(port.stretchDtrOffMs, language) +
           ", and the board let RES go within that time; hold RES at GND (\"RES - GND\") or " +
           "fit a larger C1 (1 uF holds about 10 ms), or use a cable with an H-series chip " +
           "(FT232H, FT2232H, FT4232H), whose pins keep exact time";
  }
  // The fallback is in the genitive because the sentence puts it after "des"; a chip name from the
  // report goes in unchanged.
  const std::string chip = port.stretchChip.empty() ? "FTDI-Chips" : port.stretchChip;
  return "Der bekannte Bitbang-Fehler des " + chip +
         ": seine Takte sind nicht alle gleich lang, ab und zu dehnt sich einer auf etwa " +
         Ms(port.stretchMs, language) +
         " (Berichte von Anwendern, FTDIs Errata; behoben ab FT2232H und FT4232H), so hielte "
         "ein 1-Bit DTR bis " +
         Ms(port.stretchDtrOffMs, language) +
         " lang aus, und die Platine ließ RES in dieser Zeit los. Abhilfe: RES an GND legen "
         "(„RES - GND“) oder einen größeren C1 einsetzen, oder ein Kabel mit einem Chip der "
         "H-Serie (FT232H, FT2232H, FT4232H) nehmen.";
}

// The board's reset hold as the texts name it: "%g ms" in English; in German whole or with
// one place and the decimal comma.
std::string HoldWords(double holdMs, TextLanguage language) {
  // A hold of 8 compares equal to its whole part and gets no decimals, 7.5 gets one. The cast
  // needs a hold that fits an int.
  if (language == TextLanguage::German)
    return FixedMillisText(holdMs, holdMs == static_cast<int>(holdMs) ? 0 : 1, language);
  char hold[32];
  std::snprintf(hold, sizeof hold, "%g ms", holdMs);
  return hold;
}

// A port whose line calls keep DTR off longer than the board holds RES.
std::string TooSlowWords(const PortReport& port, bool predicted, TextLanguage language) {
  const PortTimes& t = port.times;
  // Decides which stretch the text blames. A 1 bit that reaches the hold is named even if a pulse
  // does too; in all other cases the pulse is named, so its figures must be filled in as well.
  const bool bit = t.bitDtrOffMs >= port.resetHoldMs;
  const std::string hold = HoldWords(port.resetHoldMs, language);
  // C1 is sized for the longer of the two stretches, not for the one named: with a hold of 5 ms, a
  // bit of 7 ms and a pulse of 9 ms, the text blames the bit but the capacitor is worked out from
  // 9 ms.
  const std::string remedies =
      SlowPortRemedies(C1ForStretchMicroFarad(std::max(t.bitDtrOffMs, t.pulseDtrOffMs)), language);
  const bool en = language == TextLanguage::English;
  const std::string offMs = Ms(bit ? t.bitDtrOffMs : t.pulseDtrOffMs, language);
  const std::string callMs = Ms(bit ? t.bitCallMs : t.pulseCallMs, language);
  if (en) {
    const std::string kept = predicted ? " would keep DTR off " : " kept DTR off ";
    const std::string tail = "; the board lets RES go after about " + hold + " and the chip " +
                             (predicted ? "would not answer" : "did not answer") +
                             "; what helps: " + remedies;
    if (bit) {
      const std::string slow = port.slowPort ? " (with the slow-port profile)" : "";
      return "the port is too slow for the board: a 1 bit" + slow + kept + offMs +
             " (its line calls" + (predicted ? " take about " : " took about ") + callMs +
             " each)" + tail;
    }
    return "the port is too slow for the board: a pulse of the reset trains" + kept + offMs +
           " (its DTR call" + (predicted ? " takes" : " took") + " about " + callMs + ")" + tail;
  }
  const std::string held = predicted ? "hielte" : "hielt";
  const std::string took = predicted ? "dauert" : "dauerte";
  // Starts with the bracket that both German sentences below open before the call time, so a
  // change to one has to be made in the other too.
  const std::string tail =
      "), die Platine lässt RES nach etwa " + hold + " los. Abhilfe: " + remedies + ".";
  if (bit) {
    return "Der Port ist zu langsam für die Platine: ein 1-Bit " + held + " DTR " + offMs +
           " lang aus (jeder Leitungsaufruf " + took + " etwa " + callMs + tail;
  }
  return "Der Port ist zu langsam für die Platine: ein Puls der Reset-Folgen " + held + " DTR " +
         offMs + " lang aus (der DTR-Aufruf " + took + " etwa " + callMs + tail;
}

// "1 KB in about 20 s": an upload of the whole flash with the slow-port profile.
std::string KilobyteSeconds(const PortCheck& check, TextLanguage language) {
  // The unit is left to the callers: 20000 ms becomes the bare number 20, and each verdict adds
  // its own " s".
  return FixedText(check.slowKilobyteMs / kMsPerSecond, 0, language);
}

// The pieces that more than one verdict needs are built before the switch. Cannot is the one
// verdict that leaves the switch, and its cause is worded after it.
std::string EnglishVerdict(const PortCheck& c, PortVerdict verdict, const VerdictGiven& given) {
  const TextLanguage en = TextLanguage::English;
  const std::string kilobyte = "1 KB in about " + KilobyteSeconds(c, en) + " s";
  char uF[32];
  // The micro sign is spelled as its two UTF-8 bytes. The literal is split before the F because F
  // is a hex digit and would otherwise be read as part of the escape.
  std::snprintf(uF, sizeof uF,
                "%g \xC2\xB5"
                "F",
                c.c1MicroFarad);
  const std::string withResHeld =
      "with RES held at GND (a wire, as for the bootloader) or C1 of at least " + std::string(uF) +
      ", " + kilobyte;
  char hold[32];
  std::snprintf(hold, sizeof hold, "%g ms", given.resetHoldMs);
  switch (verdict) {
    case PortVerdict::CanProgram:
      return "can program the board";
    case PortVerdict::SlowPort:
      // The figures of c.fast stand for the slow-port profile, whose 1 bit at the entry has the
      // same shape. Setting them beside the upload profile's shows why the run changes over.
      return "can program the board with the slow-port profile, which a run takes by itself "
             "(its 1 bits keep DTR off " +
             FixedMillisText(c.fast.times.bitDtrOffMs, 3, en) + ", the upload profile's would " +
             FixedMillisText(c.upload.times.bitDtrOffMs, 3, en) + "; " + kilobyte + ")";
    case PortVerdict::OnlyClockFirst:
      // With calls and phases of 1 ms and a hold of 5 ms, the clock-first bit takes 4 ms and fits,
      // while the slow-port profile's takes 6 ms and does not. All three figures are printed so
      // that the reader can compare them.
      return "too slow for the upload profile but fine with --clock-first (" +
             FixedMillisText(c.clockFirst.times.bitDtrOffMs, 3, en) +
             " of DTR off in a 1 bit, the slow-port profile's " +
             FixedMillisText(c.fast.times.bitDtrOffMs, 3, en) +
             " and the board's reset hold about " + hold + "); or " + withResHeld;
    case PortVerdict::WithResHeld:
      // The fast report gives the cause, since it is the quicker of the two usual orders and still
      // fails. VerdictOf comes to this verdict only when that report has a fault, so the brackets
      // are not left empty.
      return "can program the board only " + withResHeld + " (" + PortFaultWords(c.fast, true, en) +
             ")";
    case PortVerdict::Cannot:
      break;
  }
  // Asked before the fault: such a driver rules the port out however quick its calls are, and for
  // a report without a fault PortFaultWords returns an empty English text.
  if (!given.ctsAlwaysOnDriver.empty()) {
    return "cannot: the cdc_acm driver reports CTS on whatever the line does (the CDC status "
           "message has no CTS bit), so the chip's answers never arrive";
  }
  return "cannot: " + PortFaultWords(c.upload, true, en);
}

std::string GermanVerdict(const PortCheck& check, PortVerdict verdict, const VerdictGiven& given) {
  const TextLanguage de = TextLanguage::German;
  // What the window offers a port whose calls are too slow for the board: an FTDI chip drives
  // the lines on its own clock in bit-bang, whatever its calls take.
  const std::string bitbang =
      given.ftdiChip ? " Der Adapter ist ein FTDI-Chip: mit „FTDI-Bitbang“ im Menü „Chip“ "
                       "taktet er die Leitungen selbst, so geht es."
                     : " Über ein FTDI-Kabel (FT232R, FT232H) geht es mit „FTDI-Bitbang“ im "
                       "Menü „Chip“.";
  const std::string kilobyte = "1 KB in etwa " + KilobyteSeconds(check, de) + " s";
  switch (verdict) {
    case PortVerdict::CanProgram:
      return "Über diesen Port lässt sich die Platine programmieren.";
    case PortVerdict::SlowPort:
      return "Über diesen Port lässt sich die Platine programmieren, langsamer: ein Hochladen "
             "wählt selbst das Profil für langsame Ports (" +
             kilobyte + ").";
    // The window sends every bit in the usual order: a port that only the other order suits
    // programs the board from here only with RES held, as one too slow for every order does.
    case PortVerdict::OnlyClockFirst:
    case PortVerdict::WithResHeld:
      // The cause is a finished sentence with its own full stop, and the bit-bang hint begins with
      // a space, so the two are joined without anything between them.
      return "Über diesen Port lässt sich die Platine nur mit RES auf GND (Brücke wie für den "
             "Bootloader) oder einem C1 von mindestens " +
             C1Text(check.c1MicroFarad, de) + " programmieren, " + kilobyte + ". " +
             PortFaultWords(check.fast, true, de) + bitbang;
    case PortVerdict::Cannot:
      break;
  }
  const std::string cannot = "Über diesen Port lässt sich die Platine nicht programmieren";
  // Timing is given as the cause only if no line call was refused and the driver reports CTS
  // properly. A port that is both slow and refuses a call gets the refusal as its reason, without
  // the bit-bang hint.
  if (check.upload.fault != PortFault::None && check.lineCallError.empty() &&
      given.ctsAlwaysOnDriver.empty()) {
    return cannot + ". " + PortFaultWords(check.upload, true, de) + bitbang;
  }
  std::string why;
  // A refused call comes before the driver, so it is the one named when both apply.
  if (!check.lineCallError.empty()) {
    why = "das Gerät verweigert eine Steuerleitung (" + given.lineCallReason +
          "), und der Takt des Chips ist der Break";
  } else if (!given.ctsAlwaysOnDriver.empty()) {
    why = "der Treiber " + given.ctsAlwaysOnDriver +
          " meldet CTS immer an, die Antworten des Chips kommen nie an";
  }
  return cannot + ": " + why + ".";
}

}  // namespace

// Only TooSlowWords uses `predicted`, to choose between what did happen and what would; the other
// texts read the same for a run and for the check.
std::string PortFaultWords(const PortReport& port, bool predicted, TextLanguage language) {
  const bool en = language == TextLanguage::English;
  switch (port.fault) {
    case PortFault::None:
      // German leaves the switch here and ends in TooSlowWords, just as TooSlow does, so it still
      // gets the figures when the report has no fault.
      if (en) return {};
      break;
    // The braces give the string a scope of its own; without them the later case labels would jump
    // past its initialisation, which C++ does not allow.
    case PortFault::FakedBreak: {
      const std::string overrun = Ms(port.times.breakOverrunMs, language);
      if (en) {
        return "the port fakes the break: a break lasted " + overrun +
               " longer than asked (Linux's ch341 driver does so for CH34x parts whose break it "
               "cannot set: the line at space about 196 ms, the call back after about 239 ms), "
               "so the chip's clock cannot be driven through it";
      }
      return "Der Port täuscht den Break nur vor: ein Break dauerte " + overrun +
             " länger als verlangt (Linux' Treiber ch341 bei CH34x-Chips), so lässt sich der "
             "Takt des Chips nicht erzeugen.";
    }
    case PortFault::SampleStretch:
      return StretchWords(port, language);
    case PortFault::TooSlow:
      break;
  }
  return TooSlowWords(port, predicted, language);
}

// The verdict is taken as given and not worked out again, so it must come from VerdictOf on this
// same check; otherwise the words and the figures contradict each other.
std::string PortVerdictWords(const PortCheck& check, PortVerdict verdict, const VerdictGiven& given,
                             TextLanguage language) {
  return language == TextLanguage::German ? GermanVerdict(check, verdict, given)
                                          : EnglishVerdict(check, verdict, given);
}

}  // namespace quobin
