// An FTDI chip's pins as the serial port's lines: a map's faults, and the map read from and
// written as text (the form the pin map option of quobin-flash takes).
#pragma once

#include <string>
#include <string_view>

#include "serial/ftdi_bus.h"

namespace quobin {

// A pin map's fault in words ("dtr and rts both on D4", "cts on D9: the chip's pins are D0 to
// D7"); empty when every line has a pin of its own within D0 to D7.
std::string FtdiPinMapError(const FtdiPinMap& map);

// Reads a pin map: comma-separated LINE=PIN entries over the default map, LINE one of txd,
// rts, cts, dtr and PIN D0 to D7 (or 0 to 7), with a leading '~' when the line's "on" is a
// low pin (as through an RS232 transceiver) and none when it is a high one. The default is
// "txd=~D0,rts=~D2,cts=~D3,dtr=~D4". False with `error` naming the entry at fault, or the
// map's fault (FtdiPinMapError).
bool ParseFtdiPinMap(std::string_view text, FtdiPinMap& map, std::string& error);
// The map in the form ParseFtdiPinMap reads.
std::string FtdiPinMapText(const FtdiPinMap& map);

}  // namespace quobin
