#include "sim/avr_program.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <vector>

namespace quobin::sim {

namespace {

constexpr const char* kCoreName = "attiny13";
constexpr char kPortName = 'B';
constexpr double kMsPerSecond = 1000.0;
// A board process advances the chip every few milliseconds. After a longer gap (the process
// was stopped or starved) the chip catches up at most this much and lets the rest go, so that
// serving the port never waits behind seconds of simulation.
constexpr double kMaxCatchUpMs = 1000.0;
// The core's data addresses are 16 bits wide.
constexpr std::size_t kDataSpaceBytes = 0x10000;

// The core reports crashes and unknown opcodes by these messages; the board shows the
// chip's state instead, and a program never writes to the board's console.
void QuietLogger(avr_t*, const int, const char*, va_list) {}

// Pacing is the board's: the core never sleeps the process while the program sleeps.
void NoHostSleep(avr_t*, avr_cycle_count_t) {}

}  // namespace

AvrProgram::AvrProgram(std::span<const std::uint8_t> flash, double clockHz)
    : clockHz_(clockHz > 0 ? clockHz : kClockHz), cyclesPerMs_(clockHz_ / kMsPerSecond) {
  avr_global_logger_set(&QuietLogger);
  avr_ = avr_make_mcu_by_name(kCoreName);
  if (!avr_) return;
  avr_init(avr_);
  // The core keeps the data space (registers, I/O, 64 bytes of SRAM) in a block just as large
  // and writes into it unchecked: a program whose stack pointer wanders past RAMEND (any byte
  // pattern uploaded as a program can set it so) would write past the block and bring the
  // whole board down. The block is widened to the 16-bit data space the core can address, so
  // such writes land in bytes the chip does not have, as they go nowhere on a real part.
  if (void* data = std::realloc(avr_->data, kDataSpaceBytes)) {
    avr_->data = static_cast<std::uint8_t*>(data);
    std::fill(avr_->data + avr_->ramend + 1, avr_->data + kDataSpaceBytes, std::uint8_t{0});
  }
  avr_->frequency = static_cast<std::uint32_t>(clockHz_);
  avr_->vcc = avr_->avcc = avr_->aref = kBoardSupplyMillivolts;
  avr_->log = LOG_NONE;
  avr_->gdb_port = 0;
  avr_->sleep = &NoHostSleep;
  std::vector<std::uint8_t> image(kFlashBytes, 0xFF);
  std::copy_n(flash.begin(), std::min(flash.size(), kFlashBytes), image.begin());
  avr_loadcode(avr_, image.data(), static_cast<std::uint32_t>(image.size()), 0);
  avr_->state = cpu_Stopped;
}

AvrProgram::~AvrProgram() {
  if (!avr_) return;
  avr_terminate(avr_);
  // The core leaves its signal lines (names, hooks, blocks, the pool's table) to the process;
  // a board makes a new chip for every upload, so they are given back here. Lines the core
  // allocated as a block were entered in the pool one after the other, at neighbouring
  // addresses: each such run is one block, freed through its first line.
  std::vector<avr_irq_t*> lines(avr_->irq_pool.irq, avr_->irq_pool.irq + avr_->irq_pool.count);
  std::size_t i = 0;
  while (i < lines.size()) {
    avr_irq_t* first = lines[i];
    std::size_t n = 1;
    if (first && (first->flags & IRQ_FLAG_ALLOC)) {
      while (i + n < lines.size() && lines[i + n] == first + n &&
             (lines[i + n]->flags & IRQ_FLAG_ALLOC)) {
        ++n;
      }
    }
    if (first) avr_free_irq(first, static_cast<std::uint32_t>(n));
    i += n;
  }
  std::free(avr_->irq_pool.irq);
  std::free(avr_);
}

void AvrProgram::Start(double timeMs) {
  if (!avr_) return;
  avr_reset(avr_);
  avr_->state = cpu_Running;
  ApplyInputs();
  running_ = true;
  halted_ = false;
  startMs_ = timeMs;
  startCycle_ = avr_->cycle;
}

void AvrProgram::Stop(double timeMs) {
  Advance(timeMs);
  running_ = false;
  if (avr_) avr_->state = cpu_Stopped;
}

void AvrProgram::Receive(std::uint8_t, double, std::vector<TimedByte>&) {}

void AvrProgram::Advance(double timeMs) {
  if (!avr_ || !running_ || halted_) return;
  double dueMs = timeMs - startMs_;
  double doneMs = static_cast<double>(avr_->cycle - startCycle_) / cyclesPerMs_;
  if (dueMs - doneMs > kMaxCatchUpMs) {
    // Let the time beyond the catch-up limit pass with the chip unaware of it.
    startMs_ += dueMs - doneMs - kMaxCatchUpMs;
    dueMs = timeMs - startMs_;
  }
  const auto due = startCycle_ + static_cast<std::uint64_t>(std::max(0.0, dueMs) * cyclesPerMs_);
  while (avr_->cycle < due) {
    // The real chip's program counter has 9 bits and wraps to 0 past the last word (an
    // erased flash runs through to the start again); the core would call that a crash.
    if (avr_->pc > avr_->flashend) avr_->pc &= avr_->flashend;
    int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) {
      halted_ = true;
      return;
    }
  }
}

std::uint8_t AvrProgram::OutputLevels() const {
  if (!avr_ || !running_) return 0;
  avr_ioport_state_t state{};
  if (avr_ioctl(avr_, AVR_IOCTL_IOPORT_GETSTATE(kPortName), &state) != 0) return 0;
  return static_cast<std::uint8_t>(state.port & state.ddr & kBoardPinMask);
}

std::uint8_t AvrProgram::OutputDirections() const {
  if (!avr_ || !running_) return 0;
  avr_ioport_state_t state{};
  if (avr_ioctl(avr_, AVR_IOCTL_IOPORT_GETSTATE(kPortName), &state) != 0) return 0;
  return static_cast<std::uint8_t>(state.ddr & kBoardPinMask);
}

void AvrProgram::SetButton(Button button, bool pressed) {
  pressed_[button == Button::S1 ? 0 : 1] = pressed;
  ApplyInputs();
}

void AvrProgram::SetAnalogInput(int channel, double volts) {
  if (!avr_ || (channel != 2 && channel != 3)) return;
  double clamped = std::clamp(volts, 0.0, kSupplyVolts);
  avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel),
                static_cast<std::uint32_t>(std::lround(clamped * 1000.0)));
}

std::uint64_t AvrProgram::Cycles() const {
  return avr_ ? avr_->cycle - startCycle_ : 0;
}

void AvrProgram::ApplyInputs() {
  if (!avr_) return;
  // A released button leaves its pin at the pull-up's high level; a pressed one grounds it.
  const int pins[2] = {kBoardS1Pin, kBoardS2Pin};
  for (int i = 0; i < 2; ++i) {
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPortName), pins[i]),
                  pressed_[i] ? 0 : 1);
  }
}

}  // namespace quobin::sim
