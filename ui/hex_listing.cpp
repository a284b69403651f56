#include "ui/hex_listing.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quobin {

namespace {

constexpr const char* kContinuationIndent = "     ";  // five spaces, under the address

QString Pair(int value) {
  return QString::fromStdString(ByteToHexPair(value));
}

}  // namespace

HexListing::HexListing(QPlainTextEdit& memo) : memo_(memo) {
  const QTextDocument* doc = memo_.document();
  lines_ = doc->isEmpty() ? 0 : doc->blockCount();
  currentLine_ = lines_ - 1;
}

void HexListing::Clear() {
  memo_.clear();
  lines_ = 0;
  currentLine_ = -1;
}

void HexListing::AppendLine(const QString& text) {
  QTextCursor cursor(memo_.document());
  cursor.movePosition(QTextCursor::End);
  if (lines_ > 0) cursor.insertBlock();
  cursor.insertText(text);
  currentLine_ = lines_;
  ++lines_;
}

void HexListing::AppendToCurrentLine(const QString& text) {
  if (currentLine_ < 0) return;  // no record line yet
  QTextBlock block = memo_.document()->findBlockByNumber(currentLine_);
  QTextCursor cursor(block);
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(text);
}

void HexListing::LoadStarted() {
  Clear();  // also takes away the empty lines the memo starts with
}

void HexListing::RecordRead(std::uint16_t address) {
  if (lines_ == 0) {
    AppendLine(QString());
  } else if (lines_ > kMostLinesKept) {
    Clear();
  }
  AppendLine(Pair(address >> 8) + Pair(address & 0xFF) + QLatin1Char(' '));
}

void HexListing::DataByteStored(int position, std::uint8_t value) {
  if (position == kBytesOnRecordLine + 1) AppendLine(QString::fromLatin1(kContinuationIndent));
  AppendToCurrentLine(QLatin1Char(' ') + Pair(value));
}

}  // namespace quobin
