#include "ui/terminal_state.h"

namespace quobin {

std::int32_t DecimalEntry = 0;
std::int32_t BinInLine = 0;
std::int32_t TextInLine = 0;

void ResetTerminalState() {
  DecimalEntry = 0;
  BinInLine = 0;
  TextInLine = 0;
}

}  // namespace quobin
