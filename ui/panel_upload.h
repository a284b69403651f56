// The upload panel: the listing of a hex file, its upload into the chip and the reload.
#pragma once

#include <functional>
#include <string>

class QFileDialog;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

#include "ui/panel_frame.h"

namespace quobin {

// The file that "Reload" reads: the one last confirmed in the upload dialog; empty at start.
extern std::string CurrentHexFile;
// Back to the program-start state, for tests.
void ResetUploadState();

// What a run quiets in the other panels before it starts; the window wires it.
struct UploadLinks {
  // The terminal stops reading the port: it is not read while the chip is programmed.
  std::function<void()> stopReception;
  // The line-test panel's drive boxes unticked, each through its own handler.
  std::function<void()> releaseLines;
  // A run that finds no port open chooses the chosen port once more, as its COM item does.
  std::function<void()> openPortAgain;
};

class UploadPanel : public PanelFrame {
  Q_OBJECT
 public:
  UploadPanel(UploadLinks links, QWidget* parent);

  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar2;
  QPushButton* Upload;
  QPushButton* reloadButton;
  QLineEdit* uploadStatus;
  // The file-open dialog of "Hex-Datei laden". Qt's own dialog rather than the platform's, so
  // that it is a widget of this window that behaves alike everywhere (and can be answered in
  // a test); it keeps the folder of the last choice.
  QFileDialog* OpenDialog1;

  // "Hex-Datei laden": asks for a hex file, lists it in Memo1 while loading it, programs it.
  void UploadClick();
  // "Reload": the same with CurrentHexFile, without asking.
  void Button7Click();

  // The terminal's reception off, the lines off, the line-test boxes unticked, the status
  // cleared: the first steps of both buttons, and of the "Chip" menu's runs.
  void QuietLines();

 private:
  // Lists and loads `path`, then programs the chip when the load read the file.
  void LoadListedAndProgram(const std::string& path);

  UploadLinks links_;
};

}  // namespace quobin
