/*
 * Turns the result of a run on the chip into one explanation, in English or German, by choosing on
 * the failure code and filling in values the result carries. FlashFailureWords is the widest way
 * in: it settles a stop in the read step and a vanished port first, then asks RunWords, then
 * EntryFailureWords. An empty string from one of these helpers means "not my failure" and sends
 * the caller on to the next, so a new case has to return text. EntryFailureWords can also be
 * called alone, for a session that only entered programming mode. Nothing is kept between calls.
 */
#include "isp/failure_words.h"

#include <cstdio>

#include "chip/attiny13.h"
#include "chip/format.h"
#include "isp/chip_text.h"
#include "isp/phase.h"
#include "isp/port_words.h"

namespace quobin {

namespace {

// TwoCyclesMs gives milliseconds, while the English clock message prints microseconds: at 1.2 MHz
// two cycles are about 0.001667 ms, shown as 1.667 us.
constexpr double kMicrosecondsPerMs = 1000.0;

// The echo of Programming Enable as the window prints it: lower-case hex digits.
std::string LowerHexByte(int value) {
  // The mask keeps the value to two digits, so "0x", the digits and the terminator take 5 of the 8
  // bytes; without it a negative int would print eight digits and be cut.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(value & 0xFF));
  return buf;
}

// The causes are tested from the most specific to the most general, in the same order in both
// languages: CTS that never moved, then an answer garbled by status reports, then no answer at
// all. Reordering one language would make the two tell different causes for one result.
std::string NoEchoWords(const SessionResult& r, TextLanguage language) {
  // A level that stands still through a byte shifts in as eight equal bits, 0x00 or 0xFF. Any
  // other value, such as 0xA6, had both levels in it, so something did drive CTS.
  const bool garbled = r.echo != 0 && r.echo != 0xFF;
  char period[32];
  std::snprintf(period, sizeof period, "%g ms", r.port.reportPeriodMs);
  if (language == TextLanguage::German) {
    if (r.port.ctsStill) {
      return std::string("Keine Antwort vom Chip: CTS blieb während Programming Enable ") +
             (r.port.ctsLevel ? "an" : "aus") +
             ", ein Adapter, der CTS nicht weitergibt, oder keine Platine am Port, keine "
             "Versorgung oder RES nicht auf Masse.";
    }
    // Both conditions are needed: a mixed echo on a port that does not read CTS from reports has
    // no stale readings to blame, and 0x00 or 0xFF shows no sign of an answer. Either falls
    // through to the general words below.
    if (r.port.ctsFromReports && garbled) {
      // A board that is there, read through readings older than the clock edges.
      return "Die Antwort des Chips kam verstümmelt an (" + LowerHexByte(r.echo) +
             " statt 0x53): der Adapter meldet CTS aus seinen Statusmeldungen (alle " + period +
             "), und Lesungen, die älter sind als die Taktflanke, verfälschen sie. Veraltetes "
             "CTS, keine fehlende Platine.";
    }
    // An "on" reading of CTS is shifted in as a 1, hence 0 for a line that stayed off and 0xFF for
    // one that stayed on.
    const std::string level = r.echo == 0      ? "CTS blieb aus"
                              : r.echo == 0xFF ? "CTS blieb an"
                                               : LowerHexByte(r.echo) + " statt 0x53";
    return "Keine Antwort vom Chip (" + level +
           "): keine Platine am Port, keine Versorgung oder RES nicht auf Masse.";
  }
  if (r.port.ctsStill) {
    return std::string(
               "no echo from the chip: CTS never changed through Programming Enable (it "
               "stayed ") +
           (r.port.ctsLevel ? "on" : "off") +
           "): an adapter that does not pass CTS, or no board on the port, no supply, or RES "
           "not held low";
  }
  // Built before the branches because the garbled message and the general one both quote it.
  const std::string instead = HexByteText(r.echo) + " came back instead of 0x53";
  if (r.port.ctsFromReports && garbled) {
    // A board that is there, read through readings older than the clock edges.
    return "the echo came back garbled (" + instead +
           "): the adapter gives CTS from its status reports (every " + period +
           " as measured), and readings older than the clock edge they follow garble the "
           "answer: stale CTS, not a missing board";
  }
  const std::string level = r.echo == 0      ? "CTS stayed off"
                            : r.echo == 0xFF ? "CTS stayed on"
                                             : instead;
  return "no echo from the chip (" + level +
         "): no board on the port, no supply, or RES not held low";
}

// `nothingErased` changes only the English text; the German sentence is the same either way.
std::string WrongSignatureWords(const SessionResult& r, bool nothingErased, TextLanguage language) {
  const std::string found = HexBytesText(r.signature);
  const std::string wanted = HexBytesText(kAttiny13Signature);
  if (language == TextLanguage::German) {
    return "Signatur " + found + " statt " + wanted +
           " (ATtiny13): ein anderer Chip im Sockel oder einer, der nicht antwortet.";
  }
  // An empty name means the signature is not one PartName knows; the parenthesis is then left out
  // instead of naming a blank part.
  const std::string part = PartName(r.signature);
  return "the chip's signature is " + found + ", not the ATtiny13's " + wanted +
         ": another part in the socket" + (part.empty() ? "" : " (the " + part + "'s signature)") +
         ", or one that does not answer" + (nothingErased ? "; nothing was erased" : "");
}

// A clock the phases cannot be fitted to: from quobin-flash's --fast and --phase-us, worded in
// German for a window that ever shows them (its profiles do not shorten the phases).
std::string ClockWords(const SessionResult& r, TextLanguage language) {
  // The one caller passes only ClockUnknown and PhaseTooShort, so "not unknown" stands for phases
  // that are too short. A third failure sent here would get those words too.
  const bool unknown = r.failure == FlashFailure::ClockUnknown;
  if (language == TextLanguage::German) {
    return (unknown ? "Die Low-Fuse " + LowerHexByte(r.lowFuse) +
                          " wählt einen externen Takt unbekannter Frequenz."
                    : "Die Phasen sind zu kurz für den Takt des Chips (Low-Fuse " +
                          LowerHexByte(r.lowFuse) + ").");
  }
  if (unknown) {
    return "the chip's low fuse " + HexByteText(r.lowFuse) +
           " selects an external clock, whose rate it does not tell, so --fast cannot know "
           "the shortest phase; nothing was erased or written";
  }
  // Reached only for PhaseTooShort, since the unknown clock has returned above: the rate is
  // divided by in TwoCyclesMs, so it must be a real one.
  const double clockHz = ClockHzOfLowFuse(static_cast<std::uint8_t>(r.lowFuse));
  char text[160];
  // The filled-in text is close to 150 characters and snprintf cuts silently at 159, so longer
  // wording needs a larger buffer. The closing clause is added to the string afterwards and does
  // not count. The temporary behind c_str() lives until the call has returned.
  std::snprintf(text, sizeof text,
                "the phases are too short for the chip's clock: its low fuse %s selects "
                "%.3f MHz, two cycles of which take %.3f us, and each phase must be longer",
                HexByteText(r.lowFuse).c_str(), clockHz / 1e6,
                TwoCyclesMs(clockHz) * kMicrosecondsPerMs);
  return std::string(text) + "; nothing was erased or written";
}

// The two languages join differently: the English adds a clause after a semicolon and ends without
// a full stop, while the German adds whole sentences, each starting with its own space.
std::string PortUnfitWords(const SessionResult& r, bool nothingErased, TextLanguage language) {
  std::string why = PortFaultWords(r.port, false, language);
  if (language == TextLanguage::English) return why + (nothingErased ? "; nothing was erased" : "");
  if (nothingErased) why += " Nichts wurde gelöscht.";
  // What the window offers such a port: the check names the way that works, if any.
  return why + " „Anschluss prüfen“ im Menü „Chip“ sagt, was dieser Port braucht.";
}

// A port gone: with the pages written, or (a run that writes nothing, in the window) what it
// had not done yet.
std::string VanishedWords(const FlashResult& r, ChipRun run, TextLanguage language) {
  const std::string written = std::to_string(r.pagesWritten);
  const std::string pages = std::to_string(r.pages);
  if (language == TextLanguage::English) {
    return "the port went away with " + written + " of " + pages + " pages written (the adapter " +
           "unplugged, or the board closed its connection)";
  }
  // In German only an upload reports its page count; the other runs write nothing, so they say
  // what had not been reached yet, with Info taking the last, most general wording.
  if (run == ChipRun::Upload)
    return "Der Port ist weg, " + written + " von " + pages +
           " Seiten geschrieben (Adapter abgezogen?).";
  return std::string("Der Port ist weg, bevor ") +
         (run == ChipRun::Verify      ? "eine Seite geprüft war"
          : run == ChipRun::ReadFlash ? "eine Seite gelesen war"
                                      : "etwas gelesen war") +
         " (Adapter abgezogen oder die Platine getrennt?).";
}

// A stop in the read step, as the window tells it (no words for entering again after it).
std::string GermanInStepWords(const FlashResult& r, const std::string& reading) {
  // Only these two failures are told by the reading; the empty string at the end sends
  // FlashFailureWords on to its general path.
  if (r.failure == FlashFailure::PortVanished)
    return "Der Port ist weg, " + reading + " (Adapter abgezogen oder die Platine getrennt?).";
  if (r.failure == FlashFailure::LostMidRun)
    return "Der Chip hat " + reading + " immer wieder den Programmiermodus verlassen.";
  return {};
}

// The failures of the run itself, at `where` (after a page, or in the read step).
std::string RunWords(const FlashResult& r, const std::string& where, int reentries,
                     TextLanguage language) {
  // `reentries` is the limit that applied where the run stopped, chosen by the caller, and only
  // the English text quotes it.
  const bool en = language == TextLanguage::English;
  const std::string signature = HexBytesText(r.signature);
  switch (r.failure) {
    case FlashFailure::LostAtEnd:
      if (en)
        return "the chip stopped answering before the end: the signature read " + signature +
               " instead of " + HexBytesText(kAttiny13Signature) +
               " (it left programming mode: a reset glitch, a supply lead, the adapter)";
      return "Der Chip antwortete am Ende nicht mehr (Signatur " + signature +
             "): er hat den Programmiermodus verlassen.";
    case FlashFailure::LostMidRun:
      if (en)
        return "the chip kept leaving programming mode " + where + ": " +
               std::to_string(reentries) +
               " re-entries did not hold (is the machine too busy, or the supply unsteady?)";
      return "Der Chip hat " + where + " immer wieder den Programmiermodus verlassen.";
    case FlashFailure::PageSpoiled: {
      const std::string page = std::to_string(r.failedAt.number);
      if (en)
        return "page " + page +
               " kept bits at 0 that the file needs at 1, also after a fresh erase";
      return "Seite " + page + " behielt Bits auf 0, auch nach erneutem Löschen.";
    }
    case FlashFailure::BusyTooLong: {
      if (!en)
        return "Der Chip war " + where + " nach " + FixedMillisText(r.busyMs, 1, language) +
               " noch beschäftigt.";
      // Any step other than the erase is worded as a page write, and the same test picks the data
      // sheet wait printed beside it, so the two always match.
      const bool erase = r.failedAt == RunStep::Erase();
      const std::string step =
          erase ? "the erase" : "page " + std::to_string(r.failedAt.number) + "'s write";
      char text[160];
      std::snprintf(text, sizeof text,
                    "the chip still said busy %.1f ms after %s (the data sheet's wait is "
                    "%.1f ms): a worn or faulty part",
                    r.busyMs, step.c_str(), erase ? kChipEraseMs : kPageWriteMs);
      return text;
    }
    default:
      return {};
  }
}

}  // namespace

// Every step that is not a page, the erase among them, counts as "before the first page"; the
// number is used for pages only.
std::string AfterStepWords(RunStep step, TextLanguage language) {
  const bool page = step.kind == RunStep::Kind::Page;
  const std::string number = std::to_string(step.number);
  if (language == TextLanguage::German)
    return page ? "nach Seite " + number : "vor der ersten Seite";
  return page ? "after page " + number : "before the first page";
}

std::string WhileReadingWords(ChipRun run, const ReadReport& report, TextLanguage language) {
  const bool german = language == TextLanguage::German;
  // A negative page marks the stage in which the fuse and lock bytes are read, before any page has
  // a number.
  if (report.page < 0)
    return german ? "beim Lesen der Fuses und Lock-Bits"
                  : "while the fuse and lock bytes were read";
  const std::string page = std::to_string(report.page);
  if (german)
    return (run == ChipRun::ReadFlash ? "beim Lesen von Seite " : "beim Prüfen von Seite ") + page;
  // The languages split the runs differently: English sets Upload apart ("was read back"), German
  // sets ReadFlash apart and says "prüfen" for Upload and Verify alike.
  return "while page " + page + (run == ChipRun::Upload ? " was read back" : " was read");
}

std::string ReentryFailedWords(const std::string& where, const std::string& why,
                               TextLanguage language) {
  if (language == TextLanguage::German)
    return "Der Chip hat " + where +
           " den Programmiermodus verlassen, der Wiedereinstieg "
           "scheiterte: " +
           why;
  return "the chip left programming mode " + where + ", and entering it again failed: " + why;
}

// The strings in `given` are used only in the case they belong to, so a front end may leave the
// others empty. Failures of the run itself get an empty string.
std::string EntryFailureWords(const SessionResult& r, bool nothingErased,
                              const FrontEndWords& given, TextLanguage language) {
  switch (r.failure) {
    case FlashFailure::PortNotOpen:
      return given.portNotOpen;
    case FlashFailure::LineCallsRefused:
      if (language == TextLanguage::German)
        return "Der Port nimmt keine Steuerleitungen an (" + given.lineCallReason +
               "): ohne DTR, RTS, Break und CTS lässt sich kein Chip programmieren (ein "
               "USB-CDC-Gerät ohne Break-Unterstützung verweigert den Break).";
      return "the port's device refused the modem-line calls (" + given.lineCallReason +
             "): it has no DTR, RTS, break and CTS to program a chip with, as a pseudo-terminal "
             "has none and a USB CDC device that announces no break refuses the break";
    case FlashFailure::NoEcho:
      return NoEchoWords(r, language);
    case FlashFailure::WrongSignature:
      return WrongSignatureWords(r, nothingErased, language);
    case FlashFailure::ClockUnknown:
    case FlashFailure::PhaseTooShort:
      return ClockWords(r, language);
    case FlashFailure::PortUnfit:
      return PortUnfitWords(r, nothingErased, language);
    default:
      return {};
  }
}

std::string FlashFailureWords(const FlashResult& r, ChipRun run, const ReadReport* step,
                              const FrontEndWords& given, TextLanguage language) {
  // AlreadyRunning gives no words either, so a caller has to tell it from success by `failure`,
  // not by the empty text.
  if (r.failure == FlashFailure::None || r.failure == FlashFailure::AlreadyRunning) return {};
  const bool en = language == TextLanguage::English;
  // `step` may be null, for a run without a read step; one that has not begun counts as none, and
  // the stop is then told by `failedAt`.
  const bool inStep = step && step->began;
  // The window tells a stop in the read step by its reading only when the port went or the
  // chip kept leaving; everywhere else, and in quobin-flash always, by the step it was at.
  if (!en && inStep) {
    std::string why = GermanInStepWords(r, WhileReadingWords(run, *step, language));
    if (!why.empty()) return why;
  }
  const std::string where =
      en && inStep ? WhileReadingWords(run, *step, language) : AfterStepWords(r.failedAt, language);
  std::string why;
  if (r.failure == FlashFailure::PortVanished) {
    // German reaches this only outside the read step, as GermanInStepWords has already answered
    // for a port lost inside it. Both returns here skip the re-entry wording below: a port that is
    // gone is told as that, even during a recovery.
    if (!en || !inStep) return VanishedWords(r, run, language);
    return "the port went away " + where +
           " (the adapter unplugged, or the board closed its connection)";
  }
  // The limit has to match the place of the stop, because the English text states it as the number
  // of re-entries tried.
  why = RunWords(r, where, inStep ? kReadRecoveries : ReentryLimit(r.failedAt), language);
  if (why.empty()) {
    // quobin-flash says that nothing was erased where an upload stopped before its erase; the
    // window says it for every run that did not stop after a stop of its own.
    const bool nothingErased = !r.duringRecovery && (!en || run == ChipRun::Upload);
    // A stop during recovery never claims that nothing was erased, since the erase may already
    // have run by then.
    why = EntryFailureWords(r, nothingErased, given, language);
  }
  // The cause found above becomes the tail of a longer sentence, for example "the chip left
  // programming mode after page 3, and entering it again failed: no echo from the chip (CTS stayed
  // off): …".
  if (r.duringRecovery) why = ReentryFailedWords(where, why, language);
  return why;
}

}  // namespace quobin
