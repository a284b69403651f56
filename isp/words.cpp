/*
 * Turns the outcome of an EEPROM file load, an EEPROM session or a lock-bit check into a reason in
 * English or German. EepromFailureWords is the widest path: it asks EepromEndWords first, words a
 * busy chip and a mismatch itself, hands the rest to EntryFailureWords, and last puts a failed
 * re-entry's words around the reason. An empty string is a signal here, meaning nothing to report
 * or, between the helpers, not one of their cases. Reasons worded here end without a full stop in
 * English and with one in German, so joined pieces must keep to that.
 */
#include "isp/words.h"

#include <cstdio>

#include "chip/attiny13.h"
#include "chip/format.h"

namespace quobin {

namespace {

// The highest address of a file's EEPROM data: six digits in the AVR region (0x810000 on),
// four at the EEPROM's own addresses.
constexpr int kAvrRegionDigits = 6;
constexpr int kEepromDigits = 4;

// Picks the words of the language; each kind below gives its English and its German side by
// side.
std::string Say(TextLanguage language, const std::string& english, const std::string& german) {
  // Both sides are built before the choice, at every call, so an argument must be valid and free
  // of side effects even in the language not asked for.
  return language == TextLanguage::German ? german : english;
}

// "the chip's lock bits 0x02 are in mode 2 (LB1 programmed)", or mode 3.
std::string LockModeWords(int lockBits, TextLanguage language) {
  // A programmed lock bit reads 0: 0x02 left after the mask is worded as mode 2, 0x00 as mode 3.
  // Whatever is not zero gets the words of mode 2, so callers come here only with bits that do
  // lock something.
  const int bits = lockBits & kLockBitsMask;
  const bool both = bits == 0;
  return Say(language, "the chip's lock bits " + HexByteText(bits) + " are in mode ",
             "Die Lock-Bits " + HexByteText(bits) + " stehen in Modus ") +
         (both ? Say(language, "3 (LB1 and LB2 programmed)", "3 (LB1 und LB2 programmiert)")
               : Say(language, "2 (LB1 programmed)", "2 (LB1 programmiert)"));
}

// A session the chip's lock bits ruled out, or that lost its port: returned as they are, with
// no words for entering again around them.
std::string EepromEndWords(const EepromResult& r, TextLanguage language) {
  const std::string step = EepromStepWords(r.failedAt, language);
  switch (r.failure) {
    case FlashFailure::PortVanished:
      return Say(language,
                 "the port went away during the EEPROM session (the adapter unplugged, or the "
                 "board closed its connection)",
                 "Der Port ist weg, mitten in der EEPROM-Sitzung (Adapter abgezogen oder die "
                 "Platine getrennt?).");
    case FlashFailure::LostMidRun:
    case FlashFailure::LostAtEnd: {
      // The limit counts the re-entries, and the first loss comes before them: a limit of 3 gives
      // "4 times".
      const std::string times = std::to_string(ReentryLimit(r.failedAt) + 1);
      return Say(language, "the chip left programming mode at " + step + " " + times + " times",
                 "Der Chip hat " + step + " " + times + "-mal den Programmiermodus verlassen.");
    }
    case FlashFailure::EepromLocked:
      // The step alone tells a writing session from a reading one, so a writing session must
      // report an EEPROM byte as its failed step although it wrote none.
      return LockedWords(r.lockBits,
                         r.failedAt.kind == RunStep::Kind::EepromByte ? LockedAccess::WriteEeprom
                                                                      : LockedAccess::ReadEeprom,
                         language);
    // Empty tells EepromFailureWords to go on to its own cases, so each case above must return
    // some words.
    default:
      return {};
  }
}

// The EEPROM bytes as the window prints them in a mismatch: lower-case hex digits.
std::string LowerHexByte(int value) {
  char buf[8];
  // The mask keeps the value to two digits: -1 prints as 0xff, not as eight digits.
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(value & 0xFF));
  return buf;
}

}  // namespace

std::string EepromFileWords(const EepromFileLoad& load, const std::string& reason,
                            TextLanguage language) {
  switch (load.error) {
    case EepromFileError::None:
      return {};
    case EepromFileError::Unreadable:
      return Say(language, reason,
                 "Die Datei lässt sich nicht als Intel-HEX lesen (" + reason + ").");
    case EepromFileError::PastEeprom: {
      char address[16];
      // The width comes from the argument: 0x45 prints as 0x0045, and 0x810045 in the AVR region
      // with its six digits. It is a minimum, so a longer address is not cut.
      std::snprintf(address, sizeof address, "0x%0*X",
                    load.inAvrRegion ? kAvrRegionDigits : kEepromDigits,
                    static_cast<unsigned>(load.address));
      const std::string bytes = std::to_string(kEepromBytes);
      return Say(
          language,
          "data up to " + std::string(address) + ", past the chip's " + bytes + " bytes of EEPROM",
          "Daten bei " + std::string(address) + ", jenseits der " + bytes + " Bytes des EEPROMs.");
    }
    case EepromFileError::NoData:
      return Say(language, "no EEPROM data in it", "Die Datei enthält keine Daten für das EEPROM.");
  }
  // The switch has no default, so a compiler can warn of an error kind left out; this return
  // serves a value outside the enumerators.
  return {};
}

