/*
 * Keeps one simulated board alive on the serving thread and decides which program its chip runs.
 * Board events arrive through OnBoardEvent, which logs them and only flags the end of a
 * programming run; the next Tick acts on that flag by writing the dumps and, if needed, moving the
 * chip onto its flash. Log entries built here leave through Note, except decoded instructions,
 * which go straight to their own sink. Button and analog states are kept in the host so that
 * Switch can hand them to whichever program takes over.
 */
#include "board/board_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "board/command_noting.h"
#include "board/served_board.h"
#include "serial/clock.h"

namespace quobin::board {

namespace {

// Writes the bytes beside the file and renames them over it: a reader never sees half a dump.
bool WriteDump(const std::string& path, const std::uint8_t* data, std::size_t size,
               std::string& error) {
  if (path.empty()) return true;
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so a full disk shows up in the test below rather than
    // going unnoticed in the destructor.
    out.close();
    if (!out) {
      error = path + ": cannot be written";
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

BoardHost::BoardHost(std::string dumpPath, std::string eepromDumpPath)
    : dumpPath_(std::move(dumpPath)),
      eepromDumpPath_(std::move(eepromDumpPath)),
      board_(std::make_shared<sim::Board>()),
      firmware_(std::make_shared<sim::FirmwareModel>()) {
  // Noted when the byte is handed to the firmware, which acts on it at once (a byte time
  // before the byte has fully arrived on the line).
  firmwareNoted_ = std::make_shared<CommandNoting>(firmware_, [this](LogEntry entry) {
    entry.timeMs = BoardNowMs();
    Note(std::move(entry));
  });
  // The wrapper's callback reads the time through device_, so the firmware must not report a
  // command before the constructor has finished.
  board_->program = firmwareNoted_;
  board_->onEvent = [this](const sim::BoardEvent& e) { OnBoardEvent(e); };
  device_ = std::make_unique<ServedBoard>(board_);
}

double BoardHost::BoardNowMs() const {
  return device_->NowMs();
}

bool BoardHost::Begin(std::string& error) {
  return Dump(error);
}

bool BoardHost::End(std::string& error) {
  return Dump(error);
}

void BoardHost::Note(LogEntry entry) {
  if (onEntry) onEntry(entry);
}

void BoardHost::Note(LogEntry::Kind kind, double timeMs, int number, bool on) {
  LogEntry entry;
  entry.kind = kind;
  entry.timeMs = timeMs;
  entry.number = number;
  entry.on = on;
  Note(std::move(entry));
}

void BoardHost::OnBoardEvent(const sim::BoardEvent& e) {
  Note(EventEntry(e));
  // A programming run lasts from Programming Enable until the supply goes or RES is let go.
  switch (e.kind) {
    case sim::BoardEventKind::ProgrammingMode:
      // A second Programming Enable inside the same run keeps the pages already listed.
      if (!inRun_) pagesThisRun_.clear();
      inRun_ = true;
      break;
    case sim::BoardEventKind::ChipErased:
      runChangedFlash_ = true;
      break;
    case sim::BoardEventKind::PageWritten:
      runChangedFlash_ = true;
      pagesThisRun_.push_back(e.page);
      break;
    case sim::BoardEventKind::PowerOff:
    case sim::BoardEventKind::Running:
      // Only the first of PowerOff and Running after a run raises the flag, as inRun_ is cleared
      // right after.
      if (inRun_) runEnded_ = true;
      inRun_ = false;
      break;
    default:
      break;
  }
  if (onEvent) onEvent(e);
}

// Advancing the board can raise the events that end a run, so runEnded_ is tested after it and the
// same tick handles them. The LEDs come last and thus reflect the program after a switch.
void BoardHost::Tick() {
  const double now = BoardNowMs();
  firmware_->SetLineByteMs(board_->ByteTimeMs());
  device_->CatchUp(now);
  board_->Advance(now);
  if (runEnded_) {
    // The program on the chip is now whatever the run left in its flash. The switch happens
    // while the chip is still without supply or in reset, so the new program starts with the
    // chip's next start.
    runEnded_ = false;
    std::string error;
    // A failed dump is logged and the switch still goes ahead.
    if (!Dump(error)) {
      LogEntry entry;
      entry.kind = LogEntry::Kind::DumpFailed;
      entry.timeMs = now;
      entry.detail = error;
      Note(std::move(entry));
    }
    // A run that wrote only the fuses still moves the clock the uploaded program runs at.
    const bool clockMoved = uploaded_ && uploaded_->ClockHz() != board_->ProgramClockHz();
    // A run that changed neither flash nor clock leaves the current program in place, be it the
    // firmware or an uploaded one.
    if (runChangedFlash_ || clockMoved) {
      runChangedFlash_ = false;
      uploaded_ = std::make_shared<sim::AvrProgram>(board_->Flash(), board_->ProgramClockHz());
      Switch(uploaded_, now);
      Note(LogEntry::Kind::RunningUploaded, now);
    }
  }
  const std::uint8_t leds = LedsNow();
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t bit = i == 0 ? kLed1 : kLed2;
    // The exclusive or leaves just the changed pins: from 0x02 to 0x08 it gives 0x0A, so LED 1 is
    // noted as off and LED 2 as on.
    if ((leds ^ leds_) & bit) {
      Note(LogEntry::Kind::Led, now, i + 1, (leds & bit) != 0);
    }
  }
  leds_ = leds;
}

std::uint8_t BoardHost::LedsNow() const {
  if (board_->State() != sim::ChipState::Running || !board_->program) return 0;
  // A pin counts when both its level and its direction bit are set: levels 0x0A with directions
  // 0x02 light LED1 alone.
  return board_->program->OutputLevels() & board_->program->OutputDirections() & (kLed1 | kLed2);
}

void BoardHost::ToolConnected(bool connected) {
  toolConnected_ = connected;
  if (!connected) device_->EngageAdapter(false);
  Note(LogEntry::Kind::Tool, BoardNowMs(), 0, connected);
  if (benchSupply_) device_->SetRts(!connected);
}

void BoardHost::SetBenchSupply(bool on) {
  benchSupply_ = on;
  // While a tool is connected the wish is just stored; ToolConnected(false) applies it.
  if (!toolConnected_) device_->SetRts(on);
}

void BoardHost::ToolTakesAdapter() {
  device_->EngageAdapter(true);
  LogEntry entry;
  entry.kind = LogEntry::Kind::Adapter;
  entry.timeMs = BoardNowMs();
  entry.detail = device_->Adapter().name;
  entry.seed = device_->AdapterSeed();
  Note(std::move(entry));
}

void BoardHost::LoadFlash(const std::vector<std::uint8_t>& flash) {
  const double now = BoardNowMs();
  std::vector<std::uint8_t> image(sim::Attiny13Chip::kFlashBytes, sim::Attiny13Chip::kErased);
  // Input longer than the flash is cut off, and shorter input leaves the tail erased.
  std::copy_n(flash.begin(), std::min(flash.size(), image.size()), image.begin());
  board_->SetFlash(image.data(), image.size());
  uploaded_ = std::make_shared<sim::AvrProgram>(board_->Flash(), board_->ProgramClockHz());
  Switch(uploaded_, now);
  Note(LogEntry::Kind::RunningLoaded, now);
}

void BoardHost::RestoreFirmware() {
  if (!uploaded_) return;
  const double now = BoardNowMs();
  device_->CatchUp(now);
  board_->Advance(now);
  // Cleared before Switch so that the replayed inputs reach the firmware alone; board_->program
  // still holds the old program until Switch has stopped it.
  uploaded_.reset();
  Switch(firmwareNoted_, now);
  Note(LogEntry::Kind::RunningFirmware, now);
}

// The caller sets or clears uploaded_ first, because the inputs replayed here reach an uploaded
// program through that pointer. They are replayed before Start, so the new program begins with the
// buttons and voltages as they stand. A chip that is not running is left for its own next start.
void BoardHost::Switch(std::shared_ptr<sim::BoardProgram> program, double timeMs) {
  // A chip that runs restarts on the new program, as after a reset.
  const bool running = board_->State() == sim::ChipState::Running;
  if (running && board_->program) board_->program->Stop(timeMs);
  board_->program = std::move(program);
  for (int i = 0; i < 2; ++i) {
    SetButton(i == 0 ? sim::AvrProgram::Button::S1 : sim::AvrProgram::Button::S2, pressed_[i]);
    SetAnalogInput(i + 2, volts_[i]);
  }
  if (running) board_->program->Start(timeMs);
}

void BoardHost::SetButton(sim::AvrProgram::Button button, bool pressed) {
  const int i = button == sim::AvrProgram::Button::S1 ? 0 : 1;
  pressed_[i] = pressed;
  // The firmware model is told even while an uploaded program runs.
  firmware_->SetButton(i == 0 ? sim::FirmwareModel::Button::S1 : sim::FirmwareModel::Button::S2,
                       pressed);
  if (uploaded_) uploaded_->SetButton(button, pressed);
}

void BoardHost::SetAnalogInput(int channel, double volts) {
  // Channels 2 and 3 map to volts_[0] and volts_[1]; others are ignored.
  if (channel != 2 && channel != 3) return;
  volts_[channel - 2] = volts;
  firmware_->SetAdcVoltage(channel, volts);
  if (uploaded_) uploaded_->SetAnalogInput(channel, volts);
}

bool BoardHost::Dump(std::string& error) {
  const auto& flash = board_->Flash();
  const auto& eeprom = board_->Eeprom();
  // If the flash dump fails, the EEPROM dump is not attempted and the error names the flash file.
  return WriteDump(dumpPath_, flash.data(), flash.size(), error) &&
         WriteDump(eepromDumpPath_, eeprom.data(), eeprom.size(), error);
}

void BoardHost::SetInstructionEntries(std::function<void(const LogEntry&)> onInstruction) {
  if (!onInstruction) {
    device_->SetInstructionSink(nullptr);
    return;
  }
  device_->SetInstructionSink([onInstruction](double t, const Instruction& instruction) {
    LogEntry entry;
    entry.kind = LogEntry::Kind::Instruction;
    entry.timeMs = t;
    entry.instruction = instruction;
    onInstruction(entry);
  });
}

void BoardHost::SetResHeld(bool held) {
  resHeld_ = held;
  const double now = BoardNowMs();
  device_->CatchUp(now);
  board_->SetResHeldToGround(held, now);
}

bool BoardHost::CtsNow() {
  const double now = BoardNowMs();
  device_->CatchUp(now);
  return board_->ReadCts(now);
}

}  // namespace quobin::board
