/*
 * Runs the menu's work on the chip: comparing, reading and writing its memories and timing the
 * serial port it hangs on. A click passes through Guarded, and its body gathers the input (a file
 * name, a loaded image) before it touches the chip. Flash and info runs share RunStep, while the
 * EEPROM runs set up the same surroundings inline because they call other session functions. Both
 * ways leave the cable's failure in ftdiFailure_ and ftdiName_, which Cause reads afterwards.
 * Outcomes go to the status field's tooltip and a box; the checkable items change
 * CurrentChipSettings and save it.
 */
#include "ui/chip_menu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "hex/hex_writer.h"
#include "isp/chip_access.h"
#include "isp/eeprom_file.h"
#include "isp/port_check.h"
#include "link/simulated_lines.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "ui/chip_settings.h"
#include "ui/chip_texts.h"
#include "ui/flash_run.h"
#include "ui/ftdi_run.h"
#include "ui/german_texts.h"
#include "ui/panel_upload.h"
#include "ui/port_selection.h"

namespace quobin {

namespace {

constexpr const char* kHexPattern = "*.hex";
// The filter of the open dialog; kHexPattern serves as the save dialog's filter and as the name
// preset when an EEPROM file is opened.
constexpr const char* kEepromPatterns = "*.hex *.eep";
// The info dialog shows its lines without wrapping the fuse meanings into a narrow column.
constexpr int kInfoDialogWidth = 640, kInfoDialogHeight = 220;

// An `error` of 0 means that the write failed without an errno, so the generic "Schreibfehler"
// stands in for strerror's text. Callers set errno to 0 before the write to make that case
// recognisable.
QString WriteErrorText(const std::string& path, int error) {
  // Both values go in by one arg call, which replaces in a single pass: a file name that contains
  // "%2" is left as it is.
  return QStringLiteral("\"%1\" ließ sich nicht schreiben: %2.")
      .arg(QFile::decodeName(path.c_str()),
           ReadErrorReason(error, error ? std::strerror(error) : "Schreibfehler"));
}

// The dialog of "Informationen": the text can be selected and copied, or copied whole.
void ShowInfoDialog(QWidget* parent, const QString& caption, const QString& text) {
  // The dialog lives on the stack and owns the widgets created below; exec returns once it is
  // closed, and they go with it.
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("ChipInfoDialog"));
  dialog.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dialog);
  auto* view = new QPlainTextEdit(text, &dialog);
  view->setObjectName(QStringLiteral("ChipInfoText"));
  view->setReadOnly(true);
  // Set after setReadOnly, which chooses interaction flags of its own; the keyboard flag lets the
  // text be selected without a mouse.
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(&dialog);
  // An ActionRole button does not emit accepted, so the dialog stays open after copying; the
  // AcceptRole button below closes it.
  QPushButton* copy = buttons->addButton(QStringLiteral("Kopieren"), QDialogButtonBox::ActionRole);
  QPushButton* close =
      buttons->addButton(QStringLiteral("Schließen"), QDialogButtonBox::AcceptRole);
  close->setDefault(true);
  QObject::connect(copy, &QPushButton::clicked, &dialog,
                   [text] { QApplication::clipboard()->setText(text); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.resize(kInfoDialogWidth, kInfoDialogHeight);
  dialog.exec();
}

}  // namespace

// The items appear in the order in which they are added here. ShowSettings has to come after the
// three checkable items exist, because it dereferences them.
ChipMenu::ChipMenu(ChipMenuLinks links, QWidget* parent)
    : QMenu(QStringLiteral("Chip"), parent), links_(std::move(links)), form_(parent) {
  setObjectName(QStringLiteral("Chip1"));
  verifyItem =
      AddRunItem(QStringLiteral("Prüfen"), QStringLiteral("Pruefen1"), &ChipMenu::VerifyClick);
  readFlashItem = AddRunItem(QStringLiteral("Auslesen …"), QStringLiteral("Auslesen1"),
                             &ChipMenu::ReadFlashClick);
  infoItem = AddRunItem(QStringLiteral("Informationen"), QStringLiteral("Informationen1"),
                        &ChipMenu::InfoClick);
  writeEepromItem = AddRunItem(QStringLiteral("EEPROM schreiben …"),
                               QStringLiteral("EepromSchreiben1"), &ChipMenu::WriteEepromClick);
  readEepromItem = AddRunItem(QStringLiteral("EEPROM auslesen …"),
                              QStringLiteral("EepromAuslesen1"), &ChipMenu::ReadEepromClick);
  portCheckItem = AddRunItem(QStringLiteral("Anschluss prüfen"),
                             QStringLiteral("AnschlussPruefen1"), &ChipMenu::PortCheckClick);
  // AddChipAction puts further actions here, above the separator.
  optionsSeparator_ = addSeparator();
  verifyAfterUploadItem = addAction(QStringLiteral("Nach dem Hochladen prüfen"));
  verifyAfterUploadItem->setObjectName(QStringLiteral("NachDemHochladenPruefen1"));
  fastUploadItem = addAction(QStringLiteral("Schnell hochladen"));
  fastUploadItem->setObjectName(QStringLiteral("SchnellHochladen1"));
  ftdiBitbangItem = addAction(QStringLiteral("FTDI-Bitbang"));
  ftdiBitbangItem->setObjectName(QStringLiteral("FtdiBitbang1"));
  ftdiBitbangItem->setStatusTip(
      QStringLiteral("Über ein FTDI-Kabel (FT232R, FT232H) im Bitbang-Modus programmieren: der "
                     "Chip des Kabels, zu dem der gewählte COM-Port führt, taktet die Leitungen."));
  for (QAction* item : {verifyAfterUploadItem, fastUploadItem, ftdiBitbangItem}) {
    item->setCheckable(true);
  }
  // triggered comes from a user's click and not from setChecked, so ticking an item from code runs
  // no handler. When it arrives the item has already flipped, which is why ToggleSetting reads the
  // new choice from isChecked.
  connect(verifyAfterUploadItem, &QAction::triggered, this, [this] { VerifyAfterUploadClick(); });
  connect(fastUploadItem, &QAction::triggered, this, [this] { FastUploadClick(); });
  connect(ftdiBitbangItem, &QAction::triggered, this, [this] { FtdiBitbangClick(); });
  ShowSettings();
  saveDialog_ = MakeFileDialog(true);
  openDialog_ = MakeFileDialog(false);
}

// Appends an item whose click calls the given member function on this menu. The menu is also the
// connection's context object, so the connection ends with it.
QAction* ChipMenu::AddRunItem(const QString& text, const QString& objectName,
                              void (ChipMenu::*click)()) {
  QAction* item = addAction(text);
  item->setObjectName(objectName);
  connect(item, &QAction::triggered, this, [this, click] { (this->*click)(); });
  return item;
}

// Inserting before the separator keeps the order of the calls: adding A and then B gives
// "Anschluss prüfen", A, B, separator. The menu owns the action, and the connection keeps its own
// copy of `run`, which may be called many times.
QAction* ChipMenu::AddChipAction(const QString& text, const QString& objectName,
                                 std::function<void()> run) {
  auto* item = new QAction(text, this);
  item->setObjectName(objectName);
  insertAction(optionsSeparator_, item);
  connect(item, &QAction::triggered, this, [this, run = std::move(run)] { Guarded(run); });
  return item;
}

// `step` and `progress` stay the caller's: the profile only points to the step, and the caller
// reads what was found from it after the return. The result must be checked first, since a run
// that ended early may have left the step partly filled.
FlashResult ChipMenu::RunStep(ProgrammingStep& step, ProgressBarProgress& progress) {
  LineEditStatus status(*links_.status);
  FlashProfile profile = UploadProfile(status, progress, ProcessPendingMessages);
  // UploadProfile describes an upload; with `program` off and a step set, the same session runs
  // the step and leaves the flash as it is.
  profile.program = false;
  profile.step = &step;
  // The port is seen to first, then the bit-bang object is made, and that object has to live
  // across the whole session. The EEPROM runs keep the same order.
  PortBackForRun(links_.openPortAgain);
  const BitbangPortForRun bitbang(CurrentChipSettings.ftdiBitbang);
  const FlashResult result = ProgramFlash(profile);
  // Copied out before `bitbang` goes out of scope, because Cause is asked only after this function
  // has returned. Both are overwritten on success too, so no failure of an earlier run lingers.
  ftdiFailure_ = bitbang.Failure();
  ftdiName_ = bitbang.Name();
  return result;
}

// Valid only after a run has refreshed ftdiFailure_ and ftdiName_. When the cable did not open,
// `why` is dropped altogether, as the session's own words would describe only the consequence.
// PortCheckClick does not use it, since it makes no bit-bang run.
QString ChipMenu::Cause(const QString& why) const {
  if (ftdiFailure_.kind == FtdiOpenFailure::Kind::kNone) return why;
  return QStringLiteral("FTDI-Bitbang: %1").arg(FtdiFailureText(ftdiName_, ftdiFailure_));
}

void ChipMenu::Guarded(const std::function<void()>& body) {
  if (ProgrammingHandlerActive()) return;  // a click at a running sequence's message point
  links_.prepare();  // before the guard: its unticks run the line-test boxes' handlers
  // Lives until the body returns, by whichever early exit. The boxes and file dialogs a body opens
  // run their own event loops, so they too are shown with the run still marked as active.
  ProgrammingHandlerRun run;
  body();
}

// Builds one of the two dialogs that the constructor makes once and AskFile reuses. Saving accepts
// a name that does not exist yet, opening only an existing file.
QFileDialog* ChipMenu::MakeFileDialog(bool save) {
  // Qt's own dialog, as the upload's: a widget of this window that keeps the folder of the last
  // choice and behaves alike everywhere.
  auto* dialog = new QFileDialog(form_);
  dialog->setObjectName(save ? QStringLiteral("SaveHexDialog") : QStringLiteral("OpenHexDialog"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The first filter is the one in force when the dialog opens; "*" lets a file with another
  // ending be chosen.
  dialog->setNameFilters(
      {save ? QString::fromLatin1(kHexPattern) : QString::fromLatin1(kEepromPatterns),
       QStringLiteral("*")});
  // Applies only to a name typed without an ending: "dump" becomes "dump.hex", while "dump.bin"
  // stays.
  if (save) dialog->setDefaultSuffix(QStringLiteral("hex"));
  // The name box's completion list is a window of its own, which no window manager closes.
  connect(dialog, &QDialog::finished, dialog, [dialog] {
    for (auto* name : dialog->findChildren<QLineEdit*>()) {
      if (QCompleter* completer = name->completer()) completer->popup()->hide();
    }
  });
  return dialog;
}

// Title and preset are set at each call because several actions share a dialog. A preset without a
// folder replaces just the name, so the folder last chosen stays. The path comes back in the
// system's file name encoding; messages turn it back with decodeName.
std::string ChipMenu::AskFile(bool save, const QString& preset, const QString& title) {
  QFileDialog* dialog = save ? saveDialog_ : openDialog_;
  dialog->setWindowTitle(title);
  dialog->selectFile(preset);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return QFile::encodeName(dialog->selectedFiles().first()).toStdString();
}

// Returns only when the box is closed. Callers set the tooltip first, so the status field already
// holds the outcome while the box is open.
void ChipMenu::Inform(const QString& text) {
  QMessageBox::information(form_, form_->windowTitle(), text);
}

void ChipMenu::Warn(const QString& text) {
  QMessageBox::warning(form_, form_->windowTitle(), text);
}

// Ends in one of three ways: a difference, a run that broke off, or agreement. The difference is
// tested before the result, so a found one is reported as such whatever the result says.
void ChipMenu::VerifyClick() {
  Guarded([this] {
    if (CurrentHexFile.empty()) {
      Warn(QStringLiteral(
          "Es ist keine Hex-Datei geladen: zuerst mit \"Hex-Datei laden\" eine wählen."));
      return;
    }
    // The file as it is now: the image may since hold the bootloader's "Init.hex".
    if (LoadHexForProgramming(form_, CurrentHexFile, nullptr) != HexLoadOutcome::Loaded) return;
    ProgressBarProgress progress(*links_.progress);
    // Made after the load above, so that it compares against the image just read. `progress` is
    // handed over twice: to the step here and to the session's profile in RunStep.
    VerifyStep step(FlashImage, ImageTop, &progress);
    const FlashResult result = RunStep(step, progress);
    // Another session holds the chip: the tooltip is left untouched and no box appears.
    if (result.failure == FlashFailure::AlreadyRunning) return;
    if (step.difference) {
      const QString text = VerifyDifferenceText(*step.difference);
      links_.status->setToolTip(text);
      Warn(text);
    } else if (!result) {
      const QString why = Cause(ChipRunFailureText(result, ChipRun::Verify, &step.report));
      links_.status->setToolTip(why);
      Warn(QStringLiteral("Prüfen abgebrochen: %1").arg(why));
    } else {
      links_.status->setToolTip({});
      Inform(QStringLiteral("Chip und Datei stimmen überein (%1 Seiten geprüft).")
                 .arg(step.pagesVerified));
    }
  });
}

// The name is asked for before the run, so cancelling costs no session with the chip. The file is
// written only after the whole read succeeded; a failed read therefore leaves an existing file
// alone.
void ChipMenu::ReadFlashClick() {
  Guarded([this] {
    const std::string path =
        AskFile(true, QStringLiteral("flash.hex"), QStringLiteral("Flash speichern unter"));
    if (path.empty()) return;
    ProgressBarProgress progress(*links_.progress);
    ReadFlashStep step(&progress);
    const FlashResult result = RunStep(step, progress);
    if (result.failure == FlashFailure::AlreadyRunning) return;
    if (!result) {
      const QString why = Cause(ChipRunFailureText(result, ChipRun::ReadFlash, &step.report));
      links_.status->setToolTip(why);
      Warn(QStringLiteral("Auslesen abgebrochen, die Datei bleibt, wie sie war: %1").arg(why));
      return;
    }
    // Cleared so that a failure that sets no errno is not explained by a stale one. Below, errno
    // is passed on at once, before the Qt calls that could change it.
    errno = 0;
    if (!WriteHexFile(path, step.flash.data(), step.flash.size())) {
      const QString why = WriteErrorText(path, errno);
      links_.status->setToolTip(why);
      Warn(why + QStringLiteral(" Der Flash wurde gelesen, aber nicht gespeichert."));
      return;
    }
    links_.status->setToolTip({});
    // The size is filled in first and the path last, so a percent sign in the path is not taken
    // for a placeholder.
    Inform(QStringLiteral("Flash (%1 Bytes) gespeichert in \"%2\".")
               .arg(step.flash.size())
               .arg(QFile::decodeName(path.c_str())));
  });
}

void ChipMenu::InfoClick() {
  Guarded([this] {
    ProgressBarProgress progress(*links_.progress);
    ChipInfoStep step;
    const FlashResult result = RunStep(step, progress);
    if (result.failure == FlashFailure::AlreadyRunning) return;
    const QString caption = form_->windowTitle();
    if (result) {
      links_.status->setToolTip({});
      ShowInfoDialog(form_, caption, ChipInfoText(result.signature, step.info));
      return;
    }
    const QString why = Cause(ChipRunFailureText(result, ChipRun::Info, &step.report));
    links_.status->setToolTip(why);
    // Another part is still an answer worth showing: its signature was read, so it gets the
    // copyable dialog instead of a warning. The tooltip keeps the failure's cause either way.
    if (result.failure == FlashFailure::WrongSignature) {
      ShowInfoDialog(form_, caption, OtherPartText(result.signature));
    } else {
      Warn(QStringLiteral("Informationen nicht gelesen: %1").arg(why));
    }
  });
}

// The file is read and judged completely before the port is touched, so an unusable file never
// starts a session.
void ChipMenu::WriteEepromClick() {
  Guarded([this] {
    const std::string path = AskFile(false, QString::fromLatin1(kHexPattern),
                                     QStringLiteral("EEPROM-Daten aus Datei schreiben"));
    if (path.empty()) return;
    EepromImage image;
    const EepromFileLoad load = LoadEepromImage(path, image);
    if (!load) {
      Warn(QStringLiteral("\"%1\" wird nicht ins EEPROM geschrieben: %2")
               .arg(QFile::decodeName(path.c_str()), EepromFileErrorText(load)));
      return;
    }
    LineEditStatus status(*links_.status);
    ProgressBarProgress progress(*links_.progress);
    // Declared outside the block because it is needed after it. The block ends `bitbang` before
    // any box waits for the user, as the return from RunStep does for the flash runs.
    EepromResult result;
    {
      PortBackForRun(links_.openPortAgain);
      const BitbangPortForRun bitbang(CurrentChipSettings.ftdiBitbang);
      result = ProgramEeprom(UploadProfile(status, progress, ProcessPendingMessages), image);
      ftdiFailure_ = bitbang.Failure();
      ftdiName_ = bitbang.Name();
    }
    if (result.failure == FlashFailure::AlreadyRunning) return;
    if (!result) {
      const QString why = Cause(EepromFailureText(result));
      links_.status->setToolTip(why);
      Warn(QStringLiteral("EEPROM schreiben abgebrochen: %1").arg(why));
      return;
    }
    links_.status->setToolTip({});
    // The number counts the bytes marked as given by the file, not the size of the memory: a file
    // that gives 5 bytes reports 5.
    Inform(
        QStringLiteral("%1 EEPROM-Bytes geschrieben und zurückgelesen.").arg(image.given.count()));
  });
}

void ChipMenu::ReadEepromClick() {
  Guarded([this] {
    const std::string path =
        AskFile(true, QStringLiteral("eeprom.hex"), QStringLiteral("EEPROM speichern unter"));
    if (path.empty()) return;
    LineEditStatus status(*links_.status);
    ProgressBarProgress progress(*links_.progress);
    // Starts as zeros, which never reach the file: it is written only when the run succeeded.
    std::array<std::uint8_t, kEepromBytes> eeprom{};
    EepromResult result;
    {
      PortBackForRun(links_.openPortAgain);
      const BitbangPortForRun bitbang(CurrentChipSettings.ftdiBitbang);
      result = ReadEeprom(UploadProfile(status, progress, ProcessPendingMessages), eeprom);
      ftdiFailure_ = bitbang.Failure();
      ftdiName_ = bitbang.Name();
    }
    if (result.failure == FlashFailure::AlreadyRunning) return;
    if (!result) {
      const QString why = Cause(EepromFailureText(result));
      links_.status->setToolTip(why);
      Warn(QStringLiteral("EEPROM auslesen abgebrochen, die Datei bleibt, wie sie war: %1")
               .arg(why));
      return;
    }
    errno = 0;
    if (!WriteHexFile(path, eeprom.data(), eeprom.size())) {
      const QString why = WriteErrorText(path, errno);
      links_.status->setToolTip(why);
      Warn(why);
      return;
    }
    links_.status->setToolTip({});
    Inform(QStringLiteral("EEPROM (%1 Bytes) gespeichert in \"%2\".")
               .arg(eeprom.size())
               .arg(QFile::decodeName(path.c_str())));
  });
}

// `setting` must be a member of CurrentChipSettings, because that whole struct is what gets saved
// below. With a run active the click's flip is undone: if the setting is false and the click
// ticked the item, it is unticked again and nothing is saved.
void ChipMenu::ToggleSetting(QAction* item, bool& setting) {
  // The choice decides how the running upload ends: it stays as it was until the run is over.
  if (ProgrammingHandlerActive()) {
    const QSignalBlocker quiet(item);
    item->setChecked(setting);
    return;
  }
  setting = item->isChecked();
  // A settings file that cannot be written keeps the choice for this run only, as a
  // "Delmic.ini" that cannot be created is skipped.
  WriteChipSettings(kChipSettingsFileName, CurrentChipSettings);
}

void ChipMenu::VerifyAfterUploadClick() {
  ToggleSetting(verifyAfterUploadItem, CurrentChipSettings.verifyAfterUpload);
}

void ChipMenu::FastUploadClick() {
  ToggleSetting(fastUploadItem, CurrentChipSettings.fastUpload);
}

void ChipMenu::FtdiBitbangClick() {
  ToggleSetting(ftdiBitbangItem, CurrentChipSettings.ftdiBitbang);
}

// Goes from the settings to the items only: the settings file is not written, and the blockers
// keep the changes from reaching listeners of the items' signals.
void ChipMenu::ShowSettings() {
  const QSignalBlocker quiet1(verifyAfterUploadItem), quiet2(fastUploadItem),
      quiet3(ftdiBitbangItem);
  verifyAfterUploadItem->setChecked(CurrentChipSettings.verifyAfterUpload);
  fastUploadItem->setChecked(CurrentChipSettings.fastUpload);
  ftdiBitbangItem->setChecked(CurrentChipSettings.ftdiBitbang);
}

// Measures the serial port itself, whatever the "FTDI-Bitbang" item says. As no session runs here
// to show its own status, this function sets the field's busy, good and failed texts.
void ChipMenu::PortCheckClick() {
  Guarded([this] {
    PortBackForRun(links_.openPortAgain);
    // Still no device although the chosen port was just given another try: there is nothing to
    // measure, and the last open failure says why.
    if (PortDevice() == nullptr) {
      const QString why = PortNotOpenText(LastPortOpenFailure());
      links_.status->setText(QString::fromLatin1(kStatusFailed));
      links_.status->setToolTip(why);
      Warn(why);
      return;
    }
    // The check takes a second or so (a few hundred timed calls, eight breaks; about two
    // seconds where the break is faked), with DTR on between its calls and the board unpowered.
    links_.status->setText(QString::fromLatin1(kStatusBusy));
    // Draws at once instead of waiting for the event loop, so the busy text is visible before the
    // measurement starts.
    links_.status->repaint();
    const PortCheck check = MeasurePort(kBoardResetHoldMs);
    // Tested after measuring, since a port can disappear midway; the timings are then discarded
    // rather than judged.
    if (PortVanished() != 0) {
      const QString why =
          QStringLiteral("Der Port ist weg, während seine Aufrufe gemessen wurden.");
      links_.status->setText(QString::fromLatin1(kStatusFailed));
      links_.status->setToolTip(why);
      Warn(why);
      return;
    }
    const std::string name = "COM" + std::to_string(PortNumber);
    // Filled only for a real device, in the last branch below. For a simulated board or a board
    // socket it stays empty, so the verdict and the driver and USB id tests further down get no
    // adapter data.
    platform::AdapterInfo adapter;
    QString adapterWords;
    const std::string modelled = ModelledAdapterOf(PortDevice());
    const platform::DeviceReach reach = platform::ReachOf(name);
    if (!modelled.empty()) {
      adapterWords = QStringLiteral("die simulierte Platine, die %1 nachbildet")
                         .arg(ModelledAdapterText(modelled));
    } else if (reach.kind == platform::DeviceReach::Kind::kBoardSocket) {
      adapterWords = QStringLiteral("keiner, %1").arg(DeviceReachText(reach));
    } else {
      adapter = platform::DescribeAdapter(name, "/sys");
      // The words are built up piece by piece, and missing pieces are skipped: tty "ttyUSB0",
      // driver "ftdi_sio" and id "0403:6001" give "ttyUSB0, Treiber ftdi_sio, USB 0403:6001".
      // Without a tty the reach text takes its place.
      adapterWords =
          adapter.tty.empty() ? DeviceReachText(reach) : QString::fromStdString(adapter.tty);
      if (!adapter.driver.empty())
        adapterWords += QStringLiteral(", Treiber ") + QString::fromStdString(adapter.driver);
      if (!adapter.usbId.empty())
        adapterWords += QStringLiteral(", USB ") + QString::fromStdString(adapter.usbId);
    }
    const PortVerdict verdict = VerdictOf(check, adapter);
    // FTDI's USB vendor id, 0403, or a model of one of its bit-bang chips.
    const bool ftdiChip = IsFtdiModel(modelled) || adapter.usbId.rfind("0403:", 0) == 0;
    // The driver's name is passed on only if it is the one whose CTS is always on; an empty string
    // stands for every other driver.
    const QString text = PortCheckText(
        check, verdict, adapterWords,
        adapter.driver == kCtsAlwaysOnDriver ? adapter.driver : std::string(), ftdiChip);
    // Only with RES held (or another bit order than the window's): not as it is, and the box
    // says what helps.
    const bool can = verdict == PortVerdict::CanProgram || verdict == PortVerdict::SlowPort;
    links_.status->setText(QString::fromLatin1(can ? kStatusOk : kStatusFailed));
    links_.status->setToolTip(text);
    if (can) {
      Inform(text);
    } else {
      Warn(text);
    }
  });
}

}  // namespace quobin
