// The board process's parts. BoardServer serves a board (any SerialDevice) to one tool at a
// time on a Unix socket, in the small protocol of serial/board_protocol.h: every message acts
// on the board as it arrives, a CTS query is answered at once, and the bytes the board has
// for the tool leave as soon as the board makes them available. All of it runs on the thread
// that calls Run (or ServeOnce): the board is only ever touched from there. BoardHost is the
// board itself with what runs on its chip; BoardLink carries its state to a window.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/board_protocol.h"
#include "serial/serial_device.h"
#include "sim/avr_program.h"
#include "sim/firmware_model.h"
#include "sim/sim_board.h"

struct msghdr;

namespace quobin::sim {

class BoardServer {
 public:
  // The board stays owned by the caller and must outlive the server.
  explicit BoardServer(SerialDevice& board);
  ~BoardServer();  // closes the connections and removes the socket it created

  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // Creates the socket at `path`, readable and writable by its owner only (0600). A socket
  // file left there by a board that is gone is replaced; anything else at the path (a file,
  // a link, a socket some board still serves) is left alone and the call fails, with the
  // reason in `error`.
  bool Listen(const std::string& path, std::string& error);

  // Serves until Stop. `tick` (may be empty) runs about every `tickMs` on this thread, so
  // the caller can let the board's program run on and report what changed.
  void Run(double tickMs, const std::function<void()>& tick);
  // One round of serving: waits at most `waitMs` for a connection or a message, then
  // handles all that is there and forwards the board's bytes.
  void ServeOnce(double waitMs);
  // Ends Run at its next round. Safe from any thread and from a signal handler.
  void Stop();

  // The time on the board's clock (ClockMs) at which the board acts: while a message is
  // being handled, the moment the tool made that call; otherwise the moment up to which the
  // line is known to have been quiet (the last look at the socket that found nothing), as the
  // tool's clock stood then at the latest. A board that works at these times keeps the
  // tool's timing even when the machine held the board process up; it never goes back.
  double LineTimeMs() const;
  // Called on the serving thread when a tool connects (true) or its connection ends.
  std::function<void(bool connected)> onClient;

 private:
  void Accept();
  void ReadClient();
  // Reads what `fd` holds (the connection, or the line channel) and handles its messages;
  // false when the client was dropped.
  bool ReadStream(int fd, board_protocol::Decoder& decoder, bool connection);
  void TakePassedSockets(::msghdr& msg);
  void CloseLineChannel();
  void TimeMessage(const board_protocol::Message& message);
  void Handle(const board_protocol::Message& message);
  void ForwardBoardBytes();
  void Flush();
  void DropClient();

  SerialDevice& board_;
  std::string path_;
  std::uint64_t socketDev_ = 0;  // the socket file this server made, by device and inode
  std::uint64_t socketIno_ = 0;
  int listener_ = -1;
  int client_ = -1;
  int lineFd_ = -1;    // the tool's line channel (see board_protocol.h), once handed over
  int passedFd_ = -1;  // a socket that came with a message, until its 'L' is handled
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stop_{false};
  board_protocol::Decoder decoder_;
  board_protocol::Decoder lineDecoder_;
  std::vector<std::uint8_t> out_;  // bytes for the tool that the socket has not taken yet
  std::size_t partialFront_ = 0;   // of them, the rest of a message already partly sent
  // The tool's times on the board's clock: a message made at tool time s acts at
  // s + offsetMs_ (fixed by the first message of a connection); bestOffsetMs_ is the least
  // (arrival - s) seen, and shiftMs_ = offsetMs_ - bestOffsetMs_ how far the board's time runs
  // ahead of its own clock.
  bool timed_ = false;
  double offsetMs_ = 0;
  double bestOffsetMs_ = 0;
  double shiftMs_ = 0;
  double receivedMs_ = 0;  // when the bytes being handled arrived
  double messageMs_ = 0;   // the board time of the message being handled
  double quietMs_ = 0;     // the line is known quiet up to this board time
  bool handling_ = false;
};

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

  // Writes the first dumps; false with the reason when a file cannot be written.
  bool Begin(std::string& error);
  // The last dumps.
  bool End(std::string& error);

