// What the tests of uploads into the simulated board share: the flash an upload must leave,
// sinks that keep the run's texts, and a test with the simulated board behind COM1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isp/profiles.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {

// The flash after an upload of `bin`: its bytes, erased flash after them.
inline std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> Expected(
    const std::vector<std::uint8_t>& bin) {
  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> flash;
  flash.fill(0xFF);
  std::copy(bin.begin(), bin.end(), flash.begin());
  return flash;
}

struct Texts : StatusSink, ProgressSink {
  std::vector<std::string> status;
  std::vector<std::string> progress;
  void ShowStatus(const std::string& t) override { status.push_back(t); }
  void SetMaximum(int m) override { progress.push_back("max:" + std::to_string(m)); }
  void SetPosition(int p) override { progress.push_back(std::to_string(p)); }
};

class UploadTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = sim::InstallSimBoard();
    board->onEvent = [this](const sim::BoardEvent& e) { events.push_back(e); };
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);  // as the window leaves the port after start-up
  }
  int Pages(sim::BoardEventKind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  std::shared_ptr<sim::Board> board;
  std::vector<sim::BoardEvent> events;
};

}  // namespace quobin
