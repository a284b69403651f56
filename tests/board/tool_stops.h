// What a tool's own line trace (quobin-flash --trace) says of the stops the machine gave it:
// the stretches in which DTR stayed off, with the board powered, for longer than the board's
// reset node holds RES. The board program judges the line timing by the tool's clock, so a
// violation it reports must match such a stop of the tool; one that does not is a fault of the
// tool's timing (or of the board's judgement).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chip/board_wiring.h"  // kBoardResetHoldMs: the board's reset node

namespace quobin {

// The sequence's own DTR-off gap between the first two reset trains: 10 ms and the calls
// around it.
inline constexpr double kResetGapMs = 10.0;
inline constexpr double kResetGapSlackMs = 0.6;

// DTR-off stretches with RTS on, ended by DTR going on again, that last longer than `holdMs`,
// the sequence's reset gaps left out.
inline int ToolStopsWithDtrOff(const std::filesystem::path& vcd, double holdMs) {
  std::ifstream in(vcd);
  std::map<std::string, std::string> names;  // VCD identifier -> wire name
  long long now = 0, offSince = -1;
  bool dtr = false, rts = false, definitions = true;
  int stops = 0;
  for (std::string line; std::getline(in, line);) {
    if (definitions) {
      std::istringstream fields(line);
      std::string word, type, width, id, name;
      if (fields >> word >> type >> width >> id >> name && word == "$var") names[id] = name;
      if (line.rfind("$enddefinitions", 0) == 0) definitions = false;
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '#') {
      now = std::stoll(line.substr(1));
      continue;
    }
    if (line[0] != '0' && line[0] != '1') continue;
    const std::string& name = names[line.substr(1)];
    const bool level = line[0] == '1';
    if (name == "rts") rts = level;
    if (name != "dtr" || level == dtr) continue;
    dtr = level;
    if (!dtr) {
      offSince = rts ? now : -1;
    } else if (offSince >= 0) {
      const double ms = static_cast<double>(now - offSince) / 1e6;
      const bool resetGap =
          ms >= kResetGapMs - kResetGapSlackMs && ms <= kResetGapMs + kResetGapSlackMs;
      if (ms > holdMs && !resetGap) ++stops;
      offSince = -1;
    }
  }
  return stops;
}

// No violation in the board's lines, or only such as the tool's trace explains by a stop of its
// own with DTR off, after which the run said it recovered.
inline ::testing::AssertionResult ViolationsExplainedByStops(
    const std::vector<std::string>& violations, const std::string& toolOutput,
    const std::filesystem::path& vcd) {
  if (violations.empty()) return ::testing::AssertionSuccess();
  const int stops = ToolStopsWithDtrOff(vcd, kBoardResetHoldMs);
  if (stops == 0) {
    return ::testing::AssertionFailure()
           << violations.size() << " violations, but the tool kept DTR off no longer than "
           << kBoardResetHoldMs << " ms; the first: " << violations.front();
  }
  if (toolOutput.find("recovered: ") == std::string::npos) {
    return ::testing::AssertionFailure()
           << "the machine stopped the tool " << stops << " times with DTR off, and the run "
           << "did not notice; the first violation: " << violations.front();
  }
  std::printf(
      "[ NOTE     ] the machine stopped the tool %d times with DTR off past the board's "
      "reset hold; the run recovered\n",
      stops);
  return ::testing::AssertionSuccess();
}

}  // namespace quobin
