// The listing of a hex file in the upload panel's memo, written while the file loads: one line
// per record (its address, then up to 16 data bytes), one continuation line for the bytes
// from the 17th on, an empty line on top. Long listings start the memo afresh so that it
// never holds more than 262 lines.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "hex/hex_image.h"

class QPlainTextEdit;

namespace quobin {

class HexListing final : public HexLoadListener {
 public:
  explicit HexListing(QPlainTextEdit& memo);

  void LoadStarted() override;
  void RecordRead(std::uint16_t address) override;
  void DataByteStored(int position, std::uint8_t value) override;
  // Puts the listing into the memo. The memo is not repainted while a file loads, so the
  // lines are gathered here and the memo is set once: the same text, without a text edit per
  // byte (a file of a million records lists in seconds, not minutes).
  void LoadEnded() override;

  // A memo that holds more lines than this is emptied before the next record.
  static constexpr int kMostLinesKept = 260;
  // The record line shows this many bytes; the rest go on one continuation line.
  static constexpr int kBytesOnRecordLine = 16;

 private:
  QPlainTextEdit& memo_;
  // The memo's lines as the load leaves them: an emptied memo holds none, and adding one
  // empty line makes one. The last line receives the current record's bytes.
  QStringList lines_;
  bool started_ = false;
};

}  // namespace quobin
