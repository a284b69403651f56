#include "link/adapter_model.h"

namespace quobin::adapter {

namespace {

// A full-speed USB control request (1 ms frames): estimates run from about 0.5 to 1 ms from
// the call to its return. A high-speed one (125 us microframes, the FT232H): 0.15 to 0.3 ms.
constexpr CallTime kFullSpeedRequest{0.5, 1.0};
constexpr CallTime kHighSpeedRequest{0.15, 0.3};
// A call the driver answers from what it holds, or the port's own call on a UART on the PC's
// bus: a few microseconds, which the port's own call already takes.
constexpr CallTime kNoRequest{0, 0};
// Of a request, the slot on the bus and the adapter acting on it come first; the status stage
// and waking the caller take the last quarter.
constexpr double kActsAtRequestShare = 0.75;
// Adapters that report their modem inputs in status reports do so every few milliseconds.
constexpr double kStatusReportMs = 4.0;
// Linux's cdc-acm refuses a break on a device that announces none with EOPNOTSUPP.
constexpr std::string_view kNotSupported = "Operation not supported";

// clang-format off
const std::vector<Model> kModels = {
  //  name           code  stands for
  //    line call          CTS call           acts at               CTS report                report ms        break                     RTS with DTR  refusal
  {"native",        0, "a 16550 UART on a PCI card",
      kNoRequest,        kNoRequest,        0,                    CtsReport::kSampled,      0,               BreakHandling::kDriven,   false, {}},
  {"ft232h",        1, "an FTDI FT232H, high-speed USB",
      kHighSpeedRequest, kHighSpeedRequest, kActsAtRequestShare,  CtsReport::kSampled,      0,               BreakHandling::kDriven,   false, {}},
  {"ft232r",        2, "an FTDI FT232R, full-speed USB",
      kFullSpeedRequest, kFullSpeedRequest, kActsAtRequestShare,  CtsReport::kSampled,      0,               BreakHandling::kDriven,   false, {}},
  {"cp2102",        3, "a Silicon Labs CP2102, full-speed USB",
      kFullSpeedRequest, kFullSpeedRequest, kActsAtRequestShare,  CtsReport::kSampled,      0,               BreakHandling::kDriven,   false, {}},
  {"pl2303",        4, "a Prolific PL2303, CTS from its status reports",
      kFullSpeedRequest, kNoRequest,        kActsAtRequestShare,  CtsReport::kStatusReport, kStatusReportMs, BreakHandling::kDriven,   false, {}},
  {"ch340",         5, "a WCH CH340, CTS from its status reports",
      kFullSpeedRequest, kNoRequest,        kActsAtRequestShare,  CtsReport::kStatusReport, kStatusReportMs, BreakHandling::kDriven,   false, {}},
  {"ch340-nobreak", 6, "a WCH CH34x whose break the driver fakes",
      kFullSpeedRequest, kNoRequest,        kActsAtRequestShare,  CtsReport::kStatusReport, kStatusReportMs, BreakHandling::kFaked,    false, {}},
  {"cdc-acm",       7, "a CDC-ACM device on Linux's cdc-acm",
      kFullSpeedRequest, kNoRequest,        kActsAtRequestShare,  CtsReport::kAlwaysOn,     0,               BreakHandling::kRefused,  false, kNotSupported},
  {"usbser",        8, "a CDC-ACM device on Windows' usbser.sys",
      kFullSpeedRequest, kFullSpeedRequest, kActsAtRequestShare,  CtsReport::kSampled,      0,               BreakHandling::kDriven,   true,  {}},
};
// clang-format on

// 2^-53: the top 53 bits of a draw as a share in [0, 1).
constexpr double kShareOfTop53Bits = 1.0 / 9007199254740992.0;
constexpr int kDroppedBits = 11;

}  // namespace

const std::vector<Model>& Models() {
  return kModels;
}

const Model* FindModel(std::string_view name) {
  for (const Model& m : kModels) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const Model* ModelOfCode(std::uint8_t code) {
  for (const Model& m : kModels) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

const Model& NativeModel() {
  return kModels.front();
}

std::string ModelNames() {
  std::string names;
  for (const Model& m : kModels) {
    if (!names.empty()) names += ", ";
    names += m.name;
  }
  return names;
}

double Draws::Share() {
  return static_cast<double>(engine_() >> kDroppedBits) * kShareOfTop53Bits;
}

double Draws::Time(const CallTime& figure) {
  if (figure.toMs <= figure.fromMs) return figure.fromMs;
  return figure.fromMs + (figure.toMs - figure.fromMs) * Share();
}

}  // namespace quobin::adapter
