// The simulated board behind a serial port: an ATtiny13 with its interface circuit and
// supply, wired to the modem lines as the board is. RTS on powers the board; DTR on pulls
// MOSI (PB0) low and holds RES low through the reset circuit; the break state of TXD is SCK
// (PB2), break on = SCK high; CTS on is MISO (PB1) high while the chip is in programming
// context, and otherwise PB1 as a running program drives it. The board acts only on the line
// calls and their times on the clock, so it can sit in this process or behind a socket.
//
// A Board holds the state and outlives the device: the port module owns the SimBoard device
// while a test or a board process keeps the Board.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_device.h"
#include "sim/attiny13_chip.h"
#include "sim/board_event.h"
#include "sim/board_program.h"
#include "sim/reset_circuit.h"

namespace quobin::sim {

enum class ChipState { NoPower, Reset, Programming, Running };

struct Violation {
  double timeMs;
  std::string text;
};

class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // --- Line calls, at the time given (the device passes ClockMs()) ---
  void SetDtr(bool on, double timeMs);
  void SetRts(bool on, double timeMs);
  void SetBreak(bool on, double timeMs);
  bool ReadCts(double timeMs);
  // The board program answers the tool's CTS questions over a socket; when its process took
  // `ms` longer than it should to take one (asleep on a processor that woke late), the tool
  // waited that long with DTR at its data bit. A board on a real port answers at once, so
  // the reset node does not count that time towards releasing RES.
  void ExcuseOwnDelay(double ms, double timeMs);
  // Until when CTS as read at timeMs stays if the lines do not change: for good without supply,
  // until the reset circuit lets RES go while the chip is in reset (MISO moves only on SCK
  // edges), and no promise while a program runs (-infinity).
  double CtsHoldsUntil(double timeMs);
  // Byte from the tool, handed to the transmitter at timeMs.
  void SendByte(std::uint8_t value, double timeMs);
  // Received bytes that have arrived by timeMs: count, take the oldest (-1: none), drop.
  std::uint32_t InputCount(double timeMs);
  int TakeByte(double timeMs);
  void Purge(double timeMs);
  // Runs the board on to timeMs: the reset circuit's release, the program.
  void Advance(double timeMs);

  // --- The hand-wired link from RES to ground (the bootloader set-up) ---
  void SetResHeldToGround(bool held, double timeMs);
  // How long DTR must stay off before the reset circuit releases RES (default 1 ms).
  void SetResetHoldMs(double ms) { reset_.SetReleaseAfterDtrOffMs(ms); }

  // --- What a test or a board process looks at ---
  ChipState State() const;
  const std::array<std::uint8_t, Attiny13Chip::kFlashBytes>& Flash() const { return chip_.Flash(); }
  void SetFlash(const std::uint8_t* data, std::size_t size) { chip_.SetFlash(data, size); }
  // A worn flash cell: see Attiny13Chip::SetStuckBit.
  void SetStuckBit(std::size_t address, int bit, bool level) {
    chip_.SetStuckBit(address, bit, level);
  }
  // Another part in the socket: it answers Read Signature Byte with these bytes.
  void SetSignature(const std::array<std::uint8_t, 3>& signature) { chip_.SetSignature(signature); }
  // The chip's EEPROM, kept while the Board lives (through resets, supply cuts and tools).
  const std::array<std::uint8_t, Attiny13Chip::kEepromBytes>& Eeprom() const {
    return chip_.Eeprom();
  }
  void SetEeprom(const std::uint8_t* data, std::size_t size) { chip_.SetEeprom(data, size); }
  // A chip whose fuses or lock bits were set elsewhere (see Attiny13Chip::SetLowFuse), and
  // the bytes as the chip holds them.
  void SetLowFuse(std::uint8_t lowFuse) { chip_.SetLowFuse(lowFuse); }
  void SetHighFuse(std::uint8_t highFuse) { chip_.SetHighFuse(highFuse); }
  void SetLockBits(std::uint8_t lockBits) { chip_.SetLockBits(lockBits); }
  std::uint8_t LowFuse() const { return chip_.LowFuse(); }
  std::uint8_t HighFuse() const { return chip_.HighFuse(); }
  std::uint8_t LockBits() const { return chip_.LockBits(); }
  // The clock a program runs at after the next reset (the stored low fuse's).
  double ProgramClockHz() const { return chip_.ProgramClockHz(); }
  // A worn chip whose page writes take this long.
  void SetPageWriteMs(double ms) { chip_.SetPageWriteMs(ms); }
  const std::vector<Violation>& Violations() const { return violations_; }
  bool Powered() const { return rts_; }
  bool Dtr() const { return dtr_; }
  bool BreakOn() const { return break_; }

  // Called for every event as it happens (power, reset, programming, pages, violations).
  BoardEventSink onEvent;
  // What runs on the chip once it is out of reset; may be empty.
  std::shared_ptr<BoardProgram> program;
  // CTS while the chip neither is in programming context nor drives PB1 (the interface
  // stage's idle level).
  bool ctsUndriven = false;
  // The board's supply lead: when it is off, RTS powers nothing (a board that is not there).
  bool supplyConnected = true;

  // The port's side: settings, time-out constant. A board takes the settings a PC's serial
  // port offers (OfferedByPcPort), whichever way the tool reaches it; false leaves them as
  // they were.
  bool ApplySettings(const LineSettings& s);
  LineSettings settings{};  // the board's 9600 8N1 until the tool sets its own
  std::uint32_t timeoutConstant = 10;
  // One character on the line: start bit, 8 data bits, stop bit.
  double ByteTimeMs() const;

 private:
  void Emit(const BoardEvent& event);
  void Settle(double timeMs);  // applies supply and RES as they stand at timeMs

  Attiny13Chip chip_;
  ResetCircuit reset_;
  bool dtr_ = false, rts_ = false, break_ = false;
  bool powered_ = false;  // as last settled
  bool resLow_ = false;
  bool running_ = false;
  double lastMs_ = 0;

  double txFreeMs_ = 0;  // the tool's transmit line is busy until then
  double rxFreeMs_ = 0;  // the board's reply line is busy until then
  std::deque<std::pair<double, std::uint8_t>> rx_;
  std::vector<TimedByte> replies_;
  std::vector<Violation> violations_;
};

// The device the port module holds: every call acts on the Board at ClockMs(). Opening puts
// DTR, RTS and the break off, like a port's open; closing drops them again.
class SimBoard final : public SerialDevice {
 public:
  explicit SimBoard(std::shared_ptr<Board> board);
  ~SimBoard() override;

  LineSettings CurrentSettings() const override;
  bool ApplySettings(const LineSettings& settings) override;
  void SetTimeouts(std::uint32_t constantMs) override;
  void SendByte(std::uint8_t value) override;
  int ReadByte() override;
  void Purge() override;
  std::uint32_t InputCount() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override;

  Board& board() { return *board_; }

 private:
  std::shared_ptr<Board> board_;
};

// Puts a fresh simulated board behind every name the port opens; returns it.
std::shared_ptr<Board> InstallSimBoard();

}  // namespace quobin::sim
