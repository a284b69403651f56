// The programming run itself, shared by the flash sequence and the EEPROM sessions: the steps
// every session opens and closes with, and the Run that enters programming mode (with its
// retries), erases, writes pages and EEPROM bytes, checks that the chip still listens and
// recovers when it does not. Internal to isp/.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>

#include "hex/hex_image.h"
#include "isp/board_pins.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/instructions.h"
#include "isp/link.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::isp_run {

void ProcessMessages(const FlashProfile& profile);

void ShowStatus(const FlashProfile& profile, const char* text);

void SetProgressMaximum(const FlashProfile& profile, int maximum);

void SetProgressPosition(const FlashProfile& profile, int position);

void LinesOff(const Port& port);

// The board powered, its lines idle.
void LinesIdle(const Port& port);

// A pulse train ends with DTR off, and RES lets go about a millisecond later. Before anything
// that follows a train (a repaint of the window, the status line of a console, the first bit
// of the next instruction, whose data window of a 1 bit would add its 0.45 ms to the pulse's
// off half), the run calls HoldReset (isp/board_pins.h): RES is then held however long it
// takes, and with the break on SCK stands still, so the chip sees nothing. The next bit sets
// MOSI to its data anyway.

// Holds the run: marks a run in progress while it lives and, when a run ends early (a message
// handler threw), still leaves the lines idle, the progress at 0 and the priority normal.
class RunGuard {
 public:
  RunGuard(const IspLink& link, const FlashProfile& profile) : link_(link), profile_(profile) {
    running_ = true;
  }
  ~RunGuard() {
    if (!finished_) {
      LinesIdle(link_.port);
      SetProgressPosition(profile_, 0);
      PriorityNormal();
    }
    running_ = false;
  }
  void Finished() { finished_ = true; }
  // A run in progress on this thread: a call from one of its message points (which run on
  // the run's own thread) must not start another. Runs on other threads, each with a link of
  // its own, go on side by side.
  static bool Active() { return running_; }

 private:
  static inline thread_local bool running_ = false;
  const IspLink& link_;
  const FlashProfile& profile_;
  bool finished_ = false;
};

// The opening of every session: messages let through, the board restarted when the profile
// says so, real-time priority, the lines idle with the board powered.
void OpenSession(const IspLink& link, const FlashProfile& profile);

// The end of every session: the lines off for the closing train, the outcome in the status,
// the board powered with its lines idle, the progress at 0, normal priority.
void CloseSession(const IspLink& link, const FlashProfile& profile, bool ok, RunGuard& guard);

FlashProfile MakeProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, bool restart,
                         const PulseTrains& trains);

// Whether entering programming mode may succeed at another try after failing this way: a stop
// of the machine can cut the echo or the signature, but a device that refuses the line calls
// or has gone, or a chip whose clock does not allow the phases, stays so.
bool WorthAnotherTry(FlashFailure failure);

// One run of the sequence, from the reset pulse trains to the last check.
class Run final : public ChipSession {
 public:
  // `image`: what WritePage sends and PageSpoiled compares with (none for a session that
  // writes no flash).
  // `link`: the port, clock and image the run drives.
  Run(const IspLink& link, const FlashProfile& profile, SessionResult& result,
      std::span<const std::uint8_t> image = {})
      : link_(link), profile_(profile), result_(result), image_(image) {}

  const IspLink& Link() const { return link_; }
  bool Vanished() const override { return link_.port.Vanished() != 0; }
  IspClock Clock() const override { return link_.clock; }

  // The reset pulse trains, Programming Enable with its echo, and the signature. The first
  // time (`first`) the status shows the busy text and messages are let through after the
  // echo, as the run's second message point.
  // With phases shorter than kIspPhaseMs, the low fuse follows, and the run goes on at the
  // profile's phase only if the chip's clock allows it.
  // All of it is timed: a port whose pulses or 1 bits keep DTR off as long as the board holds
  // RES, or whose break outlasts what was asked, ends the entry as soon as that shows (after
  // the trains, after each byte of Programming Enable, after the signature) with PortUnfit,
  // whatever the chip answered. Nothing has been erased then; the cause is the port, not the
  // board.
  bool EnterProgrammingMode(bool first);

