// An FTDI chip (the FT232R, or one channel of an FT232H, FT2232H or FT4232H) in synchronous
// bit-bang mode inside an RS232 cable, with the simulated board on
// the cable's far end: the chip as the tool's bit-bang device sees it through libftdi1's calls.
//
// What the chip does, as FTDI documents it, and how the model plays it on the clock (ClockMs,
// real or virtual):
// - Each Write is one USB buffer. It reaches the chip one round trip after the tool handed it
//   over; the chip starts on it then, or when it has finished the bytes before it, whichever
//   is later. So a tool that the machine stops only lengthens the gaps between buffers.
// - The chip clocks one byte per period of its pin clock onto its pins and, for each byte,
//   keeps the pins as they stood just before that byte took effect (one byte behind). Output
//   pins read what they drive, input pins what the cable's receivers give them.
// - It clocks a byte only when it has one and has room for its reading (128 readings wait in
//   its transmit buffer until the host takes them). Otherwise it stalls, and its pins hold
//   what the last byte set.
// - Readings go to the host in 64-byte packets of 62 readings and 2 status bytes: a full
//   packet as soon as it is full, a partial one when the latency timer runs out.
// - FT232R sample lengths are not consistent unless the baud divisor is 1 (its bit-bang
//   erratum: FTDI's engineers, as a user quoted them on the libftdi list in 2010, say the
//   divided clock is not synchronised to the USB clock; the errata sheet lists it, and users
//   report it unchanged in chips of 2016 to 2019). What users saw is what the model plays: no
//   sample shorter than the period; most of them up to a jitter share longer; and now and then
//   (the stretch share) one stretched to anything up to the longest stretch, 1 ms by default,
//   as one user's scope showed at 1000 baud set (pulse widths from 60 us to 1 ms where all
//   should have been alike). The figures are from user reports, not from FTDI; both are
//   settable and drawn from a seed. With the erratum off the edges stand within half the
//   jitter share either side of the mean rate's grid.
// - The H series (FT232H, FT2232H, FT4232H) clock their pins exactly: every sample lasts the
//   period. They sit on high-speed USB: a buffer reaches the chip a 125 us microframe after
//   it was handed over, readings come back in 512-byte packets of 510 readings, and each
//   channel has buffers of its own (FT232H 1 KB, FT2232H 4 KB, FT4232H 2 KB each way).
// Each line of the cable follows its pin at the start of the sample that sets it, through the
// pin map (the transceiver's inversion by default). The model works when it is called: each
// call first plays, each at its own time, every sample due by the clock's reading.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "link/adapter_model.h"
#include "serial/ftdi_bus.h"
#include "sim/sim_board.h"

