// The terminal panel's module-level state.
#pragma once

#include <cstdint>

namespace quobin {

// The value of the digits typed into MemoBinOut since the last Enter; 0 at start and after
// every send.
extern std::int32_t DecimalEntry;
// The line of MemoBinIn to which received values are appended (its last line).
extern std::int32_t BinInLine;
// The line of MemoTextIn to which received characters are appended.
extern std::int32_t TextInLine;

// Back to the state at program start (tests).
void ResetTerminalState();

}  // namespace quobin
