#include "ui/panel_upload.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <utility>

#include "isp/chip_access.h"
#include "isp/flash_result.h"
#include "isp/profile_choice.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/port.h"
#include "ui/chip_settings.h"
#include "ui/chip_texts.h"
#include "ui/flash_run.h"
#include "ui/fonts.h"
#include "ui/ftdi_run.h"
#include "ui/hex_listing.h"

namespace quobin {

std::string CurrentHexFile;

void ResetUploadState() {
  CurrentHexFile.clear();
}

namespace {
constexpr int kMemo1Lines = 148;  // the listing memo starts with this many empty lines
constexpr const char* kHexFilePattern = "*.hex";
}  // namespace

UploadPanel::UploadPanel(UploadLinks links, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelUpload"), QStringLiteral("PanelUpload"), parent),
      links_(std::move(links)) {
  Place(this, 16, 24, 473, 337);
  Memo1 = MakeMemo(this, "Memo1", 16, 16, 441, 225, QString(kMemo1Lines - 1, QLatin1Char('\n')));
  Memo1->setFont(CourierFont(11));
  ProgressBar2 = MakeProgressBar(this, "ProgressBar2", 16, 256, 441, 17);
  Upload = MakeButton(this, "Upload", 16, 280, 121, 33, QStringLiteral("Hex-Datei laden"));
  reloadButton = MakeButton(this, "Button7", 160, 280, 137, 33, QStringLiteral("Reload"));
  uploadStatus = MakeEdit(this, "Edit6", 352, 288, 73, 21, QStringLiteral(" "));
  ShowCausesAtOnce(*uploadStatus);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // The preset name "*.hex" is a pattern, so the list shows only hex files, as the pattern in
  // the name box asks; the second filter, "*", reaches a hex file with another extension.
  OpenDialog1->setNameFilters({QString::fromLatin1(kHexFilePattern), QStringLiteral("*")});

  // The name box's completion list is a window of its own: with no window manager to close it,
  // it stayed on screen after Enter had closed the dialog and took the next click.
  connect(OpenDialog1, &QDialog::finished, this, [this] {
    for (auto* name : OpenDialog1->findChildren<QLineEdit*>()) {
      if (QCompleter* completer = name->completer()) completer->popup()->hide();
    }
  });
  connect(Upload, &QPushButton::clicked, this, [this] { UploadClick(); });
  connect(reloadButton, &QPushButton::clicked, this, [this] { Button7Click(); });
}

void UploadPanel::QuietLines() {
  links_.stopReception();  // stays off after the run
  PortSetRts(0);
  PortSetDtr(0);
  PortSetTxd(0);
  // The boxes' handlers switch their lines off once more.
  links_.releaseLines();
  uploadStatus->setText(QStringLiteral(" "));
}

void UploadPanel::LoadListedAndProgram(const std::string& path) {
  HexListing listing(*Memo1);
  // Nothing loaded (no file, an unreadable one) programs nothing: the chip keeps its program
  // rather than being erased for a file that never arrived.
  if (LoadHexForProgramming(this, path, &listing) != HexLoadOutcome::Loaded) return;
  PortBackForRun(links_.openPortAgain);
  LineEditStatus status(*uploadStatus);
  ProgressBarProgress progress(*ProgressBar2);
  // The "Chip" menu's two choices: the fast profile, and every page read back before "   ok".
  ProfileChoice choice;
  choice.fast = CurrentChipSettings.fastUpload;
  // The fast profile's phase is the tool's own choice here, as in quobin-flash --fast without
  // --phase-us: on a clock too slow for it the run goes on at the window's phase.
  choice.phaseFitsClock = CurrentChipSettings.fastUpload;
  choice.processMessages = ProcessPendingMessages;
  FlashProfile profile = ChooseProfile(choice, status, progress);
  VerifyStep readBack(FlashImage, ImageTop, &progress);
  if (CurrentChipSettings.verifyAfterUpload) profile.step = &readBack;
  const BitbangPortForRun bitbang(CurrentChipSettings.ftdiBitbang, CurrentChipSettings.fastUpload);
  const FlashResult result = ProgramFlash(profile);
  if (result.failure == FlashFailure::AlreadyRunning) return;
  if (bitbang.Failed()) {
    // The cable that could not be opened, and why.
    uploadStatus->setToolTip(
        QStringLiteral("FTDI-Bitbang: %1").arg(FtdiFailureText(bitbang.Name(), bitbang.Failure())));
  } else if (readBack.difference) {
    uploadStatus->setToolTip(VerifyDifferenceText(*readBack.difference));
  } else {
    uploadStatus->setToolTip(ChipRunFailureText(result, ChipRun::Upload, &readBack.report));
  }
}

void UploadPanel::UploadClick() {
  if (ProgrammingHandlerActive()) return;  // a click at a running sequence's message point
  QuietLines();  // before the guard is taken: its unticks run the line-test boxes' handlers
  ProgrammingHandlerRun run;
  OpenDialog1->selectFile(QString::fromLatin1(kHexFilePattern));
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (chosen.isEmpty()) return;
  // The file system's own encoding of the name, as the C library opens it.
  CurrentHexFile = QFile::encodeName(chosen.first()).toStdString();
  LoadListedAndProgram(CurrentHexFile);
}

void UploadPanel::Button7Click() {
  if (ProgrammingHandlerActive()) return;
  QuietLines();
  ProgrammingHandlerRun run;
  LoadListedAndProgram(CurrentHexFile);
}

}  // namespace quobin