namespace quobin::sim {

// The chip's buffers (FT232R data sheet: 256-byte receive buffer for data from the host,
// 128-byte transmit buffer for data to it).
inline constexpr int kFt232rWriteBufferBytes = 256;
inline constexpr int kFt232rReadBufferBytes = 128;
// The baud generator's base clock: 48 MHz / 16. A pin rate asked at or above it runs at it,
// with the divisor at 1, and then the samples do not jitter.
inline constexpr double kFt232rMaxPinRateHz = 3e6;
// A full-speed bulk packet carries 64 bytes, of which the first 2 are the modem status.
inline constexpr int kFtdiReadingsPerPacket = 62;
// A high-speed one 512, the same 2 of them the status.
inline constexpr int kFtdiHighSpeedReadingsPerPacket = 510;
// Full-speed USB serves a device once a 1 ms frame, high-speed once a 125 us microframe.
inline constexpr double kFullSpeedRoundTripMs = 1.0;
inline constexpr double kHighSpeedRoundTripMs = 0.125;
// The H series' buffers per channel, each way (their data sheets).
inline constexpr int kFt232hBufferBytes = 1024;
inline constexpr int kFt2232hBufferBytes = 4096;
inline constexpr int kFt4232hBufferBytes = 2048;
// The H series' baud generator runs from 120 MHz / 10 (their fastest UART rate, 12 MBd).
inline constexpr double kHSeriesMaxPinRateHz = 12e6;
// The FT232R erratum as users report it (not FTDI's figures): one sample in this many
// stretched by default, to anything up to kFt232rLongestStretchMs.
inline constexpr double kFt232rStretchShare = 1.0 / 1000;
inline constexpr double kFt232rLongestStretchMs = 1.0;

// What the model plays for each chip: its buffers, packets, USB round trip, channels, and
// whether its clock is exact.
struct FtdiChipFacts {
  FtdiChip chip = FtdiChip::FT232R;
  int writeBufferBytes = kFt232rWriteBufferBytes;
  int readBufferBytes = kFt232rReadBufferBytes;
  int readingsPerPacket = kFtdiReadingsPerPacket;
  double usbRoundTripMs = kFullSpeedRoundTripMs;
  double maxPinRateHz = kFt232rMaxPinRateHz;
  bool exactClock = false;
  int channels = 1;
};
FtdiChipFacts FtdiChipFactsOf(FtdiChip chip);
// The name --sim-ftdi takes ("ft232r", "ft232h", "ft2232h", "ft4232h"); false for another.
bool FtdiChipOfName(std::string_view name, FtdiChip& chip);
// libftdi opens the chip at 9600 baud and the chip's latency timer starts at 16 ms.
inline constexpr int kFtdiDefaultBaud = 9600;
inline constexpr std::uint8_t kFtdiDefaultLatencyMs = 16;
// libftdi's code and text for a call on a device that is gone (unplugged or closed).
inline constexpr int kFtdiDeviceUnavailable = -666;
inline constexpr const char* kFtdiDeviceUnavailableText = "USB device unavailable";

struct Ft232rOptions {
  // The chip modelled (FT232R, FT232H, FT2232H, FT4232H).
  FtdiChip chip = FtdiChip::FT232R;
  FtdiPinMap pins;
  // The pins' rate for each baud asked. libftdi asks the chip for 4 times the rate it is given
  // in bit-bang mode, and users report pin rates of 8, 16 and 32 times it: no factor can be
  // relied on, so the device must measure it. The model takes 16, deliberately not 1.
  double pinRatePerBaud = 16;
  // How far a sample may differ from the pin clock's period, as a share of it (divisor above
  // 1). FTDI gives no figure; an eighth is the model's assumption (longer only, with the
  // erratum; either way without), settable for a test of a worse chip.
  double jitterShare = 0.125;
  // The FT232R's erratum (see above): on by default; the share of samples stretched and the
  // longest a stretched sample lasts. Ignored for the H series, whose clock is exact.
  bool erratum = true;
  double stretchShare = kFt232rStretchShare;
  double longestStretchMs = kFt232rLongestStretchMs;
  // One USB round trip per buffer written; negative: the chip's own (1 ms full speed, 125 us
  // high speed).
  double usbRoundTripMs = -1;
  // One channel (1 to 4, A to D) of a multi-channel chip whose `channelsInTurn` channels all
  // stream at once: they share one high-speed link, which serves them in turn, one microframe
  // each, so a buffer for this channel reaches the chip in the first of its own microframes
  // at least a round trip after it was handed over. Each worker process of a station has its
  // own model of its channel, so the others are taken as busy throughout (the worst case).
  int channel = 1;
  int channelsInTurn = 1;
  // ftdi_read_data waits on the USB transfer: with nothing to return it comes back only with
  // the chip's next packet (a full one, or the latency timer's), so a tool waits on USB rather
  // than spinning. On the real clock only (the call sleeps); off, a Read returns at once.
  bool blockingReads = false;
  std::uint64_t seed = 1;
};

// What the board saw of the sample stream.
struct Ft232rPlayed {
  long samples = 0;
  // Sample lengths between bytes clocked back to back (without a stall between them).
  double shortestMs = std::numeric_limits<double>::infinity();
  double longestMs = 0;
  // How long the output pins stood still between two changes (stalls included): what the
  // board's lines saw of the steps the tool asked for, identical neighbours as one.
  double shortestRunMs = std::numeric_limits<double>::infinity();
  // Stalls: a byte clocked later than the one before it ended (no data or no room).
  long stalls = 0;
  double longestStallMs = 0;
  // Stalls during which the cable held DTR off with the board powered (RES free to rise).
  long stallsWithDtrOff = 0;
  // Samples the erratum stretched, those of them with DTR off and the board powered, and the
  // longest of those.
  long stretched = 0;
  long stretchedWithDtrOff = 0;
  double longestStretchWithDtrOffMs = 0;
};

class Ft232rModel final : public FtdiBus {
 public:
  Ft232rModel(std::shared_ptr<Board> board, const Ft232rOptions& options = {});

