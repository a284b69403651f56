// Reading the board's ATtiny13 in programming mode: the read instructions besides those of
// the upload, and the steps quobin-flash runs through ProgramFlash's step: the read-back that
// verifies an upload, the read of the whole flash, and the read of the fuse, lock and
// calibration bytes. Every read is one four-byte instruction whose answer comes back while
// its fourth byte shifts, so a byte read costs 19.2 ms. A chip that stopped answering reads
// as a constant CTS level, which would pass for data: after every page of reads (or the
// reads of the fuses) a signature byte proves the chip still listened, and when it did not,
// the step enters programming mode again and reads that page again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "isp/exchange.h"
#include "isp/instructions.h"
#include "isp/profiles.h"
#include "isp/sessions.h"

namespace quobin {

// One read instruction, every phase of its four bytes.
inline constexpr double kReadInstructionMs = 4 * kIspBitsPerByte * 4 * kIspPhaseMs;  // 19.2 ms
// The waits of reading `pages` pages with the checks: each page's bytes and one signature
// byte after it, the whole signature after the last page.
double PageReadMs(int pages);
// The waits of ChipInfoStep: its five reads and the signature after them.
double InfoReadMs();

// What a read step did beyond its reads: the pages it read again after the chip had stopped
// answering in them, and where it was when the chip stopped for good.
struct ReadReport {
  bool began = false;
  int page = -1;            // the page being read (or -1 for the fuse reads)
  std::vector<int> reread;  // pages read again after a stop, in order
  // The chip's lock bits are in mode 3 (LB1 and LB2 programmed), which disables reading and
  // verification: the data sheet gives no value for such a read, so nothing was compared.
  bool readLocked = false;
  std::uint8_t lockBits = kFactoryLockBits;
};

// Reads the lock bits (confirmed by a signature byte, read again after a stop) into the
// report; false when the chip could not be brought back, or (with readLocked set) when they
// are in mode 3.
bool ReadableByLock(ChipSession& chip, ReadReport& report);

// The read-back of an upload of `image` up to `top`, as ProgramFlash takes them. Every address
// the upload sent, 0 to 32 * PageCount(top) - 1, is compared with the image (0xFF past its
// end). The chip decodes only the address bits of its 1 KB, so an
// image byte at an address A of 1024 or more went to the chip's byte A mod 1024, as its
// program counter would also fetch it from there: that byte must equal the image at A as well
// as at A mod 1024. Each of the chip's pages is read once; its own addresses are compared as
// soon as it is read, those of 1024 and up once all are, so the first difference named is the
// lowest address whose byte the chip does not hold.
class VerifyStep final : public ProgrammingStep {
 public:
  struct Difference {
    int address;  // in the image (above 1023 for a byte that wrapped onto the chip)
    std::uint8_t chip, file;
  };
  // `progress` counts the pages read back (maximum: the chip pages the upload wrote).
  // `checkLock`: the lock bits are read first and a chip in mode 3 is refused; a run that has
  // just erased the chip (which clears them) leaves it out.
  VerifyStep(std::span<const std::uint8_t> image, std::uint16_t top, ProgressSink* progress,
             bool checkLock = true)
      : image_(image), top_(top), progress_(progress), checkLock_(checkLock) {}
  bool Run(ChipSession& chip) override;

  std::optional<Difference> difference;
  int pagesVerified = 0;
  ReadReport report;

 private:
  std::span<const std::uint8_t> image_;
  std::uint16_t top_;
  ProgressSink* progress_;
  bool checkLock_;
};

// The chip's whole flash, page by page, after the lock bits said it may be read.
class ReadFlashStep final : public ProgrammingStep {
 public:
  explicit ReadFlashStep(ProgressSink* progress) : progress_(progress) {}
  bool Run(ChipSession& chip) override;

  std::array<std::uint8_t, kFlashBytes> flash{};
  int pagesRead = 0;
  ReadReport report;

 private:
  ProgressSink* progress_;
};

// The bytes that say how the chip is set up. A programmed fuse or lock bit reads 0. (The
// signature is the run's: it reaches the step only with the ATtiny13's.)
struct ChipInfo {
  std::uint8_t lowFuse = 0;
  std::uint8_t highFuse = 0;
  std::uint8_t lockBits = 0;
  std::array<std::uint8_t, kOscillatorCalibrationBytes> calibration{};
};

class ChipInfoStep final : public ProgrammingStep {
 public:
  bool Run(ChipSession& chip) override;

  ChipInfo info;
  ReadReport report;
};

}  // namespace quobin
