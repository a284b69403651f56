/*
 * Words a board event by its kind, then has LogLine put the event's time column in front.
 */
#include "board/log_line.h"

#include <cstdio>

namespace quobin::board {

std::string LogLine(double timeMs, const std::string& text) {
  char time[32];
  // Ten places is a minimum: 1000000.000 takes eleven and shifts the text right; snprintf cuts the
  // column at 31 characters.
  std::snprintf(time, sizeof time, "%10.3f ms  ", timeMs);
  return time + text;
}

std::string EventLine(const sim::BoardEvent& e) {
  std::string what;
  // No default: a kind without a case leaves the text empty, and its line shows only the time.
  switch (e.kind) {
    case sim::BoardEventKind::PowerOn:
      what = "power on";
      break;
    case sim::BoardEventKind::PowerOff:
      what = "power off";
      break;
    case sim::BoardEventKind::Reset:
      what = "reset";
      break;
    case sim::BoardEventKind::Running:
      what = "chip running";
      break;
    case sim::BoardEventKind::ProgrammingMode:
      what = "programming mode";
      break;
    case sim::BoardEventKind::ChipErased:
      what = "chip erased";
      break;
    case sim::BoardEventKind::PageWritten:
      what = "page " + std::to_string(e.page) + " written";
      break;
    case sim::BoardEventKind::Violation:
      what = "violation: " + e.text;
      break;
  }
  return LogLine(e.timeMs, what);
}

}  // namespace quobin::board
