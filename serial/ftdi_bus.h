// An FTDI USB serial chip in synchronous bit-bang mode, as the tool's bit-bang device drives it:
// the calls of libftdi1 it needs, one for one, so that the library on a real cable and a model
// of the chip stand behind the same seam.
//
// In synchronous bit-bang mode the chip clocks the bytes written to it out to its eight pins,
// one byte per period of its baud-rate clock, and for each byte returns the pins as they stood
// just before that byte took effect (one byte behind). With nothing left to send, or no room
// for the reading, it stops, and its pins hold what the last byte set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quobin {

// The chips this mode serves. The FT232R's bit-bang sample lengths jitter and now and then
// stretch unless its baud divisor is 1 (its erratum, shared by the BM and FT2232C/D chips);
// the H series (FT232H, FT2232H, FT4232H) clock their pins exactly.
enum class FtdiChip { FT232R, FT232H, FT2232H, FT4232H, Other };

// The H series: high-speed USB (125 us microframes, 512-byte packets) and an exact pin clock.
inline bool IsHighSpeedChip(FtdiChip chip) {
  return chip == FtdiChip::FT232H || chip == FtdiChip::FT2232H || chip == FtdiChip::FT4232H;
}
// The chip's name as data sheets give it ("FT232R", "FT4232H"; "FTDI chip" for one of the
// others).
inline const char* FtdiChipName(FtdiChip chip) {
  switch (chip) {
    case FtdiChip::FT232R:
      return "FT232R";
    case FtdiChip::FT232H:
      return "FT232H";
    case FtdiChip::FT2232H:
      return "FT2232H";
    case FtdiChip::FT4232H:
      return "FT4232H";
    case FtdiChip::Other:
      break;
  }
  return "FTDI chip";
}

// libftdi1's bit modes that the device uses (ftdi_set_bitmode's mode argument).
enum class FtdiBitMode : std::uint8_t {
  Reset = 0x00,            // BITMODE_RESET: back to the UART
  SynchronousBang = 0x04,  // BITMODE_SYNCBB
};

class FtdiBus {
 public:
  virtual ~FtdiBus() = default;

  // Each call mirrors the libftdi1 function named with it and returns what that returns:
  // 0 (or a count) on success, a negative libftdi error code on failure; ErrorText() then
  // holds ftdi_get_error_string's text.

  // ftdi_set_bitmode(outputMask, mode): pins whose bit is set in outputMask are outputs.
  virtual int SetBitMode(std::uint8_t outputMask, FtdiBitMode mode) = 0;
  // ftdi_set_baudrate: the rate asked for; the pins' rate follows from it by a factor that
  // differs between chips and library versions, so the device measures it.
  virtual int SetBaudRate(int baud) = 0;
  // ftdi_set_latency_timer: how long (ms, 1 to 255) the chip holds back a partial read-back
  // packet before it sends it.
  virtual int SetLatencyTimer(std::uint8_t ms) = 0;
  // ftdi_tcioflush: drops what waits to go out and what came back unread.
  virtual int Purge() = 0;
  // ftdi_write_data: queues the bytes to be clocked out; the number taken, or negative.
  virtual int Write(std::span<const std::uint8_t> bytes) = 0;
  // ftdi_read_data: the readings that have come back, at most bytes.size() of them (the
  // packets' two status bytes already taken off); 0 when none has come yet, negative on
  // failure.
  virtual int Read(std::span<std::uint8_t> bytes) = 0;
  // ftdi_read_pins: the pins as they stand now, outside the sample stream.
  virtual int ReadPins(std::uint8_t& pins) = 0;
  // ftdi_usb_close: leaves bit-bang mode and gives the cable back to the kernel's serial
  // driver. Safe to call more than once.
  virtual void Close() = 0;

  virtual std::string ErrorText() const = 0;
  virtual FtdiChip Chip() const = 0;
  // Readings the chip buffers for the host before it stops clocking (128 on the FT232R).
  virtual int ReadBufferBytes() const = 0;
};

// One line of the cable on one of the chip's pins (0 to 7), with its polarity: `onIsLow` when
// the line's "on" (DTR or RTS asserted, the break's space, CTS asserted) is a 0 on the pin.
struct FtdiLine {
  int pin = 0;
  bool onIsLow = true;

  bool operator==(const FtdiLine&) const = default;
};

// Where the four lines the board uses sit on the chip's pins. The default is an FT232R in an
// RS232 cable, whose transceiver inverts every line: D0 = TXD, D2 = RTS#, D3 = CTS#, D4 = DTR#.
struct FtdiPinMap {
  FtdiLine txd{0, true};
  FtdiLine rts{2, true};
  FtdiLine cts{3, true};
  FtdiLine dtr{4, true};

  bool operator==(const FtdiPinMap&) const = default;
};

}  // namespace quobin
