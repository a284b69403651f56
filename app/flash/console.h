// quobin-flash's status and progress on the console: each status on a line of its own, each
// progress bar on one line that it redraws on a terminal. Elsewhere (a file, a pipe, an IDE's
// console) a redrawn bar would pile dozens of bars onto one line, so a bar is a line at the
// start of its step and one at its end.
#pragma once

#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include "isp/profiles.h"

namespace quobin::flash {

inline constexpr int kProgressWidth = 32;

// Whether the console's lines reach a terminal: standard output, or standard error where
// --json and the make form send them (std::cout then writes into std::cerr's buffer).
inline bool LinesGoToTerminal() {
  const int fd = std::cout.rdbuf() == std::cerr.rdbuf() ? STDERR_FILENO : STDOUT_FILENO;
  return isatty(fd) != 0;
}

class ConsoleStatus : public StatusSink {
 public:
  void ShowStatus(const std::string& text) override {
    EndProgressLine();
    std::cout << text << std::endl;
  }
  // Ends the bar's line; off a terminal, a step that stopped before its last position gets its
  // end line here, where it stood.
  void EndProgressLine() {
    if (progressShown && !redraw && endLine) endLine();
    if (progressShown) std::cout << '\n';
    progressShown = false;
    endLine = nullptr;
    endOwner = nullptr;
  }
  bool progressShown = false;
  // Redraws the bar in place with \r; decided once, when the run starts.
  bool redraw = LinesGoToTerminal();
  // Off a terminal: draws the running bar's end line (without its line end).
  std::function<void()> endLine;
  const void* endOwner = nullptr;  // the bar whose end line that is
};

// A bar of pages on one line; each sink its own line, named by what it counts.
class ConsoleProgress : public ProgressSink {
 public:
  ConsoleProgress(ConsoleStatus& status, const char* what) : status_(status), what_(what) {}
  ~ConsoleProgress() override {
    if (status_.endOwner == this) status_.EndProgressLine();
  }
  ConsoleProgress(const ConsoleProgress&) = delete;
  ConsoleProgress& operator=(const ConsoleProgress&) = delete;
  void SetMaximum(int maximum) override {
    status_.EndProgressLine();
    maximum_ = maximum;
    position_ = 0;
  }
  void SetPosition(int position) override {
    if (position == 0 || maximum_ <= 0) return;  // the bar returning to 0 at the end
    if (status_.redraw) {
      std::cout << '\r';
      Draw(position);
      std::cout << std::flush;
      status_.progressShown = true;
      return;
    }
    if (!status_.progressShown) {
      // The step's first line, before its first position is done.
      Draw(0);
      std::cout << std::endl;
      status_.progressShown = true;
    }
    position_ = position;
    status_.endLine = [this] { Draw(position_); };
    status_.endOwner = this;
    if (position == maximum_) status_.EndProgressLine();
  }

 private:
  void Draw(int position) const {
    const int filled = position * kProgressWidth / maximum_;
    std::cout << "[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kProgressWidth - filled), '.') << "] "
              << position << "/" << maximum_ << " " << what_;
  }

  ConsoleStatus& status_;
  const char* what_;
  int maximum_ = 0;
  int position_ = 0;
};

}  // namespace quobin::flash
