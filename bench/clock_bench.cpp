// How exactly WaitMs keeps the 0.15 ms phases of the bit-serial exchange, on the real clock:
// the overshoot of WaitMs(0.15) over many calls, and the cost of one clock reading. Prints
// the figures and their ratios to the targets (median overshoot 1 µs, 99th percentile 5 µs).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "chip/board_wiring.h"
#include "serial/clock.h"

namespace {

constexpr int kCalls = 10'000;
constexpr double kPhaseMs = quobin::kIspPhaseMs;  // the window's phase, the wait measured
constexpr double kMedianTargetUs = 1.0;
constexpr double kP99TargetUs = 5.0;
constexpr int kReadings = 1'000'000;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  using namespace quobin;
  UseRealClock();

  double t0 = ClockMs();
  double sink = 0;
  for (int i = 0; i < kReadings; ++i) sink += ClockMs();
  double perReadingNs = (ClockMs() - t0) * 1e6 / kReadings;

  std::vector<double> overshootUs;
  overshootUs.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    double before = ClockMs();
    WaitMs(kPhaseMs);
    double after = ClockMs();
    overshootUs.push_back((after - before - kPhaseMs) * 1000.0);
  }
  double median = Percentile(overshootUs, 0.5);
  double p99 = Percentile(overshootUs, 0.99);
  double worst = Percentile(overshootUs, 1.0);

  std::printf("ClockMs reading:            %.1f ns\n", perReadingNs);
  std::printf("WaitMs(0.15) overshoot over %d calls:\n", kCalls);
  std::printf("  median %.3f us   (target %.1f us, ratio %.2f)\n", median, kMedianTargetUs,
              median / kMedianTargetUs);
  std::printf("  p99    %.3f us   (target %.1f us, ratio %.2f)\n", p99, kP99TargetUs,
              p99 / kP99TargetUs);
  std::printf("  worst  %.3f us\n", worst);
  return sink < 0 ? 1 : 0;  // keeps the readings from being optimised away
}
