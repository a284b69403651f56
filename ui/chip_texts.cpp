/*
 * Puts results of chip runs, file checks and port checks into German sentences for the window.
 * Most meanings come from the shared word functions, called with TextLanguage::German; the code
 * here adds the sentences around them and converts between std::string and QString. Those strings
 * are treated as UTF-8, so text in another encoding has to be converted before it is passed on.
 * The functions change no shared state and can be called in any order.
 */
#include "ui/chip_texts.h"

#include "chip/format.h"
#include "isp/chip_text.h"
#include "isp/failure_words.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "isp/words.h"
#include "serial/ftdi_open_words.h"
#include "ui/flash_run.h"
#include "ui/german_texts.h"

namespace quobin {

namespace {

// The shared words contain umlauts in UTF-8, so they are decoded as such and not in the system's
// 8-bit encoding.
QString German(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

}  // namespace

QString Hex4Text(int value) {
  return QString::fromStdString(HexWordText(value));
}

QString Hex2Text(int value) {
  return QString::fromStdString(HexByteText(value));
}

QString SignatureHexText(const ChipSignature& s) {
  return QString::fromStdString(HexBytesText(s));
}

// Names the address and both bytes; an address past the end of the flash gets a second sentence,
// because the chip byte compared there belongs to a lower address.
QString VerifyDifferenceText(const VerifyStep::Difference& d) {
  QString text = QStringLiteral("Erster Unterschied bei %1: Chip %2, Datei %3.")
                     .arg(Hex4Text(d.address), Hex2Text(d.chip), Hex2Text(d.file));
  if (static_cast<std::size_t>(d.address) >= kFlashBytes) {
    // The address wraps at the flash size: with 1024 bytes, 0x0410 (1040) leaves a remainder of 16
    // and so landed on 0x0010. The first arg fills %1 with the size, the second fills %2 and %3.
    text += QStringLiteral(
                " Der Chip hat %1 Bytes: das Byte der Datei bei %2 landete auf seinem Byte %3, "
                "das ein anderes Byte der Datei hält.")
                .arg(kFlashBytes)
                .arg(Hex4Text(d.address), Hex4Text(d.address % static_cast<int>(kFlashBytes)));
  }
  return text;
}

QString ChipInfoText(const ChipSignature& signature, const ChipInfo& info) {
  const TextLanguage de = TextLanguage::German;
  // The first arg call fills %1 to %8 in one pass; the second fills the placeholders left, %9 and
  // %10, with the calibration bytes. It also scans the text already inserted, so the decoded
  // meanings must not contain a percent sign followed by a digit.
  return QStringLiteral(
             "Signatur %1: %2\n"
             "Low-Fuse %3: %4\n"
             "High-Fuse %5: %6\n"
             "Lock-Bits %7: %8\n"
             "Kalibrierung %9 (9,6 MHz), %10 (4,8 MHz): die Werte des Herstellers für den "
             "internen RC-Oszillator (OSCCAL)")
      .arg(SignatureHexText(signature), German(SignatureText(signature, de)),
           Hex2Text(info.lowFuse), German(LowFuseText(info.lowFuse, de)), Hex2Text(info.highFuse),
           German(HighFuseText(info.highFuse, de)), Hex2Text(info.lockBits),
           German(LockBitsText(info.lockBits, de)))
      .arg(Hex2Text(info.calibration[0]), Hex2Text(info.calibration[1]));
}

QString OtherPartText(const ChipSignature& signature) {
  return QStringLiteral(
             "Signatur %1: %2\n"
             "Das ist kein ATtiny13 (Signatur %3): Fuses, Lock-Bits und Kalibrierung werden "
             "nicht gelesen.")
      .arg(SignatureHexText(signature), German(SignatureText(signature, TextLanguage::German)),
           SignatureHexText(kAttiny13Signature));
}

QString HexDataFailureText(const HexDataFailure& f) {
  using Kind = HexDataFailure::Kind;
  const QString line = QStringLiteral("Zeile %1: ").arg(f.line);
  switch (f.kind) {
    case Kind::kNone:
      return {};
    case Kind::kSystem:
      // Without an errno there is no system reason to quote, so only the plain statement remains.
      return f.errorNumber == 0 ? QStringLiteral("ließ sich nicht öffnen")
                                : ReadErrorReason(f.errorNumber, f.text);
    case Kind::kNotRegularFile:
      return QStringLiteral("keine gewöhnliche Datei");
    case Kind::kNoStartCode:
      return line + QStringLiteral("beginnt nicht mit ':'");
    case Kind::kOddDigits:
      return line + QStringLiteral("ungerade Zahl von Ziffern");
    case Kind::kNotHexDigit:
      return line + QStringLiteral("ein Zeichen, das keine Hexadezimalziffer ist");
    case Kind::kLengthMismatch:
      return line + QStringLiteral("die Länge passt nicht zum Datensatz");
    case Kind::kBadChecksum:
      return line + QStringLiteral("die Prüfsumme stimmt nicht");
    case Kind::kBadAddressRecord:
      return line + QStringLiteral("ein Adressdatensatz mit anderer Länge als 2 Bytes");
    case Kind::kUnknownRecord:
      return line + QStringLiteral("unbekannter Datensatztyp %1").arg(f.recordType);
    case Kind::kNoEndRecord:
      return QStringLiteral("kein Ende-Datensatz");
  }
  // Reached only by a value outside the enumerators above; the switch has no default, so a
  // compiler can warn when a new kind is not handled.
  return {};
}

// The reader's failure is translated first and handed over in UTF-8. It is empty when reading
// succeeded and the file was refused for another reason.
QString EepromFileErrorText(const EepromFileLoad& load) {
  return QString::fromStdString(EepromFileWords(
      load, HexDataFailureText(load.readFailure).toStdString(), TextLanguage::German));
}

// The order matters: a read stopped by the lock bits is told first, even before r.ok() is asked.
// `report` may be null, and that test is then skipped.
QString ChipRunFailureText(const FlashResult& r, ChipRun run, const ReadReport* report) {
  if (report && report->readLocked)
    return German(LockedWords(report->lockBits, LockedAccess::ReadFlash, TextLanguage::German));
  // A good run through a slow port says how it went, and with RES held when the program starts.
  if (r.ok()) return SlowPortRunText(r.port);
  return QString::fromStdString(
      FlashFailureWords(r, run, report, GermanFrontEndWords(r), TextLanguage::German));
}

QString EepromFailureText(const EepromResult& r) {
  return German(EepromFailureWords(r, GermanFrontEndWords(r), TextLanguage::German));
}

// Compares whole names, so "ch340" does not catch "ch340-nobreak". The words are in the
// accusative, as PortCheckClick puts them into "die ... nachbildet"; an unknown model is quoted by
// its name.
QString ModelledAdapterText(const std::string& model) {
  // The adapter models' names (serial/adapter_model.cpp), each in the words of the window.
  static const struct {
    const char* name;
    const char* words;
  } kWords[] = {
      {"native", "einen UART 16550 auf einer PCI-Karte"},
      {"ft232h", "einen FTDI FT232H an High-Speed-USB"},
      {"ft232r", "einen FTDI FT232R an Full-Speed-USB"},
      {"cp2102", "einen Silicon Labs CP2102 an Full-Speed-USB"},
      {"pl2303", "einen Prolific PL2303, CTS aus seinen Statusmeldungen"},
      {"ch340", "einen WCH CH340, CTS aus seinen Statusmeldungen"},
      {"ch340-nobreak", "einen WCH CH34x, dessen Break der Treiber nur vortäuscht"},
      {"cdc-acm", "ein CDC-ACM-Gerät an Linux' Treiber cdc-acm"},
      {"usbser", "ein CDC-ACM-Gerät an Windows' Treiber usbser.sys"},
  };
  for (const auto& w : kWords) {
    if (model == w.name) return QString::fromUtf8(w.words);
  }
  return QStringLiteral("den Adapter „%1“").arg(QString::fromStdString(model));
}

QString FtdiFailureText(const std::string& name, const FtdiOpenFailure& f) {
  // The library words in the system's 8-bit encoding, the German in UTF-8.
  FtdiOpenFailure utf8 = f;
  // Converted in a copy, so the caller's failure stays as it was. Left in a Latin-1 encoding, an
  // umlaut would be invalid UTF-8 and get lost when the finished sentence is decoded below.
  utf8.library = QString::fromLocal8Bit(f.library.c_str()).toStdString();
  return QString::fromStdString(FtdiFailureWords(name, utf8, TextLanguage::German));
}

// The names must match the spelling in ModelledAdapterText. An empty model, as for a port that is
// not simulated, gives false.
bool IsFtdiModel(const std::string& model) {
  return model == "ft232r" || model == "ft232h";
}

QString PortCheckText(const PortCheck& check, PortVerdict verdict, const QString& adapter,
                      const std::string& ctsAlwaysOnDriver, bool ftdiChip) {
  VerdictGiven given;
  given.ctsAlwaysOnDriver = ctsAlwaysOnDriver;
  given.ftdiChip = ftdiChip;
  // The reason is worked out only when a line call failed; otherwise the field keeps its initial
  // value.
  if (!check.lineCallError.empty())
    given.lineCallReason = LineCallReason(check.lineCallErrno, check.lineCallError).toStdString();
  return QStringLiteral("Adapter: %1\n\n").arg(adapter) +
         German(PortVerdictWords(check, verdict, given, TextLanguage::German));
}

}  // namespace quobin
