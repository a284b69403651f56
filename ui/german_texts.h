// The window speaks German, the toolkit's own dialogs included: Qt's German catalog for its
// file dialog, message box buttons and context menus, and German words for the reasons a file
// could not be read.
#pragma once

#include <QString>
#include <string>

#include "gui/toolkit_german.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin {

// What a name reaches (platform::ReachOf), in German: "simulierte Platine ./COM3",
// "/dev/ttyUSB0 (Verknüpfung ./COM3)"; paths stay as they are.
QString DeviceReachText(const platform::DeviceReach& reach);
// What the COM item of `name` reaches, as its tip says it.
QString ComTipText(const std::string& name);

// Why no port is open, after a run chose the chosen port once more and found no device: "COM3
// ist jetzt nicht da: simulierte Platine ./COM3: Verbindung abgelehnt. Sobald er da ist, öffnet
// ihn „COM3:“ im Menü „COM“.", with the system's reason when it gave one; a port another
// program holds is named busy.
QString PortNotOpenText(const PortOpenFailure& failure);

// A number with `decimals` places and the decimal comma: "1,8".
QString DecimalText(double value, int decimals);

// Why a port refused a modem-line call, in German: the system's error number when the device
// gave one (a CDC device without a break refuses it as not supported), else its `text`.
QString LineCallReason(int error, const std::string& text);

// The reason of a failed read or close in German, for the common causes (errno values);
// `fallback`, the system's own text, for the others.
QString ReadErrorReason(int error, const std::string& fallback);

}  // namespace quobin
