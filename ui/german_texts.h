// The window speaks German, the toolkit's own dialogs included: Qt's German catalog for its
// file dialog, message box buttons and context menus, and German words for the reasons a file
// could not be read.
#pragma once

#include <QString>
#include <string>

#include "gui/toolkit_german.h"
#include "serial/port.h"

namespace quobin {

// What a COM item's tip says of the device its name reaches (platform::DescribeDevice's English
// words), in German; paths stay as they are.
QString ComTipInGerman(QString tip);

// Why no port is open, after the open that found no device: "COM3 ist nicht geöffnet: kein
// Gerät (./COM3 ist weder Verknüpfung noch Socket).", with the system's reason when it gave one.
QString PortNotOpenText(const PortOpenFailure& failure);

// The reason of a failed read or close in German, for the common causes (errno values);
// `fallback`, the system's own text, for the others.
QString ReadErrorReason(int error, const std::string& fallback);

}  // namespace quobin
