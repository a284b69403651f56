/*
 * Trades board state for window actions between two threads through one mutex. Publish swaps in a
 * fresh snapshot, AddEntry appends to its log, and Take copies it out and empties the log; Post
 * queues closures that RunPosted calls in the order they came.
 */
#include "board/board_link.h"

#include <algorithm>

namespace quobin::board {

void BoardLink::Publish(BoardHost& host) {
  sim::Board& b = host.board();
  BoardView v;
  v.dtr = b.Dtr();
  v.rts = b.Powered();
  v.txdBreak = b.BreakOn();
  v.cts = host.CtsNow();
  v.state = b.State();
  v.led1 = host.Led1();
  v.led2 = host.Led2();
  v.uploadedProgram = host.RunsUploadedProgram();
  v.resHeld = host.ResHeld();
  v.toolConnected = host.ToolIsConnected();
  const auto& flash = b.Flash();
  for (int p = 0; p < sim::Attiny13Chip::kPages; ++p) {
    const auto* first = flash.data() + p * sim::Attiny13Chip::kPageBytes;
    bool erased = std::all_of(first, first + sim::Attiny13Chip::kPageBytes,
                              [](std::uint8_t x) { return x == sim::Attiny13Chip::kErased; });
    v.pages[p] = erased ? BoardView::Erased : BoardView::Programmed;
  }
  // Comes after the erased test and overrides it; page numbers out of range are dropped.
  for (int p : host.PagesWrittenThisRun()) {
    if (p >= 0 && p < sim::Attiny13Chip::kPages) v.pages[p] = BoardView::WrittenThisRun;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries no window has taken yet move into the new view; replacing it whole would lose them.
  v.entries = std::move(view_.entries);
  view_ = std::move(v);
}

void BoardLink::RunPosted(BoardHost& host) {
  std::vector<std::function<void(BoardHost&)>> actions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With the queue swapped out, the actions run unlocked, so one that calls Post or AddEntry
    // does not deadlock.
    actions.swap(posted_);
  }
  for (auto& action : actions) action(host);
}

void BoardLink::AddEntry(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_.entries.push_back(entry);
}

BoardView BoardLink::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardView v = view_;
  view_.entries.clear();
  return v;
}

void BoardLink::Post(std::function<void(BoardHost&)> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(action));
}

}  // namespace quobin::board
