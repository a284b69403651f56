// The board vanishing in the middle of an exchange, with the simulated board in-process on the
// virtual clock: its adapter pulled out (every call of the device failing at once from a
// chosen call on) or its supply lead coming off (the calls still reach a board that no longer
// answers). Nothing may crash or wait past the time-outs; the programming run ends with
// normal priority and its guard released.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chip/board_firmware.h"
#include "serial/port.h"
#include "sim/firmware_model.h"
#include "sim/sim_board.h"
#include "tests/hardening/fault_devices.h"
#include "tests/ui/form_fixture.h"
#include "ui/flash_run.h"
#include "ui/panel_interface.h"
#include "ui/panel_oszi.h"
#include "ui/panel_upload.h"

namespace quobin::testing {
namespace {

// The read time-out a COM choice and the start-up set: a missing reply byte costs this + 1 ms.
constexpr double kStartTimeoutMs = 300;
constexpr double kReadWaitMs = kStartTimeoutMs + 1;
// Line calls and clock readings themselves take virtual time: this much per call is ample.
constexpr double kCallSlackMs = 0.1;

enum class Vanish { AdapterPulled, SupplyOff };

const char* VanishName(Vanish v) {
  return v == Vanish::AdapterPulled ? "AdapterPulled" : "SupplyOff";
}

class VanishFixture : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    ResetFlashImage();
    ResetUploadState();
    sim = std::make_shared<sim::Board>();
    sim->program = std::make_shared<sim::FirmwareModel>();
    sim->onEvent = [this](const sim::BoardEvent& e) {
      if (e.kind == sim::BoardEventKind::PageWritten) ++pagesWritten;
    };
    auto board = sim;
    auto p = plan;
    SetDeviceResolver([board, p](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<VanishingDevice>(std::make_unique<sim::SimBoard>(board), p);
    });
    TForm1& f = MakeForm();
    f.show();
    f.Timer1->stop();
    f.Timer2->stop();  // the tests run the handlers themselves
  }

  // The next run vanishes after `calls` device calls (negative: never), in the given way.
  void PlanVanish(long calls, Vanish how) {
    *plan = VanishPlan{};
    plan->callsBeforeVanishing = calls;
    plan->failCalls = how == Vanish::AdapterPulled;
    if (how == Vanish::SupplyOff) {
      plan->onVanish = [b = sim] {
        b->supplyConnected = false;
        b->SetRts(b->Powered(), ClockMs());  // the board takes the lead's state at once
      };
    }
    sim->supplyConnected = true;
  }

  // Runs `handler`; returns the virtual time it took.
  template <typename Handler>
  double Timed(Handler handler) {
    const double start = ClockMs();
    handler();
    return ClockMs() - start;
  }

  std::shared_ptr<sim::Board> sim;
  std::shared_ptr<VanishPlan> plan = std::make_shared<VanishPlan>();
  int pagesWritten = 0;  // pages the chip took, over all runs
};

// --- Mid-upload ---------------------------------------------------------------------------

class VanishMidUpload : public VanishFixture, public ::testing::WithParamInterface<Vanish> {
 protected:
  void SetUp() override {
    VanishFixture::SetUp();
    form->TabControl1->setCurrentIndex(1);
    CurrentHexFile = std::string(QUOBIN_FIXTURES_DIR) + "/blink.hex";
    QObject::connect(form->PanelUpload->uploadStatus, &QLineEdit::textChanged,
                     [this](const QString& t) {
                       if (t == QString::fromLatin1(kStatusBusy)) callsAtEcho = plan->calls;
                     });
    // A whole run first: how many calls and how long.
    PlanVanish(-1, GetParam());
    pagesWritten = 0;
    fullRunMs = Timed([this] { Reload(); });
    fullRunCalls = plan->calls;
    fullRunPages = pagesWritten;
    ASSERT_EQ(Status(), kStatusOk);
    ASSERT_GT(callsAtEcho, 0);
  }

  void Reload() { QTest::mouseClick(form->PanelUpload->reloadButton, Qt::LeftButton); }
  std::string Status() const { return form->PanelUpload->uploadStatus->text().toStdString(); }

  // Call counts to vanish at, from the first call to the last.
  std::vector<long> Points() const {
    std::vector<long> points;
    for (double f : {0.0, 0.001, 0.01, 0.05, 0.2, 0.5, 0.8, 0.99, 0.9999}) {
      points.push_back(static_cast<long>(f * static_cast<double>(fullRunCalls)));
    }
    points.push_back(callsAtEcho - 1);
    points.push_back(callsAtEcho);
    return points;
  }

  double fullRunMs = 0;
  long fullRunCalls = 0;
  int fullRunPages = 0;
  long callsAtEcho = 0;  // calls made when the run showed its busy status
};

