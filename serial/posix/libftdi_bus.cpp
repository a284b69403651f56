// POSIX backend (Linux, libftdi1): an FTDI chip on the USB bus as an FtdiBus. Each call is the
// libftdi1 function of the same meaning. The kernel's serial driver (ftdi_sio) is detached
// while the bus is open and bound again when it closes (libftdi's auto-detach-and-reattach
// mode, which only ftdi_usb_close honours), so the bus is closed on every path: its destructor,
// and SIGINT or SIGTERM, which a watcher thread turns into a close of every open bus before the
// process ends as the signal ends it. A crash or SIGKILL leaves the cable without its serial
// port until it is plugged in again.
#include <ftdi.h>

#include <mutex>
#include <vector>

#include "serial/ftdi_open.h"
#include "serial/ftdi_open_words.h"
#include "serial/posix/ftdi_lookup.h"
#include "serial/posix/ftdi_stop_signals.h"

namespace quobin {

namespace {

constexpr const char* kSysfsRoot = "/sys";
// ftdi_usb_get_strings' buffer for a serial number (USB string descriptors hold at most 126
// characters).
constexpr int kSerialChars = 128;
// libftdi's own code for a call on a closed device.
constexpr int kDeviceUnavailable = -666;
// libftdi's code when libusb refuses the device for lack of rights.
constexpr int kNoPermission = -8;
// ftdi_usb_open_dev's code when the interface cannot be claimed: another program has it.
constexpr int kClaimFailed = -5;

// The readings each chip buffers for the host before it stops clocking (their data sheets'
// transmit buffers): FT232R 128 bytes, FT232H 1 KB, FT2232H 4 KB and FT4232H 2 KB per channel,
// FT-X 512; the older and unknown chips the least of them.
int ReadBufferOf(ftdi_chip_type type) {
  switch (type) {
    case TYPE_232H:
      return 1024;
    case TYPE_2232H:
      return 4096;
    case TYPE_4232H:
      return 2048;
    case TYPE_230X:
      return 512;
    default:
      return 128;
  }
}

// The channels (USB interfaces) each chip has.
int ChannelsOf(ftdi_chip_type type) {
  switch (type) {
    case TYPE_2232C:
    case TYPE_2232H:
      return 2;
    case TYPE_4232H:
      return 4;
    default:
      return 1;
  }
}

FtdiChip ChipOf(ftdi_chip_type type) {
  switch (type) {
    case TYPE_R:
      return FtdiChip::FT232R;
    case TYPE_232H:
      return FtdiChip::FT232H;
    case TYPE_2232H:
      return FtdiChip::FT2232H;
    case TYPE_4232H:
      return FtdiChip::FT4232H;
    default:
      return FtdiChip::Other;
  }
}

// --- The bus ----------------------------------------------------------------------------------

class LibftdiBus final : public FtdiBus {
 public:
  explicit LibftdiBus(ftdi_context* ftdi) : ftdi_(ftdi), open_(true) {
    platform::CloseOnStopSignals(this);
  }
  ~LibftdiBus() override {
    platform::ForgetOnStopSignals(this);
    Close();
    ftdi_free(ftdi_);
  }
  LibftdiBus(const LibftdiBus&) = delete;
  LibftdiBus& operator=(const LibftdiBus&) = delete;

  int SetBitMode(std::uint8_t outputMask, FtdiBitMode mode) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_set_bitmode(ftdi_, outputMask, static_cast<unsigned char>(mode));
  }
  int SetBaudRate(int baud) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_set_baudrate(ftdi_, baud);
  }
  int SetLatencyTimer(std::uint8_t ms) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_set_latency_timer(ftdi_, ms);
  }
  int Purge() override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_tcioflush(ftdi_);
  }
  int Write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_write_data(ftdi_, bytes.data(), static_cast<int>(bytes.size()));
  }
  int Read(std::span<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    return ftdi_read_data(ftdi_, bytes.data(), static_cast<int>(bytes.size()));
  }
  int ReadPins(std::uint8_t& pins) override {
    std::lock_guard lock(mutex_);
    if (!open_) return Gone();
    unsigned char value = 0;
    const int result = ftdi_read_pins(ftdi_, &value);
    pins = value;
    return result;
  }
  // Leaves bit-bang mode, then closes: in the auto-detach-and-reattach mode ftdi_usb_close
  // binds the kernel's serial driver to the cable again.
  void Close() override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    ftdi_set_bitmode(ftdi_, 0, BITMODE_RESET);
    ftdi_usb_close(ftdi_);
  }

  std::string ErrorText() const override {
    std::lock_guard lock(mutex_);
    return gone_ ? "USB device unavailable" : ftdi_get_error_string(ftdi_);
  }
  FtdiChip Chip() const override { return ChipOf(ftdi_->type); }
  int ReadBufferBytes() const override { return ReadBufferOf(ftdi_->type); }

 private:
  int Gone() {
    gone_ = true;
    return kDeviceUnavailable;
  }

  ftdi_context* ftdi_;
  mutable std::mutex mutex_;
  bool open_;
  bool gone_ = false;
};

