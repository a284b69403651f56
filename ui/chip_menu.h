// The menu "Chip": what quobin-flash does besides the upload, from the window. Each action runs
// under the window's run guard, with the lines quieted as before an upload, and shows its run
// on the upload panel's status field and progress bar; its outcome also comes in a box (or, for
// "Informationen", a dialog whose text can be copied). Checkable items choose how the Upload
// button programs and whether the runs go through an FTDI cable in bit-bang (ui/ftdi_run.h);
// they are kept in their own settings file (ui/chip_settings.h).
#pragma once

#include <QMenu>
#include <functional>
#include <string>

#include "isp/flash_result.h"
#include "isp/sessions.h"
#include "serial/ftdi_open.h"
#include "ui/flash_run.h"

class QAction;
class QFileDialog;
class QLineEdit;
class QProgressBar;

namespace quobin {

// What the menu uses of the window; TForm1 wires it.
struct ChipMenuLinks {
  // Before a run: the upload panel shown, the terminal's reception off, the lines off and the
  // line-test boxes unticked, the status field cleared (as the upload does before its run).
  std::function<void()> prepare;
  // A run that finds no port open chooses the chosen port once more, as its COM item does.
  std::function<void()> openPortAgain;
  // Where a run shows its status texts and its pages.
  QLineEdit* status = nullptr;
  QProgressBar* progress = nullptr;
};

class ChipMenu : public QMenu {
  Q_OBJECT
 public:
  ChipMenu(ChipMenuLinks links, QWidget* parent);

  QAction* verifyItem;             // "Prüfen"
  QAction* readFlashItem;          // "Auslesen …"
  QAction* infoItem;               // "Informationen"
  QAction* writeEepromItem;        // "EEPROM schreiben …"
  QAction* readEepromItem;         // "EEPROM auslesen …"
  QAction* portCheckItem;          // "Anschluss prüfen"
  QAction* verifyAfterUploadItem;  // "Nach dem Hochladen prüfen", checkable
  QAction* fastUploadItem;         // "Schnell hochladen", checkable
  QAction* ftdiBitbangItem;        // "FTDI-Bitbang", checkable

  // One more action on the chip, placed after the others and before the two checkable items;
  // `run` is called under the run guard, after the window's prepare step, and may show the
  // run on `links.status` and `links.progress` as the others do.
  QAction* AddChipAction(const QString& text, const QString& objectName, std::function<void()> run);

  // Compares the chip with CurrentHexFile, read afresh, page by page.
  void VerifyClick();
  // Asks for a file, reads the whole flash, writes it as Intel HEX (whole or not at all).
  void ReadFlashClick();
  // Signature and part, fuses and lock bits with their meaning, the calibration bytes.
  void InfoClick();
  // Asks for a hex file and writes its EEPROM bytes into the chip, read back and compared.
  void WriteEepromClick();
  // Asks for a file and saves the chip's 64 bytes of EEPROM into it as Intel HEX.
  void ReadEepromClick();
  // Names the port's adapter, times its line calls and a break with the board unpowered, and
  // says whether an upload can program the board through it, and how.
  void PortCheckClick();
  // The checkable items: the choice is kept at once in the settings file.
  void VerifyAfterUploadClick();
  void FastUploadClick();
  void FtdiBitbangClick();

  // Ticks the checkable items as CurrentChipSettings says (after the file was read).
  void ShowSettings();

 private:
  QAction* AddRunItem(const QString& text, const QString& objectName, void (ChipMenu::*click)());
  // Runs `body` under the run guard after the prepare step; a click at a running sequence's
  // message point does nothing.
  void Guarded(const std::function<void()>& body);
  // A run that writes nothing and runs `step` in programming mode, its status on the status
  // field and its pages on `progress` (which the step was given too).
  FlashResult RunStep(ProgrammingStep& step, ProgressBarProgress& progress);
  // A failed run's cause: the FTDI cable that could not be opened for it, where that was the
  // cause; `why` otherwise.
  QString Cause(const QString& why) const;
  // A file chosen in the window's own file dialog; empty when the user cancelled.
  std::string AskFile(bool save, const QString& preset, const QString& title);
  QFileDialog* MakeFileDialog(bool save);
  void Inform(const QString& text);
  void Warn(const QString& text);
  void ToggleSetting(QAction* item, bool& setting);

  ChipMenuLinks links_;
  // The window: a menu drops down as a window of its own, so its dialogs and boxes are the
  // window's, with its caption.
  QWidget* form_;
  QAction* optionsSeparator_;
  QFileDialog* saveDialog_;  // "Auslesen …", "EEPROM auslesen …"
  QFileDialog* openDialog_;  // "EEPROM schreiben …"
  // Why the last run's FTDI cable did not open (kind kNone when it did), and its port's name.
  FtdiOpenFailure ftdiFailure_;
  std::string ftdiName_;
};

}  // namespace quobin
