#include "isp/chip_access.h"

#include <algorithm>
#include <cstddef>

#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/port.h"

namespace quobin {

namespace {

constexpr int kSignatureBytes = static_cast<int>(kAttiny13Signature.size());
// The reads of ChipInfoStep: the low and high fuse, the lock bits, the calibration bytes.
constexpr int kInfoReads = 3 + kOscillatorCalibrationBytes;

using PageBytes = std::array<std::uint8_t, kPageBytes>;

// Reads `reads` with the check after it (`last`: the whole signature). When the chip did not
// answer the check, it enters programming mode again and reads once more, within the
// re-entries one step may take. False when the chip could not be brought back.
template <typename Reads>
bool ReadChecked(ChipSession& chip, bool last, ReadReport& report, Reads reads) {
  int attempts = 0;
  while (true) {
    reads();
    if (chip.StillListening(last)) return true;
    if (chip.Vanished() || !chip.Reenter(attempts)) return false;
    report.reread.push_back(report.page);
  }
}

// A page the chip stopped answering in is read again in parts of this many bytes, each with
// its own check and its own re-entries. A whole page with its check takes 33 reads (0.63 s);
// on a machine that stops the tool every few hundred milliseconds it may never fit between
// two stops, where a part of 8 bytes (9 reads, 0.17 s) does. A page read without a stop is
// read whole.
constexpr int kRereadPartBytes = 8;
static_assert(kPageBytes % kRereadPartBytes == 0);

bool ReadPage(ChipSession& chip, int page, bool last, PageBytes& bytes, ReadReport& report) {
  report.page = page;
  const auto readBytes = [&](int from, int count) {
    for (int i = from; i < from + count; ++i)
      bytes[static_cast<std::size_t>(i)] =
          chip.Exchange(ReadProgramInstruction(page * kPageBytes + i));
  };
  readBytes(0, kPageBytes);
  if (chip.StillListening(last)) return true;
  int attempts = 0;
  if (chip.Vanished() || !chip.Reenter(attempts)) return false;
  report.reread.push_back(page);
  for (int from = 0; from < kPageBytes; from += kRereadPartBytes) {
    const bool lastPart = from + kRereadPartBytes == kPageBytes;
    if (!ReadChecked(chip, last && lastPart, report, [&] { readBytes(from, kRereadPartBytes); }))
      return false;
  }
  return true;
}

void SetMaximum(ProgressSink* progress, int maximum) {
  if (progress) progress->SetMaximum(maximum);
}

void SetPosition(ProgressSink* progress, int position) {
  if (progress) progress->SetPosition(position);
}

}  // namespace

bool ReadableByLock(ChipSession& chip, ReadReport& report) {
  const int page = report.page;
  report.page = -1;
  const bool read = ReadChecked(
      chip, false, report, [&] { report.lockBits = chip.Exchange(ReadLockBitsInstruction()); });
  report.page = page;
  if (!read) return false;
  // Mode 3: LB1 and LB2 both programmed (0).
  report.readLocked = (report.lockBits & kLockBitsMask) == 0;
  return !report.readLocked;
}

double PageReadMs(int pages) {
  if (pages <= 0) return 0;
  const int reads = pages * (kPageBytes + 1) + (kSignatureBytes - 1);
  return reads * kReadInstructionMs;
}

double InfoReadMs() {
  return (kInfoReads + kSignatureBytes) * kReadInstructionMs;
}

bool VerifyStep::Run(ChipSession& chip) {
  report.began = true;
  if (checkLock_ && !ReadableByLock(chip, report)) return false;
  const int sent = PageCount(top_) * kPageBytes;  // the addresses the upload sent
  const int pages = std::min(PageCount(top_), kFlashPages);
  SetMaximum(progress_, pages);
  std::array<std::uint8_t, kFlashBytes> held{};
  for (int p = 0; p < pages; ++p) {
    PageBytes bytes;
    if (!ReadPage(chip, p, p == pages - 1, bytes, report)) return false;
    for (int i = 0; i < kPageBytes; ++i) {
      const int address = p * kPageBytes + i;
      const std::uint8_t got = bytes[static_cast<std::size_t>(i)];
      held[static_cast<std::size_t>(address)] = got;
      const std::uint8_t want = ImageByte(image_, address);
      if (got != want) {
        difference = Difference{address, got, want};
        return false;
      }
    }
    pagesVerified = p + 1;
    SetPosition(progress_, p + 1);
  }
  // Bytes past the chip's 1 KB landed on the byte 1024 lower (or a multiple of it).
  for (int address = kFlashBytes; address < sent; ++address) {
    const std::uint8_t got = held[static_cast<std::size_t>(address % kFlashBytes)];
    const std::uint8_t want = ImageByte(image_, address);
    if (got != want) {
      difference = Difference{address, got, want};
      return false;
    }
  }
  return true;
}

bool ReadFlashStep::Run(ChipSession& chip) {
  report.began = true;
  if (!ReadableByLock(chip, report)) return false;
  SetMaximum(progress_, kFlashPages);
  for (int p = 0; p < kFlashPages; ++p) {
    PageBytes bytes;
    if (!ReadPage(chip, p, p == kFlashPages - 1, bytes, report)) return false;
    std::copy(bytes.begin(), bytes.end(), flash.begin() + p * kPageBytes);
    pagesRead = p + 1;
    SetPosition(progress_, p + 1);
  }
  return true;
}

bool ChipInfoStep::Run(ChipSession& chip) {
  report.began = true;
  report.page = -1;
  return ReadChecked(chip, true, report, [&] {
    info.lowFuse = chip.Exchange(ReadLowFuseInstruction());
    info.highFuse = chip.Exchange(ReadFuseHighInstruction());
    info.lockBits = chip.Exchange(ReadLockBitsInstruction());
    for (int i = 0; i < kOscillatorCalibrationBytes; ++i)
      info.calibration[static_cast<std::size_t>(i)] = chip.Exchange(ReadCalibrationInstruction(i));
  });
}

}  // namespace quobin
