// The choice of serial port, shared by the start-up steps, the "COM" menu and the terminal's
// baud change.
#pragma once

#include <cstdint>

namespace quobin {

// 1 to 256: the port COM1 to COM256 that the program opens; 0: no port. 3 until the settings
// file has been read.
extern std::int32_t PortNumber;

// The port the user chose last: PortNumber while it names one; after a COM item whose open
// failed (PortNumber is then 0), the port of that open. 0 when none was ever chosen.
std::int32_t ChosenPortNumber();

// Back to the state at program start (tests).
void ResetPortSelection();

}  // namespace quobin
