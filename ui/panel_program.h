// The programming panel: the bootloader image "Init.hex" with its fuses, and the RC oscillator
// calibration.
#pragma once

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

#include "ui/panel_frame.h"

namespace quobin {

// The bootloader image, read from the working directory.
inline constexpr const char* kBootloaderFile = "Init.hex";

class ProgramPanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit ProgramPanel(QWidget* parent);

  QGroupBox* GroupBox1;
  QPushButton* ProgramHex;      // in GroupBox1
  QLineEdit* bootloaderStatus;  // in GroupBox1
  QProgressBar* ProgressBar1;   // in GroupBox1
  QGroupBox* GroupBox2;
  QPushButton* ButtonKal;  // in GroupBox2
  QLineEdit* Edit5;        // in GroupBox2

  // --- Bootloader and fuses (GroupBox1) ----------------------------------------------------
  // "Bootloader und Fuses ": loads "Init.hex" and programs it with RES held to ground by hand
  // (no board restart). Without the file nothing is programmed.
  void ProgramHexClick();

  // --- RC oscillator calibration (GroupBox2) ----------------------------------------------
  // "RC-Oszillator kalibrieren": powers the board with RTS and DTR, sends 255 and twenty
  // 0 bytes 20 ms apart for the firmware to time, shows "   ok" (the firmware answers
  // nothing), then restarts the board and ends with RTS on and DTR off.
  void ButtonKalClick();
};

}  // namespace quobin
