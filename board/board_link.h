#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_host.h"
#include "board/log_entry.h"
#include "sim/attiny13_chip.h"
#include "sim/sim_board.h"

namespace quobin::board {

// What a window shows of the board, and the way its clicks reach it: the serving thread owns
// the BoardHost, publishes a view on every tick and runs the actions a window posted; the
// window's thread takes the view. Both sides hold the lock only to copy.
struct BoardView {
  bool dtr = false, rts = false, txdBreak = false, cts = false;
  sim::ChipState state = sim::ChipState::NoPower;
  bool led1 = false, led2 = false;
  bool uploadedProgram = false;  // else the interface firmware
  bool resHeld = false;
  bool toolConnected = false;
  enum Page : std::uint8_t { Erased, Programmed, WrittenThisRun };
  std::array<Page, sim::Attiny13Chip::kPages> pages{};
  std::vector<LogEntry> entries;  // log entries since the last Take
};

class BoardLink {
 public:
  // Serving thread.
  void Publish(BoardHost& host);
  void RunPosted(BoardHost& host);
  void AddEntry(const LogEntry& entry);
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

}  // namespace quobin::board
