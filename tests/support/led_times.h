// What a board program's output says of LED1: the times it came on, and their period.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace quobin::testing {

// The times (ms, each line's leading number) at which LED1 came on, from the last line holding
// `from` on.
inline std::vector<double> Led1OnTimes(const std::string& output, const std::string& from) {
  std::vector<double> times;
  std::istringstream in(output);
  std::string line;
  bool counting = false;
  while (std::getline(in, line)) {
    if (line.find(from) != std::string::npos) {
      counting = true;
      times.clear();
    }
    if (counting && line.find("LED1 (green) on") != std::string::npos)
      times.push_back(std::stod(line));
  }
  return times;
}

// The middle of the periods between the times: the board notices an LED on its ticks, and a
// late tick can merge periods, which the median leaves out.
inline double MedianPeriodMs(const std::vector<double>& times) {
  std::vector<double> periods;
  for (std::size_t i = 1; i < times.size(); ++i) periods.push_back(times[i] - times[i - 1]);
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return periods[periods.size() / 2];
}

}  // namespace quobin::testing
