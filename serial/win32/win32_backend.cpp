// Win32 backend: COM ports through the Windows serial communications API, one call per line
// operation, the time-outs of COMMTIMEOUTS, the performance counter and the process priority
// class. A name "COMn" is opened as the device path \\.\COMn, which CreateFile needs from
// COM10 on and takes for every n; the registry's HARDWARE\DEVICEMAP\SERIALCOMM says which
// ports exist. A port whose device goes away (a USB adapter pulled out) is told from the errors
// of its calls.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/win32/comm_record.h"

namespace quobin::platform {

namespace {

// The DCB's packed flag word (fBinary ... fAbortOnError and the dummy bits) is the 32-bit
// word that follows the baud rate. Every open overwrites it whole with 1: byte-transparent
// (fBinary) and every other flag off, so no flow control of any kind, no parity checking,
// no NUL stripping, and DTR and RTS under program control only (DTR_CONTROL_DISABLE and
// RTS_CONTROL_DISABLE are 0), hence both off after the open.
constexpr std::size_t kFlagWordOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
constexpr DWORD kFlagWord = 1;
static_assert(offsetof(DCB, wReserved) == kFlagWordOffset + sizeof(DWORD),
              "the DCB flag bits must be one 32-bit word after BaudRate");

void SetFlagWord(DCB& dcb) {
  std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + kFlagWordOffset, &kFlagWord,
              sizeof kFlagWord);
}

}  // namespace

void BuildOpenRecord(std::string_view controlString, DCB& record) {
  const std::string text(controlString);
  BuildCommDCBA(text.c_str(), &record);
  SetFlagWord(record);
}

DWORD FlagWordOf(const DCB& record) {
  DWORD word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + kFlagWordOffset,
              sizeof word);
  return word;
}

namespace {

// Time-outs of a one-byte read: kReadPerByteMs (1 ms) per byte plus the constant; the interval
// limit (1 ms) never applies to a one-byte read. A one-byte write: kWritePerByteMs (10 ms) per
// byte plus the constant.
constexpr DWORD kReadIntervalMs = 1;

// Errors by which a port says its device is no longer there. Drivers of USB adapters fail
// every request after a surprise removal, most with ERROR_BAD_COMMAND (the device is in no
// state to take it), some with ERROR_ACCESS_DENIED (removal pending), ERROR_GEN_FAILURE or
// ERROR_OPERATION_ABORTED (requests cancelled as the device stopped); the removal's own codes
// and a handle that no longer leads anywhere say the same. Under Wine a port whose tty hung up
// (the far end of a pseudo-terminal closed, a USB tty unplugged: EIO) answers
// ERROR_NOT_READY. Several of these can also mean a passing refusal, so a present port is told
// apart by its status query (see StatusAnswers). A port that refuses a request it does not
// support (a pseudo-terminal asked for its modem lines: ERROR_NOT_SUPPORTED) is not gone.
bool MeansDeviceGone(DWORD error) {
  switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_INVALID_HANDLE:
      return true;
    default:
      return false;
  }
}

// The system's text for an error, in UTF-8, without the line end and the full stop that end
// it; "Windows error N" for a code the system has no text for.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "Windows error " + std::to_string(error);
  const int wideLength = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

class Win32SerialDevice final : public SerialDevice {
 public:
  explicit Win32SerialDevice(HANDLE handle) : handle_(handle) {}
  ~Win32SerialDevice() override { CloseHandle(handle_); }

  // The port reads its settings, parses the whole control string itself (name part
  // included; what does not parse leaves what was read), takes the fixed flags and
  // applies the lot; the port's acceptance is the result.
  bool Configure(std::string_view controlString) override {
    if (vanished_) return false;
    DCB dcb = ReadState();
    BuildOpenRecord(controlString, dcb);
    return Check(SetCommState(handle_, &dcb));
  }

