// Builds without a USB library to reach FTDI chips through.
#include "serial/ftdi_open.h"
#include "serial/ftdi_open_words.h"

namespace quobin {

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, FtdiOpenFailure& failure) {
  failure = {};
  failure.kind = FtdiOpenFailure::Kind::kNoSupport;
  failure.text = FtdiFailureWords(name, failure, TextLanguage::English);
  return nullptr;
}

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error) {
  FtdiOpenFailure failure;
  auto bus = OpenFtdiBus(name, failure);
  error = failure.text;
  return bus;
}

}  // namespace quobin
