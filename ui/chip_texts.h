// The window's German words for what the "Chip" menu's runs found: the first difference of a
// read-back, the chip's bytes with their meaning, an EEPROM file that cannot be used, and why a
// run on the chip ended in "   Fehler". The chip's bytes are decoded where quobin-flash decodes
// them (isp/chip_text.h); these add only the window's sentences around them.
#pragma once

#include <QString>

#include "isp/chip_access.h"
#include "isp/eeprom_file.h"
#include "isp/failure_words.h"
#include "isp/flash_result.h"
#include "isp/port_check.h"
#include "serial/ftdi_open.h"

namespace quobin {

// "0x0040" and "0x6A".
QString Hex4Text(int value);
QString Hex2Text(int value);
// "1E 90 07".
QString SignatureHexText(const ChipSignature& signature);

// "Erster Unterschied bei 0x0040: Chip 0xF7, Datei 0xFF.", with a note when the file's byte
// lies past the chip's 1 KB and so landed on a lower one.
QString VerifyDifferenceText(const VerifyStep::Difference& difference);

// The dialog's text of "Informationen": signature and part, fuses and lock bits with their
// meaning, the calibration bytes.
QString ChipInfoText(const ChipSignature& signature, const ChipInfo& info);
// The signature of a part that is not the ATtiny13, named, and why nothing more was read.
QString OtherPartText(const ChipSignature& signature);

// Why the hex records reader read no file, in German: "Zeile 3: die Prüfsumme stimmt nicht".
QString HexDataFailureText(const HexDataFailure& failure);

// Why an EEPROM file cannot be written into the chip; empty when it can.
QString EepromFileErrorText(const EepromFileLoad& load);

// Why a run on the chip ended in "   Fehler", in a sentence; empty when it did not fail by
// the chip or the port (a read-back that found a difference says so by VerifyDifferenceText).
// `report` is the read step's, if the run had one: a stop in it is told by what it read.
QString ChipRunFailureText(const FlashResult& result, ChipRun run,
                           const ReadReport* report = nullptr);
// Why an EEPROM session ended in "   Fehler", in a sentence; empty when it did not fail.
QString EepromFailureText(const EepromResult& result);

// What the port check found, in German: the adapter (`adapter`, already in words), then the
// verdict and what to do about it ("Anschluss prüfen").
// `ftdiChip`: the adapter is an FTDI chip, which "FTDI-Bitbang" can drive.
QString PortCheckText(const PortCheck& check, PortVerdict verdict, const QString& adapter,
                      const std::string& ctsAlwaysOnDriver, bool ftdiChip = false);

// A simulated board's adapter model (SimulatedLines::ModelledAdapter, "ft232r") in the window's
// words, as the object of a sentence: "einen FTDI FT232R an Full-Speed-USB".
QString ModelledAdapterText(const std::string& model);
// Why "FTDI-Bitbang" found no cable for a run through the port `name`, in German, after
// "FTDI-Bitbang: "; the names the system or the USB library gave stay in their words, quoted.
QString FtdiFailureText(const std::string& name, const FtdiOpenFailure& failure);

// Whether a model stands for an FTDI chip that bit-bangs (FT232R, FT232H).
bool IsFtdiModel(const std::string& model);

}  // namespace quobin
