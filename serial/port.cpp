/*
 * Keeps one open serial device in a module-level handle and passes each port operation on to it,
 * answering with a neutral value when there is none. PortOpen picks the device through the
 * installed resolver or the platform's, then configures it, and a later open replaces it. The line
 * and state calls go through a Port bound to the handle itself, so the free functions and a Port
 * handed to other code share one null check and one conversion to int. The handle, time-out
 * constant, resolver and last failure are plain globals with no lock.
 */
#include "serial/port.h"

#include <cerrno>

#include "serial/device_control.h"

namespace quobin {

namespace {

// The module's port: none, or the open device.
std::unique_ptr<SerialDevice> portHandle;
std::int32_t timeoutConstant = 10;
DeviceResolver resolver;
PortOpenFailure lastOpenFailure;

constexpr std::int32_t kOpenTimeoutMs = 10;

}  // namespace

// The old device is released before the new name is even looked at, so a bad name still closes the
// port, and reopening the same port does not meet its own exclusive hold.
int PortOpen(std::string_view settings) {
  PortClose();
  std::string name = DeviceNameOf(settings);
  // Cleared so that a failure which sets no errno, such as "COM257" skipping the resolver, is
  // recorded with 0 and not a stale number.
  errno = 0;
  // Only a port name reaches a device: no resolver, the platform's included, is handed a word
  // such as "COM257" to make a path or a device name of.
  if (ComPortNumber(name) != 0)
    portHandle = resolver ? resolver(name) : ResolvePlatformDevice(name);
  // Recorded before Configure: refused settings make the result 0 but leave no open failure, since
  // the device was found.
  lastOpenFailure = portHandle ? PortOpenFailure{} : PortOpenFailure{name, errno};
  int result = 0;
  if (portHandle) result = portHandle->Configure(settings) ? 1 : 0;
  PortSetTimeouts(kOpenTimeoutMs);
  return result;
}

// The 300 ms must follow PortOpen, which sets 10. RTS goes on even after a result of 0 if the
// device is open with its settings refused.
int PortOpenDefault(int portNumber, RtsAfterOpen rts) {
  const int result = PortOpen(DefaultDeviceControl(portNumber));
  PortSetTimeouts(kDefaultTimeoutMs);
  if (rts == RtsAfterOpen::kOn) PortSetRts(1);
  return result;
}

// With no port the stored constant keeps its earlier value. A negative c is stored as given, while
// the device gets 0.
void PortSetTimeouts(std::int32_t c) {
  if (!portHandle) return;
  timeoutConstant = c;
  portHandle->SetTimeouts(static_cast<std::uint32_t>(c < 0 ? 0 : c));
}

void PortClose() {
  portHandle.reset();
}

// Keeps the low eight bits: 256 sends 0, -1 sends 255.
void PortSendByte(std::int32_t value) {
  if (portHandle) portHandle->SendByte(static_cast<std::uint8_t>(value & 0xFF));
}

int PortReadByte() {
  return portHandle ? portHandle->ReadByte() : -1;
}

void PortPurge() {
  ModulePort().Purge();
}

std::uint32_t PortInputCount() {
  return portHandle ? portHandle->InputCount() : 0;
}

void PortSetDtr(std::int32_t on) {
  ModulePort().SetDtr(on);
}

void PortSetRts(std::int32_t on) {
  ModulePort().SetRts(on);
}

void PortSetTxd(std::int32_t on) {
  ModulePort().SetTxd(on);
}

int PortReadCts() {
  return ModulePort().ReadCts();
}

void PortMarkFrame(std::int32_t inFrame) {
  ModulePort().MarkFrame(inFrame);
}

int PortVanished() {
  return ModulePort().Vanished();
}

std::string PortVanishedCause() {
  return ModulePort().VanishedCause();
}

PortOpenFailure LastPortOpenFailure() {
  return lastOpenFailure;
}

std::string PortLineCallError() {
  return ModulePort().LineCallError();
}

int PortLineCallErrorNumber() {
  return ModulePort().LineCallErrorNumber();
}

// Affects the next PortOpen only; a device already open stays.
DeviceResolver SetDeviceResolver(DeviceResolver next) {
  DeviceResolver old = std::move(resolver);
  resolver = std::move(next);
  return old;
}

SerialDevice* PortDevice() {
  return portHandle.get();
}

LineSequencer* PortSequencer() {
  return ModulePort().Sequencer();
}

std::int32_t PortTimeoutConstant() {
  return timeoutConstant;
}

// Binds the handle's address, not the device, so the Port stays usable across closes and reopens.
Port ModulePort() {
  return Port(portHandle);
}

LineSequencer* Port::Sequencer() const {
  SerialDevice* device = Device();
  return device != nullptr ? device->Sequencer() : nullptr;
}

void Port::SetDtr(std::int32_t on) const {
  if (SerialDevice* device = Device()) device->SetDtr(on != 0);
}

void Port::SetRts(std::int32_t on) const {
  if (SerialDevice* device = Device()) device->SetRts(on != 0);
}

void Port::SetTxd(std::int32_t on) const {
  if (SerialDevice* device = Device()) device->SetBreak(on != 0);
}

int Port::ReadCts() const {
  SerialDevice* device = Device();
  return device != nullptr && device->ReadCts() ? 1 : 0;
}

void Port::MarkFrame(std::int32_t inFrame) const {
  if (SerialDevice* device = Device()) device->MarkFrame(inFrame != 0);
}

void Port::Purge() const {
  if (SerialDevice* device = Device()) device->Purge();
}

int Port::Vanished() const {
  SerialDevice* device = Device();
  return device != nullptr && device->Vanished() ? 1 : 0;
}

std::string Port::VanishedCause() const {
  SerialDevice* device = Device();
  return device != nullptr ? device->VanishedCause() : std::string();
}

std::string Port::LineCallError() const {
  SerialDevice* device = Device();
  return device != nullptr ? device->LineCallError() : std::string();
}

// Compares slot addresses: a Port made from PortDevice()'s pointer reports no failure, even though
// it drives the same device.
PortOpenFailure Port::OpenFailure() const {
  return slot_ == &portHandle ? lastOpenFailure : PortOpenFailure{};
}

int Port::LineCallErrorNumber() const {
  SerialDevice* device = Device();
  return device != nullptr ? device->LineCallErrorNumber() : 0;
}

}  // namespace quobin

#include "serial/platform.h"

namespace quobin {

std::unique_ptr<SerialDevice> ResolvePlatformDevice(const std::string& name) {
  return platform::OpenDevice(name);
}

}  // namespace quobin
