// The module-level state of the core (serial/, hex/) at its start values for each test, in one
// place: a test that shares a process with others (a whole test program under Wine runs as one)
// finds what a freshly started program finds, and a module that gains state gains its reset
// here. The window's modules add theirs in window_state.h.
#pragma once

#include <gtest/gtest.h>

#include "hex/hex_image.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::testing {

// Before a test: no port open, the platform's own resolution of port names, the flash image as
// at program start (all 0, ImageTop 0, no last load), the virtual clock from 0, and no
// real-time priority calls (the suite never busy-waits under real-time scheduling).
inline void ResetModuleState() {
  PortClose();
  SetDeviceResolver({});
  ResetFlashImage();
  UseVirtualClock();
  SetPriorityPlatformCalls(false);
}

// After a test: the port closed, the platform's resolution, the real clock and the priority
// calls, as a program has them.
inline void RestoreModuleState() {
  PortClose();
  SetDeviceResolver({});
  UseRealClock();
  SetPriorityPlatformCalls(true);
}

// A test on the core's module state: reset before it, restored after it.
class ModuleStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModuleState(); }
  void TearDown() override { RestoreModuleState(); }
};

}  // namespace quobin::testing
