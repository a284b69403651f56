#include "ui/panel_program.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "chip/board_firmware.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "ui/flash_run.h"

namespace quobin {

ProgramPanel::ProgramPanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelProgram"), QStringLiteral(" "), parent) {
  Place(this, 8, 24, 473, 297);
  GroupBox1 = MakeGroupBox(this, "GroupBox1", 24, 24, 425, 137,
                           QStringLiteral("Reset-Zustand erforderlich (RES - GND)"));
  ProgramHex =
      MakeButton(GroupBox1, "ProgramHex", 24, 40, 201, 33, QStringLiteral("Bootloader und Fuses "));
  bootloaderStatus = MakeEdit(GroupBox1, "Edit4", 312, 52, 73, 21, QStringLiteral(" "));
  ProgressBar1 = MakeProgressBar(GroupBox1, "ProgressBar1", 24, 96, 361, 17);
  GroupBox2 = MakeGroupBox(this, "GroupBox2", 24, 184, 425, 105,
                           QStringLiteral("Run-Zustand erforderlich (RES offen)"));
  ButtonKal = MakeButton(GroupBox2, "ButtonKal", 24, 40, 201, 33,
                         QStringLiteral("RC-Oszillator kalibrieren"));
  Edit5 = MakeEdit(GroupBox2, "Edit5", 312, 44, 73, 21, QStringLiteral(" "));
  connect(ProgramHex, &QPushButton::clicked, this, &ProgramPanel::ProgramHexClick);
  connect(ButtonKal, &QPushButton::clicked, this, &ProgramPanel::ButtonKalClick);
}

// --- Bootloader and fuses -----------------------------------------------------------------

void ProgramPanel::ProgramHexClick() {
  ProgrammingHandlerRun run;
  if (!run) return;
  bootloaderStatus->setText(QStringLiteral(" "));
  // Without "Init.hex" the chip keeps what it holds: programming the previous image, or
  // erasing the chip when there was none, is not what the button is pressed for.
  if (LoadHexForProgramming(this, kBootloaderFile, nullptr) != HexLoadOutcome::Loaded) return;
  LineEditStatus status(*bootloaderStatus);
  ProgressBarProgress progress(*ProgressBar1);
  const FlashResult result =
      ProgramFlash(BootloaderProfile(status, progress, ProcessPendingMessages));
  if (result.failure != FlashFailure::AlreadyRunning) ShowRunOutcome(*bootloaderStatus, result);
}

// --- RC oscillator calibration ------------------------------------------------------------

namespace {

// The board's supply and the firmware's start-up settle before the 255 goes out.
constexpr double kCalibrationPowerUpMs = 100;
// Between the measuring bytes: the firmware times each byte's low phase and adjusts OSCCAL
// before the next one starts.
constexpr double kCalibrationByteGapMs = 20;
// Supply off, then on again, each held this long, so that the chip restarts with the value
// the calibration stored.
constexpr double kCalibrationRestartMs = 100;

}  // namespace

void ProgramPanel::ButtonKalClick() {
  if (ProgrammingHandlerActive()) return;
  PortSetRts(1);
  PortSetDtr(1);
  WaitMs(kCalibrationPowerUpMs);
  PortSendByte(kCmdCalibrate);
  for (int i = 0; i < kCalibrationMeasureBytes; ++i) {
    PortSendByte(kCalibrationMeasureByte);
    WaitMs(kCalibrationByteGapMs);
  }
  // The firmware sends no answer, so the text says only that the sequence went out.
  Edit5->setText(QStringLiteral("   ok"));
  PortSetRts(0);
  PortSetDtr(0);
  WaitMs(kCalibrationRestartMs);
  PortSetRts(1);
  PortSetDtr(1);
  WaitMs(kCalibrationRestartMs);
  PortSetDtr(0);
}

}  // namespace quobin
