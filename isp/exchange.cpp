#include <cstddef>

#include "hex/hex_image.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

std::int32_t IspResponse = 0;

void IspTransferByte(std::int32_t value) {
  IspTransferByte(value, IspTiming{});
}

void IspTransferByte(std::int32_t value, const IspTiming& timing) {
  const double phaseMs = timing.phaseMs;
  const bool endOfClock = timing.sample == CtsSample::EndOfClock;
  IspResponse = 0;
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    PortSetDtr((value & mask) != 0 ? 0 : 1);  // DTR off is a 1 bit on MOSI
    WaitMs(phaseMs);
    IspResponse *= 2;
    PortSetTxd(0);  // SCK falls: the chip puts its next bit on MISO
    WaitMs(phaseMs);
    if (endOfClock && PortReadCts() == 1) IspResponse += 1;
    PortSetTxd(1);  // SCK rises: the chip samples MOSI
    WaitMs(phaseMs);
    PortSetDtr(1);
    if (!endOfClock && PortReadCts() == 1) IspResponse += 1;  // MISO holds until SCK falls
    // DTR on and the break on: RES is held and SCK stands still, so here, and only here, the
    // platform may pause the run (to move it to another processor or keep inside the
    // kernel's real-time budget); the recovery phase's wait follows in full.
    PauseAtSafePoint();
    WaitMs(phaseMs);
  }
}

IspInstruction ProgrammingEnableInstruction() {
  return {kIspEnableOrErase, kIspEnableSecond, 0, 0};
}

IspInstruction ChipEraseInstruction() {
  return {kIspEnableOrErase, kIspEraseSecond, 0, 0};
}

IspInstruction LoadPageLowInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageLow, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction LoadPageHighInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageHigh, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction WritePageInstruction(int page) {
  return {kIspWritePage, static_cast<std::uint8_t>(page / 16),
          static_cast<std::uint8_t>((page % 16) * 16), 0};
}

IspInstruction ReadSignatureInstruction(int index) {
  return {kIspReadSignature, 0, static_cast<std::uint8_t>(index), 0};
}

IspInstruction ReadProgramInstruction(int byteAddress) {
  const int word = byteAddress / 2;
  return {(byteAddress & 1) != 0 ? kIspReadProgramHigh : kIspReadProgramLow,
          static_cast<std::uint8_t>((word >> 8) & 0x01), static_cast<std::uint8_t>(word & 0xFF), 0};
}

IspInstruction PollReadyInstruction() {
  return {kIspPollReady, 0, 0, 0};
}

IspInstruction ReadLowFuseInstruction() {
  return {kIspReadLowFuse, 0, 0, 0};
}

namespace {
constexpr int kEepromAddressMask = kEepromBytes - 1;  // bits 5 to 0
}  // namespace

IspInstruction WriteEepromInstruction(int address, std::uint8_t value) {
  return {kIspWriteEeprom, 0, static_cast<std::uint8_t>(address & kEepromAddressMask), value};
}

IspInstruction ReadEepromInstruction(int address) {
  return {kIspReadEeprom, 0, static_cast<std::uint8_t>(address & kEepromAddressMask), 0};
}

double TwoCyclesMs(double clockHz) {
  constexpr double kMsPerSecond = 1000.0;
  return kSckCyclesPerPhase * kMsPerSecond / clockHz;
}

bool PhaseAllowedAt(double phaseMs, double clockHz) {
  return clockHz > 0 && phaseMs > TwoCyclesMs(clockHz);
}

int PageCount(std::uint16_t imageTop) {
  return imageTop == 0 ? 0 : imageTop / kPageBytes + 1;
}

std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  PortMarkFrame(1);
  for (std::uint8_t b : instruction) IspTransferByte(b, timing);
  PortMarkFrame(0);
  return static_cast<std::uint8_t>(IspResponse);
}

ChipSignature ReadSignature(const IspTiming& timing) {
  ChipSignature signature{};
  for (std::size_t i = 0; i < signature.size(); ++i)
    signature[i] = SendInstruction(ReadSignatureInstruction(static_cast<int>(i)), timing);
  return signature;
}

std::uint8_t ImageByte(int address) {
  constexpr std::uint8_t kErased = 0xFF;
  return address < static_cast<int>(kFlashImageSize) ? FlashImage[static_cast<std::size_t>(address)]
                                                     : kErased;
}

}  // namespace quobin
