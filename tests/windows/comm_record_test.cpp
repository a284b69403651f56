// The configuration record every open applies: the whole device-control string parsed into
// the port's record, the flag word overwritten with 1, every other field as the port had it.
#include "serial/win32/comm_record.h"

#include <gtest/gtest.h>

namespace quobin::platform {
namespace {

// A record as another program may leave a port: every flag on, its own limits and characters.
DCB RecordLeftByAnotherProgram() {
  DCB r{};
  r.DCBlength = sizeof r;
  r.BaudRate = 4800;
  r.fBinary = r.fParity = r.fOutxCtsFlow = r.fOutxDsrFlow = 1;
  r.fDtrControl = DTR_CONTROL_HANDSHAKE;
  r.fDsrSensitivity = r.fTXContinueOnXoff = r.fOutX = r.fInX = r.fErrorChar = r.fNull = 1;
  r.fRtsControl = RTS_CONTROL_TOGGLE;
  r.fAbortOnError = 1;
  r.fDummy2 = 0x1FFFF;
  r.XonLim = 100;
  r.XoffLim = 200;
  r.ByteSize = 7;
  r.Parity = EVENPARITY;
  r.StopBits = TWOSTOPBITS;
  r.XonChar = 0x11;
  r.XoffChar = 0x13;
  r.ErrorChar = '?';
  r.EofChar = 0x1A;
  r.EvtChar = '!';
  return r;
}

TEST(CommRecord, WholeStringParsedAndOnlyBinaryLeftOn) {
  struct Case {
    const char* text;
    DWORD baud;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
  };
  const Case cases[] = {
      {"COM1:9600,N,8,1", 9600, 8, NOPARITY, ONESTOPBIT},
      {"COM3:1200,N,8,1", 1200, 8, NOPARITY, ONESTOPBIT},
      {"COM3:115200,N,8,1", 115200, 8, NOPARITY, ONESTOPBIT},
      {"COM12:300,N,8,1", 300, 8, NOPARITY, ONESTOPBIT},
      {"COM3:2400,O,8,2", 2400, 8, ODDPARITY, TWOSTOPBITS},
      // Not parsed: the record keeps what the port had.
      {"COM3:,N,8,1", 4800, 7, EVENPARITY, TWOSTOPBITS},
      {"COM3:19x00,N,8,1", 4800, 7, EVENPARITY, TWOSTOPBITS},
  };
  for (const Case& c : cases) {
    const DCB before = RecordLeftByAnotherProgram();
    DCB r = before;
    BuildOpenRecord(c.text, r);
    EXPECT_EQ(FlagWordOf(r), 1u) << c.text;
    EXPECT_EQ(r.fBinary, 1u) << c.text;
    EXPECT_EQ(r.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE)) << c.text;
    EXPECT_EQ(r.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE)) << c.text;
    EXPECT_EQ(r.fOutX | r.fInX | r.fOutxCtsFlow | r.fOutxDsrFlow | r.fNull | r.fParity, 0u)
        << c.text;
    EXPECT_EQ(r.BaudRate, c.baud) << c.text;
    EXPECT_EQ(r.ByteSize, c.byteSize) << c.text;
    EXPECT_EQ(r.Parity, c.parity) << c.text;
    EXPECT_EQ(r.StopBits, c.stopBits) << c.text;
    // Everything else stays as the port had it.
    EXPECT_EQ(r.DCBlength, before.DCBlength);
    EXPECT_EQ(r.XonLim, before.XonLim);
    EXPECT_EQ(r.XoffLim, before.XoffLim);
    EXPECT_EQ(r.XonChar, before.XonChar);
    EXPECT_EQ(r.XoffChar, before.XoffChar);
    EXPECT_EQ(r.ErrorChar, before.ErrorChar);
    EXPECT_EQ(r.EofChar, before.EofChar);
    EXPECT_EQ(r.EvtChar, before.EvtChar);
  }
}

}  // namespace
}  // namespace quobin::platform
