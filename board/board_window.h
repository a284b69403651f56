// The window of quobin-board: the board as the circuit of the start panel draws it, with LED1
// (green, PB1) and LED2 (red, PB3) lit as the chip drives them; the lines the tool drives and
// CTS; the chip's state; its 32 flash pages; a log of the board's events; the push-buttons S1
// and S2, the "RES - GND" link of the bootloader button and the voltages at ADC2 and ADC3.
// It only shows a BoardLink's views and posts its clicks there; the board itself runs on the
// serving thread.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <string>

#include "board/log_entry.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace quobin::board {

class BoardLink;
struct BoardView;

class BoardPicture;

class BoardWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // `portName` is the socket's name ("COM3"), shown in the caption.
  BoardWindow(BoardLink& link, const QString& portName, QWidget* parent = nullptr);

  // Takes the latest view and shows it (the window's timer does this every 50 ms).
  void Refresh();

  // For tests: the widgets a person reads and clicks.
  QLabel* ChipStateLabel() const { return chipState_; }
  QLabel* ProgramLabel() const { return program_; }
  QLabel* LineLabel(int index) const { return lines_[index]; }  // DTR, RTS, TXD, CTS
  QLabel* PageCell(int page) const { return pages_[page]; }
  QPlainTextEdit* Log() const { return log_; }
  QPushButton* ButtonS1() const { return s1_; }
  QCheckBox* ResToGround() const { return resGnd_; }
  QSlider* Adc(int index) const { return adc_[index]; }  // ADC2, ADC3
  bool Led1Shown() const;
  bool Led2Shown() const;

 private:
  void Show(const BoardView& view);
  // The window's parts, each made with its widgets in `parent` and wired to the board.
  void AddBoardMenu();
  QWidget* MakeInputs(QWidget* parent);    // the push-buttons and the reset link
  QWidget* MakeVoltages(QWidget* parent);  // the voltages at the analog inputs
  QWidget* MakeStatus(QWidget* parent);    // the lines and the chip
  QWidget* MakePages(QWidget* parent);     // the flash pages
  QWidget* MakeLog(QWidget* parent);

  BoardLink& link_;
  QTimer* timer_ = nullptr;
  BoardPicture* picture_ = nullptr;
  QLabel* chipState_ = nullptr;
  QLabel* program_ = nullptr;
  std::array<QLabel*, 4> lines_{};
  std::array<QLabel*, 32> pages_{};
  QPlainTextEdit* log_ = nullptr;
  QPushButton* s1_ = nullptr;
  QPushButton* s2_ = nullptr;
  QCheckBox* resGnd_ = nullptr;
  std::array<QSlider*, 2> adc_{};
  std::array<QLabel*, 2> adcValue_{};
};

// A log entry as the window shows it: in German, the times with a decimal comma
// ("    12,345 ms  LED1 (grün) an").
QString GermanLogText(const LogEntry& entry);

}  // namespace quobin::board
