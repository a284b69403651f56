// Builds without a USB library to reach FTDI chips through.
#include "serial/ftdi_open.h"

namespace quobin {

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error) {
  error = name + ": this build has no FTDI bit-bang support (it needs libftdi1 on Linux)";
  return nullptr;
}

}  // namespace quobin
