// Builds without a USB library to reach FTDI chips through.
#include "serial/ftdi_open.h"

namespace quobin {

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, FtdiOpenFailure& failure) {
  failure = {};
  failure.kind = FtdiOpenFailure::Kind::kNoSupport;
  failure.text = name + ": this build has no FTDI bit-bang support (it needs libftdi1 on Linux)";
  return nullptr;
}

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error) {
  FtdiOpenFailure failure;
  auto bus = OpenFtdiBus(name, failure);
  error = failure.text;
  return bus;
}

}  // namespace quobin
