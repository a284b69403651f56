// The "COM" menu's words for the ports: what each item's tip says of its port, and the items of
// "Weitere …", one per port the system has (COM10 and above among them).
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "serial/platform.h"

namespace quobin {

// Where the window reads what sysfs tells of the machine's serial devices (Linux): "/sys";
// tests give a tree of their own.
extern std::string ComMenuSysfsRoot;

// The adapter behind a port, in German, as --check-port names it: "ttyUSB0, Treiber ftdi_sio,
// USB 0403:6001 (FTDI FT232R USB UART)". Empty when the system tells nothing beyond the name.
QString AdapterInGerman(const platform::AdapterInfo& adapter);

// The tip of port n's item: what its name reaches, and whether that port is there (among
// `listed`, what platform::ListPorts found) with its adapter, or " – nicht vorhanden".
QString ComItemTip(int n, const std::vector<platform::PortListing>& listed);

// The tip of a device no COM name reaches: what it is, and how to give it one.
QString UnreachedDeviceTip(const platform::PortListing& device);

}  // namespace quobin
