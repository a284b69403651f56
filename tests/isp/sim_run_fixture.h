// What the tests of runs against the simulated chip share: the programs built for the tests,
// read whole, and sinks that keep the run's status texts and progress positions.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "isp/flash_result.h"
#include "isp/profiles.h"

namespace quobin {

inline std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

inline std::vector<std::uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A step as a failed expectation names it: "page 3", "EEPROM byte 20".
inline void PrintTo(const RunStep& step, std::ostream* os) {
  switch (step.kind) {
    case RunStep::Kind::AtStart:
      *os << "the start";
      return;
    case RunStep::Kind::Erase:
      *os << "the erase";
      return;
    case RunStep::Kind::Page:
      *os << "page " << step.number;
      return;
    case RunStep::Kind::EepromByte:
      *os << "EEPROM byte " << step.number;
      return;
    case RunStep::Kind::EepromRead:
      *os << "the EEPROM read";
      return;
  }
}

// The status texts and progress positions of a run; `atPosition` (when set) acts at each.
struct RunTexts : StatusSink, ProgressSink {
  std::vector<std::string> status;
  std::vector<int> positions;
  std::function<void(int)> atPosition;
  void ShowStatus(const std::string& t) override { status.push_back(t); }
  void SetMaximum(int) override {}
  void SetPosition(int p) override {
    positions.push_back(p);
    if (atPosition) atPosition(p);
  }
};

}  // namespace quobin