  LineSettings CurrentSettings() const override {
    LineSettings s;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return s;
    s.baud = static_cast<long>(dcb.BaudRate);
    s.dataBits = dcb.ByteSize;
    s.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    switch (dcb.Parity) {
      case ODDPARITY:
        s.parity = 'O';
        break;
      case EVENPARITY:
        s.parity = 'E';
        break;
      case MARKPARITY:
        s.parity = 'M';
        break;
      case SPACEPARITY:
        s.parity = 'S';
        break;
      default:
        s.parity = 'N';
        break;
    }
    return s;
  }

  bool ApplySettings(const LineSettings& s) override {
    // Values the record cannot hold are refused here; the port judges the rest.
    if (s.baud <= 0 || s.dataBits < 0 || s.dataBits > 255 || s.stopBits < 1 || s.stopBits > 2) {
      return false;
    }
    if (vanished_) return false;
    DCB dcb = ReadState();
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    switch (s.parity) {
      case 'O':
        dcb.Parity = ODDPARITY;
        break;
      case 'E':
        dcb.Parity = EVENPARITY;
        break;
      case 'M':
        dcb.Parity = MARKPARITY;
        break;
      case 'S':
        dcb.Parity = SPACEPARITY;
        break;
      default:
        dcb.Parity = NOPARITY;
        break;
    }
    SetFlagWord(dcb);
    return Check(SetCommState(handle_, &dcb));
  }

  void SetTimeouts(std::uint32_t c) override {
    if (vanished_) return;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = kReadIntervalMs;
    t.ReadTotalTimeoutMultiplier = kReadPerByteMs;
    t.ReadTotalTimeoutConstant = c;
    t.WriteTotalTimeoutMultiplier = kWritePerByteMs;
    t.WriteTotalTimeoutConstant = c;
    Check(SetCommTimeouts(handle_, &t));
  }

  void SendByte(std::uint8_t value) override {
    if (vanished_) return;
    DWORD written = 0;
    Check(WriteFile(handle_, &value, 1, &written, nullptr));
  }

  int ReadByte() override {
    if (vanished_) return -1;
    std::uint8_t b = 0;
    DWORD got = 0;
    if (!Check(ReadFile(handle_, &b, 1, &got, nullptr)) || got != 1) return -1;
    return b;
  }

  void Purge() override {
    if (vanished_) return;
    Check(PurgeComm(handle_, PURGE_TXCLEAR));
    Check(PurgeComm(handle_, PURGE_RXCLEAR));
  }

  std::uint32_t InputCount() override {
    if (vanished_) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!Check(ClearCommError(handle_, &errors, &status))) return 0;
    return status.cbInQue;
  }

  void SetDtr(bool on) override { Escape(on ? SETDTR : CLRDTR); }
  void SetRts(bool on) override { Escape(on ? SETRTS : CLRRTS); }
  void SetBreak(bool on) override { Escape(on ? SETBREAK : CLRBREAK); }

  bool ReadCts() override {
    DWORD status = 0;
    if (vanished_ || !LineCall(GetCommModemStatus(handle_, &status))) return false;
    return (status & MS_CTS_ON) != 0;
  }

  bool Vanished() const override { return vanished_; }
  std::string LineCallError() const override { return lineCallError_; }

 private:
  // The port's configuration record as it stands (left zeroed when it cannot be read).
  DCB ReadState() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    Check(GetCommState(handle_, &dcb));
    return dcb;
  }

  // A vanished port makes no more calls (every operation returns at once): the handle of a
  // removed device never comes back, a re-plugged adapter is reached by a new open.
  void Escape(DWORD function) {
    if (!vanished_) LineCall(EscapeCommFunction(handle_, function));
  }

  // Takes a call's result: true when it succeeded. A failure whose error says the device
  // went marks the port vanished.
  bool Check(BOOL succeeded) {
    if (!succeeded) NoteFailure(GetLastError());
    return succeeded != 0;
  }

  // As Check, for a call on a modem line; the first refusal by a port that is still there is
  // kept in words.
  bool LineCall(BOOL succeeded) {
    if (succeeded) return true;
    const DWORD error = GetLastError();
    NoteFailure(error);
    if (!vanished_ && lineCallError_.empty()) lineCallError_ = SystemText(error);
    return false;
  }

  void NoteFailure(DWORD error) {
    if (MeansDeviceGone(error) && !StatusAnswers()) vanished_ = true;
  }

  // A port that is there answers its status query, whatever else it refuses; a removed one
  // fails it as it fails everything.
  bool StatusAnswers() {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(handle_, &errors, &status) || !MeansDeviceGone(GetLastError());
  }

  HANDLE handle_;
  bool vanished_ = false;
  std::string lineCallError_;
};