// The devices FTDI's standard product ids name (libftdi's search with vendor and product 0:
// 0x6001, 0x6010, 0x6011, 0x6014, 0x6015).
struct DeviceList {
  ftdi_device_list* head = nullptr;
  ~DeviceList() { ftdi_list_free(&head); }
};

// The failure of `kind`, its details already in `failure`, with its English words as `text`.
void Refuse(const std::string& name, FtdiOpenFailure::Kind kind, FtdiOpenFailure& failure) {
  failure.kind = kind;
  failure.text = FtdiFailureWords(name, failure, TextLanguage::English);
}

// The device of the bus's FTDI devices (listed into `list`, which must outlive its open) that
// `wanted` names: the first, or the one with its serial number. nullptr, with the failure told,
// when the list cannot be had or holds no such device.
libusb_device* FindListed(ftdi_context* ftdi, const std::string& name,
                          const platform::FtdiWanted& wanted, DeviceList& list,
                          FtdiOpenFailure& failure) {
  using Kind = FtdiOpenFailure::Kind;
  const int found = ftdi_usb_find_all(ftdi, &list.head, 0, 0);
  if (found < 0) {
    failure.library = ftdi_get_error_string(ftdi);
    Refuse(name, Kind::kCannotList, failure);
    return nullptr;
  }
  libusb_device* chosen = nullptr;
  std::vector<std::string> serials;
  for (ftdi_device_list* at = list.head; at != nullptr && chosen == nullptr; at = at->next) {
    if (wanted.kind == platform::FtdiWanted::Kind::kFirst) {
      chosen = at->dev;
      break;
    }
    char serial[kSerialChars] = {};
    if (ftdi_usb_get_strings(ftdi, at->dev, nullptr, 0, nullptr, 0, serial, kSerialChars) < 0) {
      serials.push_back("(unreadable)");
      continue;
    }
    if (wanted.serial == serial) chosen = at->dev;
    serials.push_back(serial);
  }
  if (chosen == nullptr) {
    failure.serial = wanted.kind == platform::FtdiWanted::Kind::kSerial ? wanted.serial : "";
    failure.serials = serials;
    Refuse(name, Kind::kNotFound, failure);
  }
  return chosen;
}

}  // namespace

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error) {
  FtdiOpenFailure failure;
  auto bus = OpenFtdiBus(name, failure);
  error = failure.text;
  return bus;
}

std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, FtdiOpenFailure& failure) {
  using Kind = FtdiOpenFailure::Kind;
  platform::FtdiWanted wanted;
  if (!platform::FtdiWantedOf(name, kSysfsRoot, wanted, failure)) return nullptr;
  ftdi_context* ftdi = ftdi_new();
  if (ftdi == nullptr) {
    Refuse(name, Kind::kNoLibrary, failure);
    return nullptr;
  }
  // Set before the open: the open detaches ftdi_sio, and the close gives the cable back to it.
  ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  // One channel of a multi-channel chip: its interface, the only one the open claims.
  if (wanted.channel > 0 &&
      ftdi_set_interface(ftdi, static_cast<ftdi_interface>(INTERFACE_A + wanted.channel - 1)) < 0) {
    failure.channel = wanted.channel;
    failure.library = ftdi_get_error_string(ftdi);
    Refuse(name, Kind::kNoInterface, failure);
    ftdi_free(ftdi);
    return nullptr;
  }
  int result = 0;
  if (wanted.kind == platform::FtdiWanted::Kind::kUsbAddress) {
    result = ftdi_usb_open_bus_addr(ftdi, static_cast<std::uint8_t>(wanted.bus),
                                    static_cast<std::uint8_t>(wanted.address));
  } else {
    DeviceList list;
    libusb_device* chosen = FindListed(ftdi, name, wanted, list, failure);
    if (chosen == nullptr) {
      ftdi_free(ftdi);
      return nullptr;
    }
    result = ftdi_usb_open_dev(ftdi, chosen);
  }
  failure.describes = wanted.describes;
  if (result == kClaimFailed) {
    failure.library = ftdi_get_error_string(ftdi);
    Refuse(name, Kind::kClaimed, failure);
    ftdi_free(ftdi);
    return nullptr;
  }
  if (result < 0) {
    failure.library = ftdi_get_error_string(ftdi);
    failure.noPermission = result == kNoPermission;
    Refuse(name, Kind::kCannotOpen, failure);
    ftdi_free(ftdi);
    return nullptr;
  }
  if (wanted.channel > ChannelsOf(ftdi->type)) {
    failure.channel = wanted.channel;
    failure.channels = ChannelsOf(ftdi->type);
    Refuse(name, Kind::kChipLacksChannel, failure);
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    return nullptr;
  }
  return std::make_unique<LibftdiBus>(ftdi);
}

}  // namespace quobin
