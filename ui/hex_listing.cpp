#include "ui/hex_listing.h"

#include <QPlainTextEdit>
#include <QString>

namespace quobin {

namespace {

constexpr const char* kContinuationIndent = "     ";  // five spaces, under the address

QString Pair(int value) {
  return QString::fromStdString(ByteToHexPair(value));
}

}  // namespace

HexListing::HexListing(QPlainTextEdit& memo) : memo_(memo) {}

void HexListing::LoadStarted() {
  lines_.clear();  // also takes away the empty lines the memo starts with
  started_ = true;
}

void HexListing::RecordRead(std::uint16_t address) {
  if (lines_.isEmpty()) {
    lines_.append(QString());
  } else if (lines_.size() > kMostLinesKept) {
    lines_.clear();
  }
  lines_.append(Pair(address >> 8) + Pair(address & 0xFF) + QLatin1Char(' '));
}

void HexListing::DataByteStored(int position, std::uint8_t value) {
  if (lines_.isEmpty()) return;  // no record line yet
  if (position == kBytesOnRecordLine + 1) lines_.append(QString::fromLatin1(kContinuationIndent));
  lines_.last() += QLatin1Char(' ') + Pair(value);
}

void HexListing::LoadEnded() {
  if (!started_) return;
  memo_.setPlainText(lines_.join(QLatin1Char('\n')));
}

}  // namespace quobin
