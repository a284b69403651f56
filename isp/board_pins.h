// The chip's pins as the exchange drives them through the port (chip/board_wiring.h says how
// the board wires them). Every bit of an instruction goes through these.
#pragma once

#include "chip/board_wiring.h"
#include "serial/line_sequence.h"
#include "serial/port.h"

namespace quobin {

// MOSI to `one`: DTR off for a 1 (which lets RES go after the board's hold), on for a 0.
inline void SetMosi(bool one) {
  PortSetDtr(DtrForMosi(one) ? 1 : 0);
}
// SCK high (the break on) or low (the break off).
inline void SetSck(bool high) {
  PortSetTxd(BreakForSck(high) ? 1 : 0);
}
// MISO as CTS reads it now.
inline bool ReadMiso() {
  return MisoOfCts(PortReadCts() == 1);
}
// DTR on: RES held low (and MOSI at 0), however long what follows takes.
inline void HoldReset() {
  if (LineSequencer* sequencer = PortSequencer()) {
    LineState lines = sequencer->Lines();
    lines.dtr = true;
    const LineStep step{lines};
    sequencer->Queue({&step, 1});  // behind what is queued, without waiting for it
    return;
  }
  PortSetDtr(1);
}
// The board's supply on RTS.
inline void Supply(bool on) {
  PortSetRts(SupplyOfRts(on) ? 1 : 0);
}

}  // namespace quobin
