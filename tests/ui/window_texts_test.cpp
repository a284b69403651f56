// Every cause the window can show, for each failure kind, each adapter model and each way the
// FTDI cable can fail, is German: no English word of this program's texts, no command-line
// option, no decimal point. The check is shown to catch the English texts the core keeps for
// quobin-flash and the mixed texts the window used to show.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "isp/chip_text.h"
#include "link/adapter_model.h"
#include "serial/ftdi_open.h"
#include "serial/platform.h"
#include "ui/chip_texts.h"
#include "ui/flash_run.h"
#include "ui/german_texts.h"

namespace quobin::testing {
namespace {

// Words of this program's English texts that German does not use (none of them is a German
// word too: "an", "in", "was", "also", "Chip", "Port", "Socket", "Break", "Status" are left out).
const std::set<QString> kEnglishWords = [] {
  // Entries must be lower case, because NotGerman lowers each word before it looks it up: an entry
  // written "Board" would match nothing. A word that is missing here passes unnoticed, so a new
  // English text may need its words added.
  std::set<QString> words;
  for (const char* w :
       {"the",           "is",          "not",         "no",        "of",        "to",
        "with",          "without",     "which",       "leads",     "device",    "devices",
        "board",         "simulated",   "link",        "cannot",    "could",     "needs",
        "driver",        "supported",   "support",     "found",     "open",      "opened",
        "pages",         "page",        "written",     "and",       "or",        "for",
        "from",          "has",         "had",         "been",      "this",      "that",
        "there",         "where",       "when",        "after",     "before",    "read",
        "reading",       "verify",      "programming", "clock",     "first",     "upload",
        "library",       "number",      "serial",      "unplugged", "gone",      "it",
        "its",           "are",         "be",          "by",        "on",        "at",
        "high",          "reports",     "faked",       "fakes",     "ends",      "neither",
        "nor",           "nothing",     "answer",      "answering", "call",      "calls",
        "line",          "lines",       "held",        "too",       "slow",      "enter",
        "mode",          "erase",       "erased",      "part",      "signature", "internal",
        "external",      "divided",     "enabled",     "disabled",  "reserved",  "only",
        "will",          "would",       "you",         "your",      "give",      "try",
        "again",         "check",       "file",        "bang",      "build",     "needs",
        "address",       "unavailable", "measuring",   "rate",      "came",      "back",
        "slower",        "went",        "machine",     "pulled",    "refused",   "refuses",
        "announces",     "none",        "cable",       "full",      "speed",     "operation",
        "inappropriate", "ioctl"}) {
    words.insert(QString::fromLatin1(w));
  }
  return words;
}();

// What in `text` is not German: English words of ours, command-line options, decimal points.
// What stands in „…“ is a name given by the system, a device or the USB library, in its words.
QStringList NotGerman(const QString& text) {
  // Works on a copy, since the removals below change the string while ExpectGerman still prints
  // the full original.
  QString ours = text;
  // Must run before the searches: a system message such as „Operation not supported“ is allowed
  // inside German quotes, while the same words in round brackets are reported. An opening quote
  // without its closing one is not removed, so the words after it are still checked.
  ours.remove(QRegularExpression(QStringLiteral("„[^“]*“")));
  // The data sheet's names of two instructions and a fuse byte, and the USB speeds, as German
  // writes them.
  for (const char* name :
       {"Chip Erase", "Programming Enable", "Full-Speed", "High-Speed", "High-Fuse"})
    ours.remove(QString::fromUtf8(name));
  QStringList found;
  // The dash must stand at the start or after a space or "(", and a small letter must follow. So
  // "--clock-first" is found, while "FTDI-Bitbang" and "1-Bit" pass, as does a dash with a space
  // after it. The match includes the character in front; trimmed() takes off a space but leaves a
  // "(".
  static const QRegularExpression option(QStringLiteral("(^|[\\s(])--?[a-z][a-z-]*"));
  for (auto m = option.globalMatch(ours); m.hasNext();) found << m.next().captured().trimmed();
  // A dot with a digit on each side: "1.8 ms" yields "1.8", while "9,6 MHz" passes. A dot that
  // groups thousands, as in "1.000", is reported too, and a full stop at the end of a sentence is
  // not.
  static const QRegularExpression point(QStringLiteral("\\d\\.\\d"));
  for (auto m = point.globalMatch(ours); m.hasNext();) found << m.next().captured();
  // Splits at everything that is not a Unicode letter, so umlauts stay inside their words and
  // "geöffnet" is looked up whole. Hyphens split as well: "--clock-first", already reported as an
  // option, adds "clock" and "first".
  static const QRegularExpression nonLetters(QStringLiteral("[^\\p{L}]+"));
  for (const QString& word : ours.split(nonLetters, Qt::SkipEmptyParts)) {
    if (kEnglishWords.count(word.toLower())) found << word;
  }
  return found;
}

// Checks for an empty text separately, because NotGerman finds nothing in one and would let a
// missing message pass. Both checks are EXPECTs, so one bad text does not stop the loops that call
// this; `what` tells which case failed.
void ExpectGerman(const QString& text, const std::string& what) {
  EXPECT_FALSE(text.isEmpty()) << what;
  const QStringList english = NotGerman(text);
  EXPECT_TRUE(english.isEmpty()) << what << ": " << text.toStdString() << "\n  not German: "
                                 << english.join(QStringLiteral(", ")).toStdString();
}

// The check itself: it finds what the window used to show, and the English texts the core
// keeps for quobin-flash (so a German text that passes is German, not unseen).
TEST(WindowTexts, TheCheckCatchesEnglishOptionsAndDecimalPoints) {
  // The samples exercise the different searches: "1.8 ms" is caught by the decimal point alone,
  // "(Operation not supported)" by its words because it stands in brackets, and "--clock-first" as
  // an option even though the quoted button name beside it is removed.
  const char* old[] = {
      "Adapter: die simulierte Platine, die den Adapter ft232r, an FTDI FT232R, full-speed USB "
      "nachbildet",
      "den Adapter cdc-acm, a CDC-ACM device on Linux's cdc-acm nachbildet",
      "das Gerät verweigert eine Steuerleitung (Operation not supported)",
      "Informationen nicht gelesen: FTDI-Bitbang: COM3 leads to COM3, which is not a USB "
      "adapter: bit-bang needs an FTDI chip (FT232R, FT232H)",
      "Auch mit „Schnell hochladen“ oder --clock-first.",
      "Aus dem Fenster geht es nicht; quobin-flash --clock-first kann die Platine über ihn "
      "programmieren.",
      "ein 1-Bit hielt DTR 1.8 ms lang aus",
      "COM3 ist nicht geöffnet: simulated board ./COM3: Datei nicht gefunden.",
  };
  for (const char* text : old) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(NotGerman(QString::fromUtf8(text)).isEmpty());
  }
  // The adapter models' own descriptions are English and must be caught as well. The std::string
  // made from standsFor supplies the terminated buffer that fromUtf8 reads, and it lives until the
  // end of the whole expression.
  for (const adapter::Model& m : adapter::Models()) {
    SCOPED_TRACE(std::string(m.name));
    EXPECT_FALSE(NotGerman(QString::fromUtf8(std::string(m.standsFor).c_str())).isEmpty());
  }
  const ChipSignature unknown = {0x1E, 0x97, 0x01}, none = {0xFF, 0xFF, 0xFF};
  for (const std::string& english : {SignatureText(unknown), SignatureText(none), LowFuseText(0x6A),
                                     HighFuseText(0xFF), LockBitsText(0xFC), LockBitsText(0x3F)}) {
    SCOPED_TRACE(english);
    EXPECT_FALSE(NotGerman(QString::fromStdString(english)).isEmpty());
  }
  // German words that look English stay German.
  EXPECT_TRUE(NotGerman(QStringLiteral("CTS blieb an, was also der Chip am Port tut: 9,6 MHz "
                                       "„Operation not supported“"))
                  .isEmpty());
}

// Every kind of failure, with the variants its words depend on.
std::vector<FlashResult> EveryFlashResult() {
  std::vector<FlashResult> results;
  // Counts through the enumerators by value, so a failure kind added between PortNotOpen and
  // PortUnfit is covered without a change here. One added after PortUnfit is not, unless the bound
  // moves with it.
  for (int kind = static_cast<int>(FlashFailure::PortNotOpen);
       kind <= static_cast<int>(FlashFailure::PortUnfit); ++kind) {
    // The EEPROM session's own kinds: EveryEepromFailureIsGerman.
    if (kind == static_cast<int>(FlashFailure::EepromMismatch) ||
        kind == static_cast<int>(FlashFailure::EepromLocked))
      continue;
    // Four results for each kind: with and without recovery, each failing once at the start and
    // once at page 3. The other fields get plausible values whether or not the kind's text uses
    // them.
    for (bool recovery : {false, true}) {
      for (RunStep at : {RunStep::AtStart(), RunStep{RunStep::Kind::Page, 3}}) {
        FlashResult r;
        r.failure = static_cast<FlashFailure>(kind);
        r.duringRecovery = recovery;
        r.failedAt = at;
        r.pages = 16;
        r.pagesWritten = 3;
        r.busyMs = 12.5;
        r.lowFuse = 0x68;
        r.signature = {0x1E, 0x91, 0x08};
        results.push_back(r);
      }
    }
  }
  FlashResult noEcho;
  noEcho.failure = FlashFailure::NoEcho;
  for (int echo : {0, 0xFF, 0x12}) {
    noEcho.echo = echo;
    results.push_back(noEcho);
  }
  // The echo stays at 0x12 from the last pass of the loop above; just the level at which CTS stood
  // still varies here.
  noEcho.port.ctsStill = true;
  for (bool level : {false, true}) {
    noEcho.port.ctsLevel = level;
    results.push_back(noEcho);
  }
  // Each refusal of a line call: the adapter models' and a pseudo-terminal's.
  FlashResult refused;
  refused.failure = FlashFailure::LineCallsRefused;
  // The English message stays the same for each errno, so a text that repeats it outside German
  // quotes fails the check.
  for (int error : {EOPNOTSUPP, ENOTTY, EINVAL, EIO}) {
    refused.lineCallErrno = error;
    refused.lineCallError = "Operation not supported";
    results.push_back(refused);
  }
  // No port: each reason the open gives, and none chosen.
  FlashResult noPort;
  noPort.failure = FlashFailure::PortNotOpen;
  for (int error : {0, ENOENT, ECONNREFUSED, ENODEV, ENXIO, EBUSY, EACCES, EIO}) {
    noPort.portOpenFailure = {"COM3", error};
    results.push_back(noPort);
  }
  // Clears the name and the error left by the loop, which gives the case of no port chosen.
  noPort.portOpenFailure = {};
  results.push_back(noPort);
  // The port's faults, as measured.
  FlashResult unfit;
  unfit.failure = FlashFailure::PortUnfit;
  unfit.port.fault = PortFault::FakedBreak;
  unfit.port.times = {0.4, 0.2, 0.9, 0.8, 195.7};
  results.push_back(unfit);
  // `unfit` is reused from case to case, so each push carries over what was not reassigned. The
  // two TooSlow results differ in their first two times, 1.8 and 0.6 against 0.8 and 0.3, and the
  // SampleStretch result further down keeps the second set.
  unfit.port.fault = PortFault::TooSlow;
  unfit.port.times = {1.8, 0.6, 1.2, 1.0, 0.1};
  results.push_back(unfit);
  unfit.port.times = {0.8, 0.3, 1.2, 1.0, 0.1};
  results.push_back(unfit);
  unfit.port.fault = PortFault::SampleStretch;
  unfit.port.stretchMs = 1.0;
  unfit.port.stretchChip = "FT232R";
  unfit.port.stretchDtrOffMs = 1.45;
  results.push_back(unfit);
  return results;
}

TEST(WindowTexts, EveryRunFailureIsGerman) {
  const ChipRun runs[] = {ChipRun::Upload, ChipRun::Verify, ChipRun::ReadFlash, ChipRun::Info};
  ReadReport notBegun, atPage, atFuses, locked;
  // Holds the addresses of reports that are filled in just below, so the loops see the finished
  // values. nullptr stands for a run without a report, and notBegun keeps its defaults.
  const ReadReport* const reports[] = {nullptr, &notBegun, &atPage, &atFuses, &locked};
  atPage.began = true;
  atPage.page = 5;
  atFuses.began = true;
  locked.readLocked = true;
  locked.lockBits = 0xFC;
  // Each result gives 21 texts: one from FlashFailureText and 4 runs times 5 reports from
  // ChipRunFailureText. The pairs are not filtered, so a text must also be German for a run and a
  // report that do not belong together.
  for (const FlashResult& r : EveryFlashResult()) {
    const std::string what = "failure " + std::to_string(static_cast<int>(r.failure));
    ExpectGerman(FlashFailureText(r), what);
    for (ChipRun run : runs) {
      for (const ReadReport* report : reports) {
        ExpectGerman(ChipRunFailureText(r, run, report),
                     what + ", run " + std::to_string(static_cast<int>(run)));
      }
    }
  }
}

TEST(WindowTexts, EveryEepromFailureIsGerman) {
  // Pairs each flash result with each failure kind, which also brings in EepromMismatch and
  // EepromLocked, the two that EveryFlashResult leaves out.
  for (const FlashResult& flash : EveryFlashResult()) {
    for (int kind = static_cast<int>(FlashFailure::PortNotOpen);
         kind <= static_cast<int>(FlashFailure::PortUnfit); ++kind) {
      EepromResult r;
      // Assigning through the base reference copies just the session's part of the flash result;
      // the EEPROM's own fields keep their defaults until they are set below.
      static_cast<SessionResult&>(r) = flash;
      // These four kinds come with details made for them, such as the echo, the errno or the
      // measured times, so their kind is not overwritten. The inner loop then merely repeats the
      // same texts for them.
      if (flash.failure == FlashFailure::PortUnfit || flash.failure == FlashFailure::NoEcho ||
          flash.failure == FlashFailure::PortNotOpen ||
          flash.failure == FlashFailure::LineCallsRefused) {
        // Keeps the variant's own kind.
      } else if (kind == static_cast<int>(FlashFailure::PageSpoiled)) {
        continue;  // a flash page's fault, which an EEPROM session does not give
      } else {
        r.failure = static_cast<FlashFailure>(kind);
      }
      for (RunStep at : {RunStep::AtStart(), RunStep{RunStep::Kind::EepromByte, 0x12},
                         RunStep{RunStep::Kind::EepromRead, 0}}) {
        // One EepromResult serves the three positions in turn. The lock bits and the written and
        // read bytes are set for each kind, so a text that mentions them has values to show.
        r.failedAt = at;
        r.lockBits = 0xFC;
        r.written = 0x55;
        r.read = 0xAA;
        ExpectGerman(EepromFailureText(r),
                     "EEPROM failure " + std::to_string(static_cast<int>(r.failure)));
      }
    }
  }
}

TEST(WindowTexts, ThePortCheckIsGermanForEveryAdapterAndVerdict) {
  QStringList adapters;
  for (const adapter::Model& m : adapter::Models())
    adapters << QStringLiteral("die simulierte Platine, die %1 nachbildet")
                    .arg(ModelledAdapterText(std::string(m.name)));
  using Kind = platform::DeviceReach::Kind;
  // The adapter names come from the functions that word them for the window, so those words are
  // checked as part of the whole port text.
  for (Kind kind :
       {Kind::kNoPortName, Kind::kMachinePort, Kind::kBoardSocket, Kind::kLink, Kind::kNotAPort}) {
    adapters << DeviceReachText({kind, "/dev/ttyUSB0", "./COM3"});
  }
  adapters << QStringLiteral("ttyUSB0, Treiber ftdi_sio, USB 0403:6001");
  PortCheck slow;
  // Sets the same fault for all three ways of programming; the times that follow differ only in
  // their first value: 1.8, 0.6 and 1.1.
  slow.upload.fault = slow.fast.fault = slow.clockFirst.fault = PortFault::TooSlow;
  slow.upload.times = {1.8, 0.6, 1.2, 1.0, 0.1};
  slow.fast.times = {0.6, 0.6, 1.2, 1.0, 0.1};
  slow.clockFirst.times = {1.1, 0.6, 1.2, 1.0, 0.1};
  // Copies `slow` with its times and replaces just the faults, so the same measurements are worded
  // under another fault.
  PortCheck faked = slow;
  faked.upload.fault = faked.fast.fault = faked.clockFirst.fault = PortFault::FakedBreak;
  PortCheck refusing;
  refusing.lineCallError = "Operation not supported";
  refusing.lineCallErrno = EOPNOTSUPP;
  // Sixteen texts for each adapter: five verdicts on the slow port, then the faked break, the
  // refused line calls and an empty check with a driver name, each with and without `ftdi`.
  for (const QString& adapter : adapters) {
    for (bool ftdi : {false, true}) {
      for (PortVerdict verdict :
           {PortVerdict::CanProgram, PortVerdict::SlowPort, PortVerdict::WithResHeld,
            PortVerdict::OnlyClockFirst, PortVerdict::Cannot}) {
        ExpectGerman(PortCheckText(slow, verdict, adapter, "", ftdi), adapter.toStdString());
      }
      ExpectGerman(PortCheckText(faked, PortVerdict::Cannot, adapter, "", ftdi), "faked break");
      ExpectGerman(PortCheckText(refusing, PortVerdict::Cannot, adapter, "", ftdi), "refusing");
      ExpectGerman(PortCheckText(PortCheck{}, PortVerdict::Cannot, adapter, "cdc_acm", ftdi),
                   "cdc_acm");
    }
  }
}

TEST(WindowTexts, EveryFtdiFailureIsGerman) {
  using Kind = FtdiOpenFailure::Kind;
  for (int kind = static_cast<int>(Kind::kNoSupport); kind <= static_cast<int>(Kind::kNoBitbang);
       ++kind) {
    // Without details the optional fields stay at their defaults, so the wording must also hold
    // when driver, product and serial numbers are unknown.
    for (bool detailed : {false, true}) {
      FtdiOpenFailure f;
      f.kind = static_cast<Kind>(kind);
      // Set in both variants: if FtdiFailureText passed this sentence on unquoted, "leads",
      // "which" and "not" would be reported. The product "USB Serial" and the library's message
      // below likewise pass only inside German quotes.
      f.text = "COM3 leads to ttyUSB0, which is not an FTDI chip";  // quobin-flash's words
      if (detailed) {
        f.tty = "ttyUSB0";
        f.driver = "ch341-uart";
        f.usbId = "1a86:7523";
        f.product = "USB Serial";
        f.serial = "A50285BI";
        f.serials = {"FT1", "FT2"};
        f.noPermission = true;
        f.library = "usb_open() failed: the device is not there";
      }
      ExpectGerman(FtdiFailureText("COM3", f), "FTDI kind " + std::to_string(kind));
    }
  }
}

TEST(WindowTexts, TheChipsBytesAndFilesAreSaidInGerman) {
  const ChipSignature signatures[] = {
      kAttiny13Signature, {0x1E, 0x91, 0x08}, {0x1E, 0x97, 0x01}, {0xFF, 0xFF, 0xFF}};
  for (const ChipSignature& s : signatures) {
    for (std::uint8_t fuse : {0x6A, 0x00, 0xFF, 0x7B}) {
      ChipInfo info;
      info.lowFuse = fuse;
      // The complement gives the high fuse other bits than the low one, for example 0x95 for 0x6A.
      // The cast is needed because ~ works on an int and would set the upper bits too.
      info.highFuse = static_cast<std::uint8_t>(~fuse);
      info.lockBits = fuse;
      ExpectGerman(ChipInfoText(s, info), "fuse " + std::to_string(fuse));
    }
    ExpectGerman(OtherPartText(s), "other part");
  }
  ExpectGerman(VerifyDifferenceText({0x40, 0xF7, 0xFF}), "difference");
  // 0x440 is 0x400 + 0x40, the same offset as in the line above but 1 KB further on, beyond the 1
  // KB of flash of an ATtiny13.
  ExpectGerman(VerifyDifferenceText({0x440, 0xF7, 0xFF}), "wrapped difference");
  EepromFileLoad load;
  load.error = EepromFileError::Unreadable;
  using Kind = HexDataFailure::Kind;
  for (int kind = static_cast<int>(Kind::kSystem); kind <= static_cast<int>(Kind::kNoEndRecord);
       ++kind) {
    for (int error : {0, ENOENT, EISDIR, EACCES, EIO}) {
      // Each reader failure is paired with each errno, including 0 for no system error. The
      // English sentence at the end would be caught by "line" and "not" if it reached the window
      // unquoted.
      load.readFailure = {static_cast<Kind>(kind), 3, error, 7, "line 3: checksum does not match"};
      ExpectGerman(EepromFileErrorText(load), "hex reader kind " + std::to_string(kind));
    }
  }
  for (EepromFileError e : {EepromFileError::PastEeprom, EepromFileError::NoData}) {
    load.error = e;
    // 0x40 is the first address past the 64 EEPROM bytes of an ATtiny13, which run from 0 to 0x3F.
    // It is set for NoData as well, and readFailure still holds the last value from the loop
    // above.
    load.address = 0x40;
    ExpectGerman(EepromFileErrorText(load), "EEPROM file");
  }
}

}  // namespace
}  // namespace quobin::testing
