// The recording board behind the port, for the exchange's and the sequence's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "serial/port.h"
#include "serial/recording_device.h"
#include "tests/support/module_state.h"

namespace quobin {

class IspTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = InstallRecordingBoard();
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    board->ClearLog();
  }
  std::shared_ptr<RecordingBoard> board;
};

}  // namespace quobin
