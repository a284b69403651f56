#include "sim/board_event.h"

#include <cstdio>

namespace quobin::sim {

std::string DescribeEvent(const BoardEvent& event) {
  char time[32];
  std::snprintf(time, sizeof time, "%10.3f ms  ", event.timeMs);
  std::string what;
  switch (event.kind) {
    case BoardEventKind::PowerOn:
      what = "supply on";
      break;
    case BoardEventKind::PowerOff:
      what = "supply off";
      break;
    case BoardEventKind::Reset:
      what = "RES low: chip in reset";
      break;
    case BoardEventKind::Running:
      what = "RES released: chip running";
      break;
    case BoardEventKind::ProgrammingMode:
      what = "serial programming enabled";
      break;
    case BoardEventKind::ChipErased:
      what = "chip erased";
      break;
    case BoardEventKind::PageWritten:
      what = "page " + std::to_string(event.page) + " written";
      break;
    case BoardEventKind::Violation:
      what = "VIOLATION: " + event.text;
      break;
  }
  return time + what;
}

}  // namespace quobin::sim