  // The device the server serves, and the state behind it. Its calls act at the time
  // `SetLineClock` gives (the server's LineTimeMs), or at ClockMs() without one.
  SerialDevice& Device() { return *device_; }
  void SetLineClock(std::function<double()> nowMs) { lineClock_ = std::move(nowMs); }
  Board& board() { return *board_; }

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

  bool RunsUploadedProgram() const { return uploaded_ != nullptr; }
  FirmwareModel& Firmware() { return *firmware_; }
  AvrProgram* Uploaded() { return uploaded_.get(); }
  // LED1 (green, PB1) and LED2 (red, PB3): lit while the chip drives their pin high.
  bool Led1() const { return (leds_ & kLed1) != 0; }
  bool Led2() const { return (leds_ & kLed2) != 0; }
  // Pushing S1/S2 reaches whichever program runs; the board remembers them across switches.
  void SetButton(AvrProgram::Button button, bool pressed);
  void SetAnalogInput(int channel, double volts);
  // Pages written since the last Programming Enable (the board window shows them).
  const std::vector<int>& PagesWrittenThisRun() const { return pagesThisRun_; }
  // The hand-wired link from RES to ground that the bootloader button asks for.
  void SetResHeld(bool held);
  bool ResHeld() const { return resHeld_; }
  bool ToolIsConnected() const { return toolConnected_; }
  // CTS as the tool would read it now.
  bool CtsNow();

  // Receives each line: "<time> ms  <event>".
  std::function<void(const std::string& line)> onLine;
  // Receives each board event as it happens, after its line.
  BoardEventSink onEvent;
  // Receives each instruction the tool shifts into the chip, decoded, as a line like the
  // event lines (the window's log shows them); none while unset.
  void SetInstructionLines(std::function<void(const std::string& line)> onInstruction);

 private:
  static constexpr std::uint8_t kLed1 = 1 << 1;  // PB1
  static constexpr std::uint8_t kLed2 = 1 << 3;  // PB3

  double BoardNowMs() const;
  void Line(double timeMs, const std::string& text);
  void OnBoardEvent(const BoardEvent& event);
  void Switch(std::shared_ptr<BoardProgram> program, double timeMs);
  bool Dump(std::string& error);
  std::uint8_t LedsNow() const;

  std::string dumpPath_;
  std::string eepromDumpPath_;
  std::shared_ptr<Board> board_;
  std::function<double()> lineClock_;  // before device_, which refers to it
  std::function<void(double, const std::string&)> instructionNote_;  // likewise
  std::unique_ptr<SerialDevice> device_;
  std::shared_ptr<FirmwareModel> firmware_;
  std::shared_ptr<AvrProgram> uploaded_;
  std::shared_ptr<BoardProgram> firmwareNoted_;  // the firmware, its commands noted as lines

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

// What a window shows of the board, and the way its clicks reach it: the serving thread owns
// the BoardHost, publishes a view on every tick and runs the actions a window posted; the
// window's thread takes the view. Both sides hold the lock only to copy.
struct BoardView {
  bool dtr = false, rts = false, txdBreak = false, cts = false;
  ChipState state = ChipState::NoPower;
  bool led1 = false, led2 = false;
  bool uploadedProgram = false;  // else the interface firmware
  bool resHeld = false;
  bool toolConnected = false;
  enum Page : std::uint8_t { Erased, Programmed, WrittenThisRun };
  std::array<Page, Attiny13Chip::kPages> pages{};
  std::vector<std::string> lines;  // event lines since the last Take
};

class BoardLink {
 public:
  // Serving thread.
  void Publish(BoardHost& host);
  void RunPosted(BoardHost& host);
  void AddLine(const std::string& line);
  void MarkStopped() { stopped_ = true; }
  // Window thread.
  BoardView Take();
  void Post(std::function<void(BoardHost&)> action);
  bool Stopped() const { return stopped_; }

 private:
  std::mutex mutex_;
  BoardView view_;
  std::vector<std::function<void(BoardHost&)>> posted_;
  std::atomic<bool> stopped_{false};
};

}  // namespace quobin::sim