  // Chip Erase and its wait, up to the first page.
  void Erase(int pages);

  // Page p's loads (unless they went out already) and its write, then the wait. On a device
  // that plays whole runs, with the fast profile, the loads of page `next` (none: -1) go out
  // behind the wait and the check, while their answers come back.
  void WritePage(int p, int next = -1);

  // The whole signature read last stays in the result (for the cause of a run lost at the end).
  bool StillListening(bool last) override;

  // Whether the last wait by RDY/BSY gave up with the chip still busy (result_.busyMs says
  // after how long). A chip that answers busy and no longer listens is one that left
  // programming mode (its program may drive MISO): the check after the step tells them apart.
  bool BusyTimedOut() const { return busyTimedOut_; }

  // Writes the given bytes of the image into the EEPROM. Each byte is written, waited for,
  // and followed by the signature byte that says the chip still listens; when it does not, the
  // run enters programming mode again and writes that byte again (an EEPROM byte is erased
  // and written in one go, so a write cut short is mended by the next), at most
  // kEepromByteRecoveries times for one byte.
  bool WriteEepromBytes(const EepromImage& image);
  // The given bytes of the image read back: false with EepromMismatch at the first that
  // differs (failedAt names it; its bytes go to `written` and `read` where given).
  bool ReadBackEeprom(const EepromImage& image, std::uint8_t* written = nullptr,
                      std::uint8_t* read = nullptr);
  // ChipSession: the bytes written, then read back.
  bool WriteEeprom(const EepromImage& image) override {
    return WriteEepromBytes(image) && ReadBackEeprom(image);
  }

  // Reads the lock bits, confirmed by a signature byte; when the chip stopped listening, it is
  // entered again as at the start (a recovery at the start, at most kEntryRetries times).
  bool ReadLockBitsAtStart(std::uint8_t& lockBits);

  // Reads the EEPROM bytes `which` names into `eeprom`, then the whole signature, which says
  // the chip listened to the end; when it did not, the run enters programming mode again and
  // reads them again (at most kReadRecoveries times). `showProgress`: a step per byte.
  bool ReadEepromConfirmed(std::array<std::uint8_t, kEepromBytes>& eeprom,
                           const std::bitset<kEepromBytes>& which, bool showProgress);

  // Whether the bytes of page p that came back from the chip have a 0 where the image has a
  // 1: programming only clears bits, so only an erase mends that.
  bool PageSpoiled(int p);

  // Enters programming mode at the start of the run. A missing echo, or a signature that is
  // not the same wrong one twice in a row, may be a stop of the machine in the middle of it:
  // tried again, up to kEntryRetries times. The same wrong signature twice is another
  // part in the socket; a device that refuses the line calls or has gone is not tried again.
  bool EnterAtStart();

  // Enters programming mode again after the chip stopped listening at a step, at most `limit`
  // times for one step. False with the failure set when it could not: the re-entry itself
  // failed the last time (no echo, a wrong signature, the device gone), or the chip had stopped
  // listening after this step too often.
  bool Reenter(int& attempts, int limit, bool last);

  bool Reenter(int& attempts) override { return Reenter(attempts, kReadRecoveries, false); }
  std::uint8_t Exchange(const IspInstruction& instruction) override { return Send(instruction); }

  bool Fail(FlashFailure failure);

 private:
  std::uint8_t Send(const IspInstruction& instruction) {
    checkAnswer_.reset();
    return SendInstruction(link_, instruction, timing_);
  }

