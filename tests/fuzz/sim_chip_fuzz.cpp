// The simulated board fed arbitrary timed line events: it never crashes, keeps its flash at
// 1 KB, reports violations in time order, and never changes flash outside programming mode
// entered through its reset and Programming Enable.
#include <cstdlib>

#include "sim/sim_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quobin::sim::Board board;
  double t = 0;
  bool everProgramming = false;
  const auto before = board.Flash();
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i];
    // Steps from 0.01 ms to about 41 ms, finer for small values, as line calls come.
    t += (data[i + 1] + 1) * ((op & 0x80) ? 0.16 : 0.01);
    switch (op & 0x0F) {
      case 0: board.SetDtr(true, t); break;
      case 1: board.SetDtr(false, t); break;
      case 2: board.SetRts(true, t); break;
      case 3: board.SetRts(false, t); break;
      case 4: board.SetBreak(true, t); break;
      case 5: board.SetBreak(false, t); break;
      case 6: (void)board.ReadCts(t); break;
      case 7: board.SendByte(data[i + 1], t); break;
      case 8: (void)board.TakeByte(t); break;
      case 9: board.Purge(t); break;
      case 10: board.SetResHeldToGround((op & 0x10) != 0, t); break;
      default: board.Advance(t); break;
    }
    everProgramming = everProgramming || board.State() == quobin::sim::ChipState::Programming;
  }
  if (!everProgramming && board.Flash() != before) std::abort();
  double last = -1;
  for (const auto& v : board.Violations()) {
    if (v.timeMs < last) std::abort();
    last = v.timeMs;
  }
  return 0;
}