// Read and write, exclusive (share mode 0), only an existing device, synchronous I/O.
std::unique_ptr<SerialDevice> OpenExisting(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // A handle that answers no device query leads to no device: Wine hands one out for a COM
  // name whose mapping points nowhere (Windows itself fails the open). That port is absent.
  if (GetFileType(h) == FILE_TYPE_UNKNOWN) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<Win32SerialDevice>(h);
}

}  // namespace

std::int64_t CounterFrequency() {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

std::int64_t CounterRead() {
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

void PriorityRealtime() {
  SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
}

void PriorityNormal() {
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

// Windows forces no stops on a process of REALTIME_PRIORITY_CLASS, so the safe points of a run
// have nothing to do here.
RealtimeLimits RealtimeLimitsNow() {
  return {};
}

void MoveToQuietProcessor() {}

void SleepMs(double ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

std::unique_ptr<SerialDevice> OpenDevice(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return nullptr;
  // The device namespace: "COM10" alone would be a file of that name in the working folder.
  return OpenExisting("\\\\.\\" + ComPortName(n));
}

std::unique_ptr<SerialDevice> OpenDevicePath(const std::string& path) {
  return OpenExisting(path);
}

// The simulated board's socket is a Unix feature; on Windows a board is reached as a COM port,
// so no name leads to a socket and an opener has nothing to open.
void SetBoardSocketOpener(BoardSocketOpener) {}

DeviceReach ReachOf(const std::string& name) {
  DeviceReach reach;
  if (ComPortNumber(name) == 0) return reach;
  reach.kind = DeviceReach::Kind::kMachinePort;
  reach.path = name;
  return reach;
}

std::vector<PortListing> ListPorts(const std::string& /*sysfsRoot*/) {
  std::vector<PortListing> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  // A value per port: its name is the kernel device, its data the COM name.
  constexpr DWORD kNameChars = 256;
  for (DWORD i = 0;; ++i) {
    char valueName[kNameChars];
    DWORD nameLength = kNameChars;
    BYTE data[kNameChars];
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueA(key, i, valueName, &nameLength, nullptr, &type, data, &dataLength);
    if (status == ERROR_MORE_DATA) continue;  // longer than any COM name or device
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    data[dataLength] = 0;
    const std::string comName(reinterpret_cast<const char*>(data));
    const int n = ComPortNumber(comName);
    if (n == 0) continue;
    PortListing port;
    port.number = n;
    port.name = ComPortName(n);
    port.reaches = valueName;
    port.adapter.tty = port.name;
    port.adapter.driver = valueName;
    ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(),
            [](const PortListing& a, const PortListing& b) { return a.number < b.number; });
  return ports;
}

std::string DescribeDevice(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return IsNoPortName(name) ? "no device" : kNoSuchPortName;
  for (const PortListing& port : ListPorts({})) {
    if (port.number == n) return port.reaches;
  }
  return "no device";
}

// Windows lists each COM port with the kernel device behind it under the registry key
// HARDWARE\DEVICEMAP\SERIALCOMM ("\Device\VCP0" for FTDI's driver, "\Device\Silabser0" for CP210x,
// "\Device\USBSER000" for usbser.sys, "\Device\Serial0" for a 16550): one registry read.
AdapterInfo DescribeAdapter(const std::string& nameOrPath, const std::string& sysfsRoot) {
  AdapterInfo info;
  info.tty = nameOrPath;
  const int n = ComPortNumber(nameOrPath);
  for (const PortListing& port : ListPorts(sysfsRoot)) {
    if (n != 0 && port.number == n) return port.adapter;
  }
  return info;
}

}  // namespace quobin::platform
