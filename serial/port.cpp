#include "serial/port.h"

#include <cerrno>

#include "serial/device_control.h"

namespace quobin {

namespace {

std::unique_ptr<SerialDevice> portHandle;  // PortHandle: none or the open port
std::int32_t timeoutConstant = 10;
DeviceResolver resolver;
PortOpenFailure lastOpenFailure;

constexpr std::int32_t kOpenTimeoutMs = 10;

}  // namespace

int PortOpen(std::string_view settings) {
  PortClose();
  std::string name = DeviceNameOf(settings);
  errno = 0;
  // Only a port name reaches a device: no resolver, the platform's included, is handed a word
  // such as "COM257" to make a path or a device name of.
  if (ComPortNumber(name) != 0) portHandle = resolver ? resolver(name) : ResolvePlatformDevice(name);
  lastOpenFailure = portHandle ? PortOpenFailure{} : PortOpenFailure{name, errno};
  int result = 0;
  if (portHandle) result = portHandle->Configure(settings) ? 1 : 0;
  PortSetTimeouts(kOpenTimeoutMs);
  return result;
}

int PortOpenDefault(int portNumber, RtsAfterOpen rts) {
  const int result = PortOpen(DefaultDeviceControl(portNumber));
  PortSetTimeouts(kDefaultTimeoutMs);
  if (rts == RtsAfterOpen::kOn) PortSetRts(1);
  return result;
}

void PortSetTimeouts(std::int32_t c) {
  if (!portHandle) return;
  timeoutConstant = c;
  portHandle->SetTimeouts(static_cast<std::uint32_t>(c < 0 ? 0 : c));
}

void PortClose() {
  portHandle.reset();
}

void PortSendByte(std::int32_t value) {
  if (portHandle) portHandle->SendByte(static_cast<std::uint8_t>(value & 0xFF));
}

int PortReadByte() {
  return portHandle ? portHandle->ReadByte() : -1;
}

void PortPurge() {
  if (portHandle) portHandle->Purge();
}

std::uint32_t PortInputCount() {
  return portHandle ? portHandle->InputCount() : 0;
}

void PortSetDtr(std::int32_t on) {
  if (portHandle) portHandle->SetDtr(on != 0);
}

void PortSetRts(std::int32_t on) {
  if (portHandle) portHandle->SetRts(on != 0);
}

void PortSetTxd(std::int32_t on) {
  if (portHandle) portHandle->SetBreak(on != 0);
}

int PortReadCts() {
  return portHandle && portHandle->ReadCts() ? 1 : 0;
}

void PortMarkFrame(std::int32_t inFrame) {
  if (portHandle) portHandle->MarkFrame(inFrame != 0);
}

int PortVanished() {
  return portHandle && portHandle->Vanished() ? 1 : 0;
}

std::string PortVanishedCause() {
  return portHandle ? portHandle->VanishedCause() : std::string();
}

PortOpenFailure LastPortOpenFailure() {
  return lastOpenFailure;
}

std::string PortLineCallError() {
  return portHandle ? portHandle->LineCallError() : std::string();
}

int PortLineCallErrorNumber() {
  return portHandle ? portHandle->LineCallErrorNumber() : 0;
}

DeviceResolver SetDeviceResolver(DeviceResolver next) {
  DeviceResolver old = std::move(resolver);
  resolver = std::move(next);
  return old;
}

SerialDevice* PortDevice() {
  return portHandle.get();
}

LineSequencer* PortSequencer() {
  return portHandle ? portHandle->Sequencer() : nullptr;
}

std::int32_t PortTimeoutConstant() {
  return timeoutConstant;
}

}  // namespace quobin

#include "serial/platform.h"

namespace quobin {

std::unique_ptr<SerialDevice> ResolvePlatformDevice(const std::string& name) {
  return platform::OpenDevice(name);
}

}  // namespace quobin
