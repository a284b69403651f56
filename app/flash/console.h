// quobin-flash's status and progress on the console: each status on a line of its own, each
// progress bar on one line that it redraws.
#pragma once

#include <iostream>
#include <string>

#include "isp/isp.h"

namespace quobin::flash {

inline constexpr int kProgressWidth = 32;

class ConsoleStatus : public StatusSink {
 public:
  void ShowStatus(const std::string& text) override {
    EndProgressLine();
    std::cout << text << std::endl;
  }
  void EndProgressLine() {
    if (progressShown) std::cout << '\n';
    progressShown = false;
  }
  bool progressShown = false;
};

// A bar of pages on one line; each sink its own line, named by what it counts.
class ConsoleProgress : public ProgressSink {
 public:
  ConsoleProgress(ConsoleStatus& status, const char* what) : status_(status), what_(what) {}
  void SetMaximum(int maximum) override {
    status_.EndProgressLine();
    maximum_ = maximum;
  }
  void SetPosition(int position) override {
    if (position == 0 || maximum_ <= 0) return;  // the bar returning to 0 at the end
    const int filled = position * kProgressWidth / maximum_;
    std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kProgressWidth - filled), '.') << "] "
              << position << "/" << maximum_ << " " << what_ << std::flush;
    status_.progressShown = true;
  }

 private:
  ConsoleStatus& status_;
  const char* what_;
  int maximum_ = 0;
};

}  // namespace quobin::flash
