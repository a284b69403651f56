// The Windows build's station backend: it starts no worker processes, and its refusal names
// what needs them (several ports, serial numbers, the log, --repeat) but not --json, which a
// run on one port takes there as anywhere.
#include <gtest/gtest.h>

#include <string>

#include "app/flash/station_platform.h"

namespace quobin::flash {
namespace {

TEST(StationWin32, TheRefusalNamesWhatNeedsWorkersAndNotJson) {
  std::string why;
  EXPECT_FALSE(WorkersAvailable(why));
  EXPECT_NE(why.find("several ports, --serial, --log, --repeat"), std::string::npos) << why;
  EXPECT_NE(why.find("--port NAME"), std::string::npos) << why;
  EXPECT_EQ(why.find("--json,"), std::string::npos) << why;
  WorkerHandle handle;
  std::string error;
  EXPECT_FALSE(StartWorker({"quobin-flash"}, handle, error));
  EXPECT_EQ(error, why);
}

}  // namespace
}  // namespace quobin::flash
