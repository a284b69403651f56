// The chip's pins as the exchange drives them through a port (chip/board_wiring.h says how
// the board wires them). Every bit of an instruction goes through these.
#pragma once

#include "chip/board_wiring.h"
#include "serial/line_sequence.h"
#include "serial/port.h"

namespace quobin {

// MOSI to `one`: DTR off for a 1 (which lets RES go after the board's hold), on for a 0.
inline void SetMosi(const Port& port, bool one) {
  port.SetDtr(DtrForMosi(one) ? 1 : 0);
}
// SCK high (the break on) or low (the break off).
inline void SetSck(const Port& port, bool high) {
  port.SetTxd(BreakForSck(high) ? 1 : 0);
}
// MISO as CTS reads it now.
inline bool ReadMiso(const Port& port) {
  return MisoOfCts(port.ReadCts() == 1);
}
// The line states of a queued sequence with MOSI at `one` and SCK `high`.
inline void SetMosi(LineState& lines, bool one) {
  lines.dtr = DtrForMosi(one);
}
inline void SetSck(LineState& lines, bool high) {
  lines.brk = BreakForSck(high);
}
// DTR on in a queued sequence: RES held low (and MOSI at 0).
inline void HoldReset(LineState& lines) {
  SetMosi(lines, false);
}
// DTR on: RES held low (and MOSI at 0), however long what follows takes.
inline void HoldReset(const Port& port) {
  if (LineSequencer* sequencer = port.Sequencer()) {
    LineState lines = sequencer->Lines();
    HoldReset(lines);
    const LineStep step{lines};
    sequencer->Queue({&step, 1});  // behind what is queued, without waiting for it
    return;
  }
  port.SetDtr(1);
}
// The board's supply on RTS.
inline void Supply(const Port& port, bool on) {
  port.SetRts(SupplyOfRts(on) ? 1 : 0);
}

}  // namespace quobin
