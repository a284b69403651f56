#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/log_entry.h"
#include "board/served_board.h"
#include "serial/serial_device.h"
#include "sim/avr_program.h"
#include "sim/firmware_model.h"
#include "sim/sim_board.h"

namespace quobin::board {

// The board process's model of the board: the simulated board with what runs on its chip. A
// new board holds the interface firmware (the firmware model). A programming run that
// changed the flash (erased it, wrote pages) puts the chip on its flash instead: from then
// on the chip runs the uploaded program on the ATtiny13 core, as a real chip would, until
// RestoreFirmware. Every event becomes one line of text; the flash and EEPROM dumps, when asked
// for, are kept equal to the chip's flash and EEPROM (written at the start, after every
// programming run and at the end). The EEPROM lives as long as the host: tools come and go,
// it keeps its bytes. Runs on the serving thread, like the board itself.
class BoardHost {
 public:
  // `dumpPath` empty: no flash dump; `eepromDumpPath` empty: no EEPROM dump.
  explicit BoardHost(std::string dumpPath, std::string eepromDumpPath = {});
  // The board and the firmware call back into the host, so it is neither copied nor moved (a
  // deleted copy leaves no move either).
  BoardHost(const BoardHost&) = delete;
  BoardHost& operator=(const BoardHost&) = delete;

  // Writes the first dumps; false with the reason when a file cannot be written.
  bool Begin(std::string& error);
  // The last dumps.
  bool End(std::string& error);

  // The device the server serves, and the state behind it. Its calls act at the time
  // `SetLineClock` gives (the server's LineTimeMs), or at ClockMs() without one.
  SerialDevice& Device() { return *device_; }
  void SetLineClock(std::function<double()> nowMs) { device_->SetLineClock(std::move(nowMs)); }
  sim::Board& board() { return *board_; }

  // Runs the board on to now, takes over the flash after a programming run, notes LED
  // changes. Call often (the server's tick).
  void Tick();
  void ToolConnected(bool connected);
  // A bench supply on the board while no tool holds it: the chip runs its program with no
  // port attached. A tool that connects finds the supply off and switches it by RTS.
  void SetBenchSupply(bool on);
  // The reset circuit's hold after DTR goes off (see ResetCircuit).
  void SetResetHoldMs(double ms) { board_->SetResetHoldMs(ms); }
  // Back to the interface firmware (the flash stays as it is).
  void RestoreFirmware();
  // A chip that holds a program already: `flash` (at most 1 KB, the rest erased) in its
  // flash, run as an uploaded program is. For before Begin, so that the first dump holds it.
  void LoadFlash(const std::vector<std::uint8_t>& flash);
  // The serial adapter between the tool and the board (see ServedBoard::SetAdapter), and a
  // tool that models it taking the port: from then on the board plays the adapter's part
  // until the tool lets go (ToolConnected(false)).
  void SetAdapter(const adapter::Model& model, std::uint64_t seed) {
    device_->SetAdapter(model, seed);
  }
  void ToolTakesAdapter();
  const adapter::Model& Adapter() const { return device_->Adapter(); }
  std::uint64_t AdapterSeed() const { return device_->AdapterSeed(); }

  bool RunsUploadedProgram() const { return uploaded_ != nullptr; }
  sim::FirmwareModel& Firmware() { return *firmware_; }
  // LED1 (green, PB1) and LED2 (red, PB3): lit while the chip drives their pin high.
  bool Led1() const { return (leds_ & kLed1) != 0; }
  bool Led2() const { return (leds_ & kLed2) != 0; }
  // Pushing S1/S2 reaches whichever program runs; the board remembers them across switches.
  void SetButton(sim::AvrProgram::Button button, bool pressed);
  void SetAnalogInput(int channel, double volts);
  // Pages written since the last Programming Enable (the board window shows them).
  const std::vector<int>& PagesWrittenThisRun() const { return pagesThisRun_; }
  // The hand-wired link from RES to ground that the bootloader button asks for.
  void SetResHeld(bool held);
  bool ResHeld() const { return resHeld_; }
  bool ToolIsConnected() const { return toolConnected_; }
  // CTS as the tool would read it now.
  bool CtsNow();

  // Receives each entry of the log (see log_entry.h): the board's events, the LEDs, the tool's
  // coming and going, the firmware's commands and the switches between programs.
  std::function<void(const LogEntry& entry)> onEntry;
  // Receives each board event as it happens, after its entry.
  sim::BoardEventSink onEvent;
  // Receives each instruction the tool shifts into the chip, decoded, as an entry (the
  // window's log shows them); none while unset.
  void SetInstructionEntries(std::function<void(const LogEntry& entry)> onInstruction);

 private:
  static constexpr std::uint8_t kLed1 = 1 << 1;  // PB1
  static constexpr std::uint8_t kLed2 = 1 << 3;  // PB3

  double BoardNowMs() const;
  void Note(LogEntry entry);
  void Note(LogEntry::Kind kind, double timeMs, int number = 0, bool on = false);
  void OnBoardEvent(const sim::BoardEvent& event);
  void Switch(std::shared_ptr<sim::BoardProgram> program, double timeMs);
  bool Dump(std::string& error);
  std::uint8_t LedsNow() const;

  std::string dumpPath_;
  std::string eepromDumpPath_;
  std::shared_ptr<sim::Board> board_;
  std::unique_ptr<ServedBoard> device_;
  std::shared_ptr<sim::FirmwareModel> firmware_;
  std::shared_ptr<sim::AvrProgram> uploaded_;
  std::shared_ptr<sim::BoardProgram> firmwareNoted_;  // the firmware, its commands noted as lines

  bool inRun_ = false;
  bool runChangedFlash_ = false;
  bool runEnded_ = false;
  std::vector<int> pagesThisRun_;
  std::uint8_t leds_ = 0;
  bool benchSupply_ = false;
  bool resHeld_ = false;
  bool toolConnected_ = false;
  bool pressed_[2] = {false, false};
  double volts_[2] = {0, 0};  // ADC2, ADC3
};

}  // namespace quobin::board