  bool EnterTimed(bool first);
  // Programming Enable, through the device whole (`whole`), the slow-port exchange (`slow`) or
  // byte by byte, with the busy status and a message point after its echo the first time;
  // the echo in `echo` (-1: none came). False when a faked break showed (PortUnfit has failed
  // the run).
  bool SendEnable(bool first, bool whole, bool slow, std::int32_t& echo);
  // Before Programming Enable: whether CTS comes from status reports, and whether the entry
  // goes with the slow-port exchange (see PortReport::slowPort).
  void ChooseEntryExchange();
  // The slow-port entry found no chip through stretches past the hold: the port, as measured.
  bool SlowPortUnfit();
  // The chip answered through the slow-port exchange: the run goes on with the slow-port
  // profile (RES held when the stretches passed the hold), at the phase the chip's clock needs.
  bool EnteredSlow();
  // After the first entry with RES held: whether it is held at GND (see kHoldProbeMs).
  bool ProbeHold();

  // Whether what the port's calls did so far rules the port out (only for the fault `only`,
  // when given): then the run fails with PortUnfit. The figures stay in the result for the
  // cause either way.
  bool PortUnfit(PortFault only = PortFault::None);
  // Whether a device whose samples may stretch (the FT232R's bit-bang erratum) could keep
  // DTR off, in a 1 bit or a pulse with such a sample in it, as long as the board holds RES,
  // as the board itself shows once a run (after the first signature, before the erase): then
  // the run fails with PortUnfit (PortFault::SampleStretch), nothing erased.
  bool StretchUnfit();
  // The probe keeps DTR off this much longer than the worst stretch it stands for.
  static constexpr double kStretchProbeMargin = 1.1;

  // Programming Enable's byte that the chip answers with the echo of the second.
  static constexpr std::size_t kEchoByte = 2;

  // Reads the low fuse (still at kIspPhaseMs) and checks the profile's phase against the clock
  // it selects.
  bool ClockAllowsPhase();

  // Polls RDY/BSY until the chip says ready, for at most `limitMs` after the instruction that
  // made it busy (which has just been sent or queued), whose work takes the chip `workMs` by
  // the data sheet. Each poll ends with DTR on and the break on. On a device that plays whole
  // runs of line states, the device first holds the lines for `workMs` on its own clock, then
  // one poll and the check after the step (signature byte 0) go out together: when that poll
  // finds the chip ready, the check's answer is kept for StillListening.
  // With `preload` at 0 or more, that page's loads are queued behind the poll and the check.
  bool WaitReady(double limitMs, double workMs, int preload);

  // Queues the 32 loads of page p.
  void QueueLoads(int p);
  // Whether page p reads back as the image sent it (over unerased flash: with no 1 where the
  // image has a 0).
  bool PageAsSent(int p);

  const IspLink link_;
  const FlashProfile& profile_;
  SessionResult& result_;
  std::span<const std::uint8_t> image_;
  IspTiming timing_;     // the exchange of the instructions sent now
  PortMonitor monitor_;  // the port's timing while entering programming mode
  bool busyTimedOut_ = false;
  // Signature byte 0 as read right behind the poll that found the chip ready (WaitReady on a
  // device that plays whole runs), until anything else is sent.
  std::optional<std::uint8_t> checkAnswer_;
  // The page whose loads went out behind the last wait (-1: none).
  int preloaded_ = -1;
  // Until a chip is found busy after the data sheet's time, the device's wait is that time.
  bool chipKeepsWorkTime_ = true;
  // The last wait's loads met a busy chip, so WritePage reads its page back; a page not as
  // sent fails the next StillListening, as a chip that stopped listening does.
  bool loadsMetBusyChip_ = false;
  bool holdProbed_ = false;  // the board's hold was shown to outlast a stretched sample
  bool pageUnconfirmed_ = false;
  double phaseMs_ = kIspPhaseMs;  // the phase ClockAllowsPhase found for the chip's clock
  // The slow-port profile: taken by the run (or forced by the profile) and its exchange.
  bool slowProfile_ = false;
  SlowPortExchange slow_;
  CtsReports reports_;
};

}  // namespace quobin::isp_run