  int SetBitMode(std::uint8_t outputMask, FtdiBitMode mode) override;
  int SetBaudRate(int baud) override;
  int SetLatencyTimer(std::uint8_t ms) override;
  int Purge() override;
  // Takes what fits in the chip's receive buffer (bytes handed over and not yet clocked out
  // count against it); the rest is left for a later call.
  int Write(std::span<const std::uint8_t> bytes) override;
  int Read(std::span<std::uint8_t> bytes) override;
  int ReadPins(std::uint8_t& pins) override;
  void Close() override;

  std::string ErrorText() const override { return error_; }
  FtdiChip Chip() const override { return facts_.chip; }
  int ReadBufferBytes() const override { return facts_.readBufferBytes; }
  const FtdiChipFacts& Facts() const { return facts_; }

  // --- For tests and the bench ---
  // The cable is pulled once the chip has taken `bytes` bytes in all: the Write that would go
  // beyond them fails, the bytes not yet clocked out are lost, the lines fall off, and every
  // call from then on returns kFtdiDeviceUnavailable.
  void VanishAfterBytes(long bytes) { vanishAfterBytes_ = bytes; }
  bool Vanished() const { return vanished_; }
  bool Closed() const { return closed_; }
  // The chip was put back into its UART mode (bit mode reset) while it was there.
  bool BitModeWasReset() const { return bitModeReset_; }
  // Closed, and the serial driver has the cable again: the bit mode reset by the close, or
  // the cable gone (the driver takes it anew when it is plugged in).
  bool DriverGivenBack() const { return closed_ && (bitModeReset_ || vanished_); }
  // The pins' rate the chip runs at now, and the mode's output mask.
  double PinRateHz() const;
  std::uint8_t OutputMask() const { return mask_; }
  const Ft232rPlayed& Played() const { return played_; }
  // Starts the record of what was played afresh (after the device's measurement at open).
  void ClearPlayed() {
    played_ = {};
    runFromMs_ = -1;
  }

 private:
  struct Reading {
    std::uint8_t value;
    double playedMs;  // the end of its sample
  };

  bool Unavailable();
  int Fail(int code, const std::string& text);
  // Plays every sample that starts by `t`, and the packets that go by then.
  void Advance(double t);
  void PlaySample(double startMs);
  void SendPackets(double t);
  // When the chip sends its next packet, as far as it can be told at `t`.
  double NextPacketMs(double t) const;
  void Vanish(double t);
  double PeriodMs() const;
  // The end of a sample that starts at `startMs`: the next edge of the pin clock's grid.
  double NextEdgeMs(double startMs);
  bool PinHigh(int pin) const;
  bool LineOn(const FtdiLine& line) const;
  bool LineOnIn(const FtdiLine& line, std::uint8_t pins) const;
  std::uint8_t PinsAt(double t);
  void DriveLines(double t);
  void LinesOff(double t);

  std::shared_ptr<Board> board_;
  Ft232rOptions options_;
  FtdiChipFacts facts_;
  adapter::Draws draws_;
  std::string error_;

  bool bitBang_ = false;
  std::uint8_t mask_ = 0;
  std::uint8_t pins_ = 0xFF;  // the last byte clocked out (the UART's idle levels before)
  int baud_ = kFtdiDefaultBaud;
  std::uint8_t latencyMs_ = kFtdiDefaultLatencyMs;

  struct Pending {
    std::uint8_t value;
    double arrivesMs;
  };
  std::deque<Pending> queue_;     // taken by Write, not yet clocked out
  double clockFreeMs_ = 0;        // the last sample's end
  double lastLengthMs_ = 0;       // the last sample's length
  bool lastStretched_ = false;    // the erratum stretched the sample NextEdgeMs just gave
  double gridFromMs_ = 0;         // the first edge after the last stall
  long gridEdges_ = 0;            // edges since then
  double runFromMs_ = -1;         // when the output pins last changed (-1: not yet seen)
  double roomFromMs_ = 0;         // when the host last made room in a full transmit buffer
  std::deque<Reading> readings_;  // clocked, not yet taken by the host
  std::size_t entered_ = 0;       // readings_ whose samples have played ...
  std::size_t sent_ = 0;          // ... and of those, the ones in packets the host can read
  double timerFromMs_ = 0;        // the latency timer's last start (the last packet sent)

  bool dtrOn_ = false, rtsOn_ = false, breakOn_ = false;  // the lines as last driven

  long taken_ = 0;
  long vanishAfterBytes_ = -1;
  bool vanished_ = false;
  bool closed_ = false;
  bool bitModeReset_ = false;
  Ft232rPlayed played_;
};

}  // namespace quobin::sim