TEST_P(VanishMidUpload, RunEndsInTimeWithNormalPriorityAndNoSuccessBeforeTheEcho) {
  for (long point : Points()) {
    SCOPED_TRACE("vanishing after call " + std::to_string(point) + " of " +
                 std::to_string(fullRunCalls));
    PlanVanish(point, GetParam());
    const double took = Timed([this] { Reload(); });
    ASSERT_TRUE(plan->vanished);
    EXPECT_LE(took, fullRunMs + kCallSlackMs * fullRunCalls);
    EXPECT_FALSE(PriorityIsRealtime());
    EXPECT_FALSE(ProgrammingHandlerActive());
    EXPECT_EQ(form->PanelUpload->ProgressBar2->value(), 0);
    EXPECT_FALSE(form->Timer1->isActive());
    // Gone before the chip could echo Programming Enable: the run says so.
    if (point < callsAtEcho - 1) {
      EXPECT_EQ(Status(), kStatusFailed);
    }
    if (GetParam() == Vanish::SupplyOff) {  // the lines still reach the board: left idle
      EXPECT_FALSE(sim->Dtr());
      EXPECT_FALSE(sim->BreakOn());
      EXPECT_TRUE(sim->Powered());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, VanishMidUpload,
                         ::testing::Values(Vanish::AdapterPulled, Vanish::SupplyOff),
                         [](const auto& info) { return std::string(VanishName(info.param)); });

// Gone at or after the echo: the run ends in "   ok" only when every page reached the chip
// before the board went (it may then still go during the closing pulses).
class GoneAfterTheEcho : public VanishMidUpload {
 protected:
  void ExpectNoSuccess() {
    int cut = 0;
    for (long point : Points()) {
      if (point < callsAtEcho) continue;
      SCOPED_TRACE("vanishing after call " + std::to_string(point));
      PlanVanish(point, GetParam());
      pagesWritten = 0;
      Reload();
      ASSERT_TRUE(plan->vanished);
      if (pagesWritten < fullRunPages) {
        ++cut;
        EXPECT_NE(Status(), kStatusOk) << pagesWritten << " of " << fullRunPages << " pages";
      }
      EXPECT_FALSE(PriorityIsRealtime());
    }
    EXPECT_GT(cut, 0);
  }
};

// The port's device reports that it went: the run stops and says "   Fehler".
TEST_P(GoneAfterTheEcho, IsNoSuccess) {
  ExpectNoSuccess();
}
INSTANTIATE_TEST_SUITE_P(Ways, GoneAfterTheEcho, ::testing::Values(Vanish::AdapterPulled),
                         [](const auto& info) { return std::string(VanishName(info.param)); });

// A board whose supply lead alone comes off after the echo leaves the port as it was: the
// run sends its erase and pages into nothing and reports "   ok", since the sequence hears
// from the chip only at Programming Enable and never reads the flash back. That limit is
// kept: hearing more would mean instructions the sequence does not send.

// --- Mid-poll and mid-capture -------------------------------------------------------------

struct ExchangeCase {
  const char* name;
  int tab;            // the panel's selection
  int replyBytes;     // the reads of one exchange
  double fixedWaits;  // its waits, without the reads
  void (*run)(TForm1&);
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(Vanish v, std::ostream* os) {
  *os << VanishName(v);
}

class VanishMidExchange : public VanishFixture,
                          public ::testing::WithParamInterface<std::tuple<ExchangeCase, Vanish>> {};

TEST_P(VanishMidExchange, EndsWithinItsReadTimeOuts) {
  const auto& [c, how] = GetParam();
  form->TabControl1->setCurrentIndex(c.tab);
  form->Timer2->stop();
  PlanVanish(-1, how);
  c.run(*form);
  const long callsOfAWholeExchange = plan->calls;
  ASSERT_GT(callsOfAWholeExchange, c.replyBytes);
  // Every missing reply costs its read time-out; nothing else may wait.
  const double bound = c.fixedWaits + c.replyBytes * kReadWaitMs +
                       kCallSlackMs * static_cast<double>(callsOfAWholeExchange);
  // Every call of a poll; the first calls and then every fifth of a capture (each point of a
  // capture with a silent board costs its 61 or 62 read time-outs).
  constexpr long kFirstPointsEach = 4;
  const long stride = std::max(1L, callsOfAWholeExchange / 5);
  for (long point = 0; point <= callsOfAWholeExchange;
       point += point < kFirstPointsEach ? 1 : stride) {
    SCOPED_TRACE("vanishing after call " + std::to_string(point));
    PlanVanish(point, how);
    const double took = Timed([&] { c.run(*form); });
    ASSERT_LE(took, bound);
    ASSERT_EQ(plan->vanished, point < callsOfAWholeExchange);
  }
  // Gone from the start, the poll shows what missing replies show: pins low, 0 V.
  PlanVanish(0, how);
  c.run(*form);
  if (c.tab == 3) {
    EXPECT_FALSE(form->PanelInterface->pinb0Box->isChecked());
    EXPECT_EQ(form->PanelInterface->adc2Value->text(), QStringLiteral(" 0 V"));
    EXPECT_EQ(form->PanelInterface->adc3Value->text(), QStringLiteral(" 0 V"));
  }
}

constexpr double kPollGapsMs = 2 * 2;  // the poll's two 2 ms gaps
constexpr double kOneChannelWaitMs = 200;
constexpr double kTwoChannelWaitMs = 20;

INSTANTIATE_TEST_SUITE_P(
    Exchanges, VanishMidExchange,
    ::testing::Combine(
        ::testing::Values(ExchangeCase{"Poll", 3, 5, kPollGapsMs,
                                       [](TForm1& f) { f.PanelInterface->Timer2Timer(); }},
                          ExchangeCase{"OneChannelCapture", 4, kOneChannelSamples,
                                       kOneChannelWaitMs,
                                       [](TForm1& f) { f.PanelOszi->Button4Click(); }},
                          ExchangeCase{"TwoChannelCapture", 4, kTwoChannelBytes, kTwoChannelWaitMs,
                                       [](TForm1& f) { f.PanelOszi->Button5Click(); }}),
        ::testing::Values(Vanish::AdapterPulled, Vanish::SupplyOff)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + VanishName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace quobin::testing
