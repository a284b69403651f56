// The terminal panel's module-level state, and the rules that turn typed keys into bytes and
// received bytes into the text of the two reception memos. Nothing here touches a widget or
// the port: the panel's handlers do that.
#pragma once

#include <QString>
#include <cstdint>

namespace quobin {

// The value of the digits typed into MemoBinOut since the last Enter; 0 at start and after
// every send.
extern std::int32_t DecimalEntry;
// The line of MemoBinIn to which received values are appended (its last line).
extern std::int32_t BinInLine;
// The line of MemoTextIn to which received characters are appended.
extern std::int32_t TextInLine;

// Back to the state at program start (tests).
void ResetTerminalState();

// --- Sending ------------------------------------------------------------------------------

// The byte Enter sends when more has been typed: the largest byte.
inline constexpr std::int32_t kLargestByte = 255;

// A key character typed into MemoBinOut (its Windows-1252 code). A digit extends
// DecimalEntry; Enter (13) returns the byte to send (DecimalEntry, 255 when above) and starts
// a new entry; any other key returns -1 and changes nothing. DecimalEntry saturates at the
// largest 32-bit value instead of wrapping, so a long run of digits still sends 255.
int DecimalEntryKey(int key);

// The character's code in Windows-1252, the 8-bit character set the board's texts use;
// -1 when the set has no such character.
int Windows1252Code(QChar ch);

// --- Receiving ----------------------------------------------------------------------------

// A line of MemoBinIn ends once it is longer than this ("255 " ten times is 40: still open).
inline constexpr int kBinInLineChars = 40;
// A line of MemoTextIn ends once it is longer than this (after its 26th character).
inline constexpr int kTextInLineChars = 25;
// More received bytes waiting than this after one has been shown: both buffers are purged.
inline constexpr std::uint32_t kReceiveBacklogLimit = 500;
// The reception memos keep this many lines, the newest; a board left talking for a day must
// not slow the window down or grow its memory without bound.
inline constexpr int kReceiveMemoLines = 5000;

// How MemoTextIn shows a received byte, always as one visible character: 0 to 31 and 127 as
// their Unicode control pictures, 128 to 255 as Windows-1252 characters (U+FFFD for the five
// codes that set leaves unassigned), the rest as ASCII.
QChar ReceivedByteGlyph(std::uint8_t b);

// The text that one tick adds to a memo: characters for its last line and the lines begun
// after it, gathered so that the memo is edited once per tick instead of once per character.
class LineBatch {
 public:
  // `lastLineChars`: the length of the memo's last line before the tick.
  explicit LineBatch(int lastLineChars) : lineChars_(lastLineChars) {}

  void Append(QChar ch) {
    text_ += ch;
    ++lineChars_;
  }
  void Append(const QString& s) {
    text_ += s;
    lineChars_ += static_cast<int>(s.size());
  }
  void NewLine() {
    text_ += QLatin1Char('\n');
    lineChars_ = 0;
  }
  // Length of the line being filled.
  int LineChars() const { return lineChars_; }
  bool Empty() const { return text_.isEmpty(); }
  // What to add at the memo's end: '\n' begins a line.
  const QString& Text() const { return text_; }

 private:
  QString text_;
  int lineChars_;
};

// Shows one received byte: its decimal value and a space in `bin`, ending the line once it is
// longer than 40 characters; its character in `text` (never the byte 10), ending the line
// after a 13 and once it is longer than 25 characters.
void ShowReceivedByte(std::uint8_t b, LineBatch& bin, LineBatch& text);

}  // namespace quobin