std::string EepromStepWords(RunStep step, TextLanguage language) {
  // The start is compared as a whole step before the kind is looked at; whatever is neither the
  // start nor a byte counts as the reading. The German brings its own preposition, the English
  // none.
  if (step == RunStep::AtStart())
    return Say(language, "the reading of the lock bits", "beim Lesen der Lock-Bits");
  if (step.kind == RunStep::Kind::EepromByte)
    return Say(language, "EEPROM byte ", "bei EEPROM-Byte ") + HexByteText(step.number);
  return Say(language, "the reading", "beim Lesen");
}

std::string LockedWords(int lockBits, LockedAccess access, TextLanguage language) {
  // The English goes on within the sentence after a semicolon, the German starts a new one, so
  // only the German text before it ends with a full stop.
  const std::string erase =
      Say(language, "; only Chip Erase clears them, as the erase of an upload does",
          " Nur ein Chip Erase löscht sie, wie es das Hochladen tut.");
  if (access == LockedAccess::WriteEeprom) {
    return LockModeWords(lockBits, language) +
           Say(language, ", which disables programming the EEPROM: nothing was written",
               ", der das Programmieren des EEPROM sperrt: Nichts wurde geschrieben.") +
           erase;
  }
  // Writing has returned above, so what is not flash here is the reading of the EEPROM.
  const bool flash = access == LockedAccess::ReadFlash;
  return LockModeWords(lockBits, language) +
         Say(language,
             ", which disables reading and verification: the data sheet gives no value for such "
             "a read, so nothing was " +
                 std::string(flash ? "compared or saved" : "read or saved"),
             ", der Lesen und Prüfen sperrt: Das Datenblatt nennt keinen Wert für ein solches "
             "Lesen, also wurde nichts " +
                 std::string(flash ? "verglichen oder gespeichert" : "gelesen oder gespeichert") +
                 ".") +
         erase;
}

std::string EepromFailureWords(const EepromResult& r, const FrontEndWords& given,
                               TextLanguage language) {
  const bool en = language == TextLanguage::English;
  // Only the German stops here; in English these two kinds go on to EntryFailureWords.
  if (!en && (r.failure == FlashFailure::None || r.failure == FlashFailure::AlreadyRunning))
    return {};
  std::string why = EepromEndWords(r, language);
  if (!why.empty()) return why;
  const std::string step = EepromStepWords(r.failedAt, language);
  if (r.failure == FlashFailure::BusyTooLong) {
    if (!en)
      return "Der Chip war " + step + " nach " + FixedMillisText(r.busyMs, 1, language) +
             " noch beschäftigt.";
    char text[160];
    // snprintf cuts the text to the buffer, so a longer step name would shorten the sentence, not
    // overrun it.
    std::snprintf(text, sizeof text,
                  "the chip still said busy %.1f ms after %s was written (the data sheet's "
                  "wait is %.1f ms): a worn or faulty part",
                  r.busyMs, step.c_str(), kEepromWriteMs);
    why = text;
  } else if (r.failure == FlashFailure::EepromMismatch) {
    why = en ? "EEPROM byte " + HexByteText(r.failedAt.number) + " reads back " +
                   HexByteText(r.read) + ", " + HexByteText(r.written) + " was written"
             : "EEPROM-Byte " + LowerHexByte(r.failedAt.number) + " liest " + LowerHexByte(r.read) +
                   " statt " + LowerHexByte(r.written) + ".";
  } else {
    // quobin-flash says that nothing was erased wherever an EEPROM session stopped before
    // programming mode; the window, where it was not entering it again.
    why = EntryFailureWords(r, en || !r.duringRecovery, given, language);
  }
  // The reason found so far becomes the inner part of the re-entry's words. "at " is added in
  // English only, giving "at EEPROM byte 0x05", since the German step already starts with "bei" or
  // "beim".
  if (r.duringRecovery) why = ReentryFailedWords(Say(language, "at ", "") + step, why, language);
  return why;
}

}  // namespace quobin
