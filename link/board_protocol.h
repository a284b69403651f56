// The small protocol between the tool and a simulated board served on a Unix socket. Each
// line operation is one message that the board acts on at once; a CTS reading is one round
// trip; data bytes travel as messages and the board paces them at the byte time of the line
// settings, which travel with each open.
//
// Every message from the tool carries the moment the tool made the call: nanoseconds on the
// tool's monotonic clock, counted from the connection (time:u64le, right after the op). The
// board times its reset circuit and the chip's checks by these moments, so a board process
// that the machine holds up reads the tool's timing as it was, not as late as it got round to
// reading it.
//
// Tool to board                                      Board to tool
//   'S' time baud:u32le parity:u8 data:u8 stop:u8     'c' level:u8   (answer to 'C')
//   'D' time level:u8   DTR                           'd' byte:u8    (a data byte arrived)
//   'R' time level:u8   RTS
//   'B' time level:u8   break on TXD
//   'C' time            CTS, please
//   'W' time byte:u8    data byte to send
//   'P' time            discard the bytes not yet sent
//   'L' time            (with a socket in SCM_RIGHTS)  'l'            (line channel taken)
//   'K'                 wake up                        'h'            (greeting: the board is
//                                                                       yours)
//   'h'                 the tool's greeting            'a' model:u8 seed:u64le  (the adapter)
//
// The line channel: right after the greeting the tool hands the board one end of a socket
// pair ('L'); once the board says it has taken it ('l'), the tool sends every message through
// it instead of the connection (a board that does not answer keeps the connection for all). The
// board waits on the connection alone and reads the line channel whenever it wakes, so a line
// change costs the tool a write and never a wake-up of the board (a wake-up took some 15 us of
// every call, four calls a bit). A message that wants the board's attention at once (a CTS
// query, a data byte, a purge, new settings) is followed by a 'K' on the connection; line
// changes wait for the next query or the board's millisecond tick, and since each carries its
// time, the board acts on them as if they had come at once.
//
// CTS ahead: right after releasing the break (SCK falls, the chip puts its next bit on MISO)
// the tool asks for CTS at once ('F') and reads the answer when it samples CTS a phase later,
// instead of a round trip at that moment. The answer says until when (tool time, ns) the level
// holds if no line changes: for ever while the board has no supply or RES stays held, until
// the reset circuit lets RES go, or not at all while a program drives the line. A tool that
// made a line change since, or reads past that moment, asks again ('C').
//
// The adapter: a tool that models the serial adapters of link/adapter_model.h greets the
// board back ('h', right after the board's greeting, before 'L'), and a board that stands for
// one answers with its model's code and the seed of the drawn call times ('a'); from then on the
// tool's line calls take that model's times (AdapterDevice) and the board plays the adapter's
// own part on the lines. A board from before ignores the tool's greeting (a message meant for a
// tool), and a tool from before never greets: either way no 'a' comes and the pair works as on
// a native port.
//
// A board serves one tool at a time: it greets the connection it takes and closes any
// other at once, so a second program's open fails as on a port held elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "serial/serial_device.h"

namespace quobin::board_protocol {

enum class Op : std::uint8_t {
  Settings = 'S',
  Dtr = 'D',
  Rts = 'R',
  Break = 'B',
  CtsQuery = 'C',
  Write = 'W',
  PurgeTx = 'P',
  LineChannel = 'L',
  Kick = 'K',
  LineChannelTaken = 'l',
  CtsAhead = 'F',
  CtsAheadLevel = 'f',
  CtsLevel = 'c',
  Data = 'd',
  Hello = 'h',
  Adapter = 'a',
};

struct Message {
  Message(Op o, std::uint8_t v = 0) : op(o), value(v) {}
  Message(Op o, bool level) : op(o), value(level ? 1 : 0) {}

  Op op;
  std::uint8_t value = 0;    // level or byte
  LineSettings settings;     // for Settings
  std::uint64_t timeNs = 0;  // messages from the tool: when it made the call
  std::uint64_t seed = 0;    // for Adapter (the model's code is the value)
};

// True for the messages that carry the moment of the tool's call.
bool CarriesTime(Op op);
// True for the messages after which a tool on the line channel wakes the board ('K').
bool WantsAttention(Op op);

// Bytes of one message on the wire.
std::vector<std::uint8_t> Encode(const Message& message);

// Turns a byte stream into messages. A byte that starts no known message is a protocol
// error: the decoder stops there (the connection is to be closed) and stays failed.
class Decoder {
 public:
  // Calls `onMessage` for each complete message; false once the stream is broken.
  bool Feed(const std::uint8_t* data, std::size_t size,
            const std::function<void(const Message&)>& onMessage);
  bool failed() const { return failed_; }

 private:
  std::vector<std::uint8_t> pending_;
  bool failed_ = false;
};

// Length of the message that starts with `op` (0: no such message).
std::size_t MessageLength(std::uint8_t op);

// Baud rates a socket port accepts: the rates of a PC serial port, 110 to 256000 baud.
bool AcceptsSettings(const LineSettings& settings);

}  // namespace quobin::board_protocol
