// The terminal's hot path: one Timer1 tick that drains 500 waiting bytes into MemoBinIn and
// MemoTextIn while both already hold their 5,000 lines, offscreen, with the recording device
// behind the port. Prints the median tick time, alone and with the two memos repainted, and
// their ratio to the 10 ms target (a tenth of the 100 ms polling period).
#include <QApplication>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "serial/clock.h"
#include "serial/port.h"
#include "serial/recording_device.h"
#include "ui/panel_terminal.h"
#include "ui/terminal_state.h"
#include "ui/tform1.h"

namespace {

constexpr int kWaitingBytes = 500;
constexpr int kWarmupTicks = 20;
constexpr int kTicks = 200;
constexpr double kTargetMs = 10.0;
constexpr int kTerminalTab = 2;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A memo holding its full 5,000 lines, each as long as reception leaves them.
void Fill(QPlainTextEdit* memo, const QString& line) {
  QStringList lines;
  for (int i = 0; i < quobin::kReceiveMemoLines; ++i) lines << line;
  memo->setPlainText(lines.join(QLatin1Char('\n')));
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quobin;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;  // the window reads its settings file from the working directory
  std::filesystem::current_path(dir.path().toStdString());
  auto board = InstallRecordingBoard();

  TForm1 form;
  form.show();
  form.TabControl1->setCurrentIndex(kTerminalTab);
  form.Timer1->stop();  // ticked by hand below
  TerminalPanel& t = *form.PanelTerminal;
  Fill(t.MemoBinIn, QStringLiteral("255 ").repeated(11));
  Fill(t.MemoTextIn, QString(26, QLatin1Char('x')));
  BinInLine = TextInLine = kReceiveMemoLines - 1;
  QCoreApplication::processEvents();

  // A board talking mixed data: printable text, control bytes, line ends, high bytes.
  std::vector<std::uint8_t> bytes(kWaitingBytes);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;  // Numerical Recipes' LCG
    b = static_cast<std::uint8_t>(seed >> 24);
  }

  std::vector<double> tick, tickAndPaint;
  for (int i = 0; i < kWarmupTicks + kTicks; ++i) {
    board->ClearLog();
    board->Receive(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    t.Timer1Timer();
    const double handlerMs = MsSince(t0);
    t.MemoBinIn->viewport()->repaint();
    t.MemoTextIn->viewport()->repaint();
    const double paintedMs = MsSince(t0);
    if (i >= kWarmupTicks) {
      tick.push_back(handlerMs);
      tickAndPaint.push_back(paintedMs);
    }
  }
  if (t.MemoBinIn->document()->blockCount() != kReceiveMemoLines ||
      t.MemoTextIn->document()->blockCount() != kReceiveMemoLines || !board->rx.empty()) {
    std::printf("the memos did not stay at their cap, or bytes were left waiting\n");
    return 1;
  }

  const double median = Median(tick), painted = Median(tickAndPaint);
  std::printf("Timer1 tick, %d bytes into two memos of %d lines, %d ticks:\n", kWaitingBytes,
              kReceiveMemoLines, kTicks);
  std::printf("  median tick          %.3f ms   (target %.0f ms, ratio %.3f)\n", median, kTargetMs,
              median / kTargetMs);
  std::printf("  median tick + paint  %.3f ms   (target %.0f ms, ratio %.3f)\n", painted, kTargetMs,
              painted / kTargetMs);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  PortClose();
  return 0;
}
