// The server's side of the messages: each placed on the board's clock at the moment the tool
// made it, and acted on at once.
#include <algorithm>
#include <limits>

#include "board/board_server.h"
#include "link/simulated_lines.h"

namespace quobin::board {

namespace bp = board_protocol;

namespace {

// A board process that takes a CTS question within this of the socket's quickest delivery
// answers as promptly as a board's own lines; only what it took beyond this is its delay.
constexpr double kPromptAnswerMs = 0.05;
constexpr double kNsPerMs = 1e6;

}  // namespace

void BoardServer::TimeMessage(const bp::Message& m) {
  // The board works on the tool's times: the message's own moment, placed on the board's
  // clock by the offset fixed with the connection's first message. The least delay seen
  // between a message's moment and its arrival bounds how far the tool's clock can have
  // moved on while the line was quiet, so the board never takes the tool for later than it
  // can be.
  const double toolMs = static_cast<double>(m.timeNs) / kNsPerMs;
  if (!timed_) {
    timed_ = true;
    offsetMs_ = std::max(receivedMs_ + shiftMs_, quietMs_) - toolMs;
    bestOffsetMs_ = receivedMs_ - toolMs;
  }
  bestOffsetMs_ = std::min(bestOffsetMs_, receivedMs_ - toolMs);
  shiftMs_ = offsetMs_ - bestOffsetMs_;
  messageMs_ = toolMs + offsetMs_;
}

void BoardServer::ExcuseLateQuestion(const bp::Message& m) {
  // The least delay seen from a message's moment to its arrival is what the socket itself
  // takes; what this question took beyond it, and beyond a prompt answer's margin, the board
  // process spent before it could answer (on a virtual machine a processor woken from idle
  // was measured taking up to 3 ms).
  const double toolMs = static_cast<double>(m.timeNs) / kNsPerMs;
  const double lateMs = receivedMs_ - (toolMs + bestOffsetMs_) - kPromptAnswerMs;
  if (lateMs > 0) ExcuseOwnDelayOf(board_, lateMs);
}

void BoardServer::Handle(const bp::Message& m) {
  if (client_ < 0) return;
  if (bp::CarriesTime(m.op)) TimeMessage(m);
  switch (m.op) {
    case bp::Op::LineChannel:
      TakeLineChannel();
      break;
    case bp::Op::Kick:
      break;  // the wake-up was all it was for
    case bp::Op::Hello:
      // The greeting carries no time of its own: it comes from a tool that has been quiet
      // since the line was last looked at.
      messageMs_ = std::max(messageMs_, quietMs_);
      if (onToolGreeting) Answer(onToolGreeting());
      break;
    case bp::Op::Settings:
      board_.ApplySettings(m.settings);
      break;
    case bp::Op::Dtr:
      dtrOn_ = m.value != 0;
      lineChangeMs_ = receivedMs_;
      board_.SetDtr(dtrOn_);
      break;
    case bp::Op::Rts:
      board_.SetRts(m.value != 0);
      break;
    case bp::Op::Break:
      breakOn_ = m.value != 0;
      lineChangeMs_ = receivedMs_;
      board_.SetBreak(breakOn_);
      break;
    case bp::Op::CtsAhead:
      ExcuseLateQuestion(m);
      AnswerCtsAhead();
      break;
    case bp::Op::CtsQuery:
      ExcuseLateQuestion(m);
      Answer({bp::Op::CtsLevel, board_.ReadCts()});  // the tool waits for this answer
      break;
    case bp::Op::Write:
      board_.SendByte(m.value);
      break;
    case bp::Op::PurgeTx:
      board_.Purge();
      DropQueuedData();
      break;
    default:
      break;  // messages a board sends are not for the board; ignored
  }
}

void BoardServer::Answer(const bp::Message& reply) {
  std::vector<std::uint8_t> bytes = bp::Encode(reply);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  Flush();
}

void BoardServer::TakeLineChannel() {
  if (lineFd_ >= 0 || passedFd_ < 0) return;
  lineFd_ = passedFd_;
  passedFd_ = -1;
  lineDecoder_ = bp::Decoder{};
  Answer({bp::Op::LineChannelTaken});
}

void BoardServer::AnswerCtsAhead() {
  // CTS now, and until when it holds, in the tool's own time.
  bp::Message answer{bp::Op::CtsAheadLevel, board_.ReadCts()};
  const double holdsUntil = CtsHoldsUntilMsOf(board_);
  if (holdsUntil == std::numeric_limits<double>::infinity()) {
    answer.timeNs = std::numeric_limits<std::uint64_t>::max();
  } else if (holdsUntil > messageMs_) {
    answer.timeNs = static_cast<std::uint64_t>((holdsUntil - offsetMs_) * kNsPerMs);
  }
  Answer(answer);
}

void BoardServer::DropQueuedData() {
  // The tool has discarded what it received and not read; the bytes still queued here
  // belong to that, all but the messages that are not data.
  std::vector<std::uint8_t> kept(out_.begin(),
                                 out_.begin() + static_cast<std::ptrdiff_t>(partialFront_));
  std::size_t pos = partialFront_;
  while (pos < out_.size()) {
    std::size_t length = std::max<std::size_t>(1, bp::MessageLength(out_[pos]));
    if (static_cast<bp::Op>(out_[pos]) != bp::Op::Data) {
      kept.insert(kept.end(), out_.begin() + static_cast<std::ptrdiff_t>(pos),
                  out_.begin() + static_cast<std::ptrdiff_t>(std::min(pos + length, out_.size())));
    }
    pos += length;
  }
  out_ = std::move(kept);
}

}  // namespace quobin::board
