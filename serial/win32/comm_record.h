// The configuration record (DCB) that every open of a Windows COM port applies.
#pragma once

#include <windows.h>

#include <string_view>

namespace quobin::platform {

// Parses the whole device-control string into `record` with BuildCommDCBA (name part included;
// a string that does not parse leaves the record as it was), then overwrites the packed flag
// word with 1: byte-transparent, every flow control, check and substitution off, DTR and RTS
// under program control. The other fields (XON/XOFF limits and characters, error, end-of-file
// and event characters) stay as the port had them.
void BuildOpenRecord(std::string_view controlString, DCB& record);

// The 32-bit word of flag bits that follows the baud rate.
DWORD FlagWordOf(const DCB& record);

}  // namespace quobin::platform
