/*
 * Turns messages into bytes and a byte stream back into messages, for both directions of the link.
 * One layout holds throughout: the op byte, then eight bytes of time if the op carries one, then a
 * body whose size depends on the op alone. Encode writes that layout, MessageLength computes its
 * size, and Feed uses the size to cut messages out of whatever pieces arrive. There is no length
 * field on the wire, so these three have to agree on each op.
 */
#include "link/board_protocol.h"

#include "serial/device_control.h"

namespace quobin::board_protocol {

namespace {
constexpr std::size_t kTimeLength = 8;    // u64le nanoseconds, in every message of a tool
constexpr std::size_t kSettingsBody = 7;  // 4 bytes baud, parity, data bits, stop bits
constexpr std::size_t kValueBody = 1;     // one byte
constexpr std::size_t kAheadBody = 9;     // level, and the tool time until which it holds
constexpr std::size_t kAdapterBody = 9;   // the model's code, and the seed of its call times
constexpr std::size_t kSeedLength = 8;
constexpr std::size_t kOpLength = 1;

// The switch has no default, so a compiler can warn when a new op is left out. The time of
// CtsAheadLevel counts as body here, because it follows the level.
std::size_t BodyLength(Op op) {
  switch (op) {
    case Op::Settings:
      return kSettingsBody;
    case Op::CtsAheadLevel:
      return kAheadBody;
    case Op::Adapter:
      return kAdapterBody;
    case Op::Dtr:
    case Op::Rts:
    case Op::Break:
    case Op::Write:
    case Op::CtsLevel:
    case Op::Data:
      return kValueBody;
    case Op::CtsQuery:
    case Op::PurgeTx:
    case Op::LineChannel:
    case Op::Kick:
    case Op::LineChannelTaken:
    case Op::CtsAhead:
    case Op::Hello:
      return 0;
  }
  return 0;
}

// Guards the cast from a raw byte to Op: an op missing here gets length 0 and breaks the stream in
// Feed.
bool Known(std::uint8_t op) {
  switch (static_cast<Op>(op)) {
    case Op::Settings:
    case Op::Dtr:
    case Op::Rts:
    case Op::Break:
    case Op::CtsQuery:
    case Op::Write:
    case Op::PurgeTx:
    case Op::LineChannel:
    case Op::Kick:
    case Op::LineChannelTaken:
    case Op::CtsAhead:
    case Op::CtsAheadLevel:
    case Op::CtsLevel:
    case Op::Data:
    case Op::Hello:
    case Op::Adapter:
      return true;
  }
  return false;
}
}  // namespace

bool CarriesTime(Op op) {
  switch (op) {
    case Op::Settings:
    case Op::Dtr:
    case Op::Rts:
    case Op::Break:
    case Op::CtsQuery:
    case Op::Write:
    case Op::PurgeTx:
    case Op::LineChannel:
    case Op::CtsAhead:
      return true;
    case Op::Kick:
    case Op::LineChannelTaken:
    case Op::CtsAheadLevel:
    case Op::CtsLevel:
    case Op::Data:
    case Op::Hello:
    case Op::Adapter:
      return false;
  }
  return false;
}

// LineChannel needs no kick although it carries a time: it travels on the connection itself, which
// the board waits on.
bool WantsAttention(Op op) {
  switch (op) {
    case Op::Settings:
    case Op::CtsQuery:
    case Op::Write:
    case Op::PurgeTx:
    case Op::CtsAhead:
      return true;
    default:
      return false;
  }
}

// Settings take 1 + 8 + 7 = 16 bytes, Dtr 1 + 8 + 1 = 10, Kick just 1.
std::size_t MessageLength(std::uint8_t op) {
  if (!Known(op)) return 0;
  const Op o = static_cast<Op>(op);
  return kOpLength + (CarriesTime(o) ? kTimeLength : 0) + BodyLength(o);
}

std::vector<std::uint8_t> Encode(const Message& m) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(m.op)};
  if (CarriesTime(m.op)) {
    for (std::size_t i = 0; i < kTimeLength; ++i)
      out.push_back(static_cast<std::uint8_t>(m.timeNs >> (8 * i)));
  }
  if (m.op == Op::Settings) {
    // Low byte first: 9600 is 0x2580 and leaves as 80 25 00 00.
    auto baud = static_cast<std::uint32_t>(m.settings.baud);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(baud >> (8 * i)));
    out.push_back(static_cast<std::uint8_t>(m.settings.parity));
    out.push_back(static_cast<std::uint8_t>(m.settings.dataBits));
    out.push_back(static_cast<std::uint8_t>(m.settings.stopBits));
  } else if (m.op == Op::CtsAheadLevel) {
    out.push_back(m.value);
    for (std::size_t i = 0; i < kTimeLength; ++i)
      out.push_back(static_cast<std::uint8_t>(m.timeNs >> (8 * i)));
  } else if (m.op == Op::Adapter) {
    out.push_back(m.value);
    for (std::size_t i = 0; i < kSeedLength; ++i)
      out.push_back(static_cast<std::uint8_t>(m.seed >> (8 * i)));
  } else if (BodyLength(m.op) == kValueBody) {
    out.push_back(m.value);
  }
  return out;
}

bool Decoder::Feed(const std::uint8_t* data, std::size_t size,
                   const std::function<void(const Message&)>& onMessage) {
  if (failed_) return false;
  pending_.insert(pending_.end(), data, data + size);
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    std::size_t length = MessageLength(pending_[pos]);
    if (length == 0) {
      // Without a length the next message's start cannot be found, so the rest is dropped.
      // Messages ahead of the bad byte have already been delivered.
      failed_ = true;
      pending_.clear();
      return false;
    }
    // An incomplete message stays in pending_ until a later Feed brings the rest.
    if (pending_.size() - pos < length) break;
    Message m{static_cast<Op>(pending_[pos])};
    const std::uint8_t* p = &pending_[pos];
    if (CarriesTime(m.op)) {
      for (std::size_t i = 0; i < kTimeLength; ++i)
        m.timeNs |= static_cast<std::uint64_t>(p[kOpLength + i]) << (8 * i);
      // Skipping the time puts the body at p[1] for timed and untimed ops alike.
      p += kTimeLength;
    }
    if (m.op == Op::Settings) {
      // The top byte is widened to unsigned first, since shifting an int by 24 could reach its
      // sign bit.
      m.settings.baud = static_cast<long>(p[1] | (p[2] << 8) | (p[3] << 16) |
                                          (static_cast<std::uint32_t>(p[4]) << 24));
      m.settings.parity = static_cast<char>(p[5]);
      m.settings.dataBits = p[6];
      m.settings.stopBits = p[7];
    } else if (m.op == Op::CtsAheadLevel) {
      m.value = p[1];
      for (std::size_t i = 0; i < kTimeLength; ++i)
        m.timeNs |= static_cast<std::uint64_t>(p[2 + i]) << (8 * i);
    } else if (m.op == Op::Adapter) {
      m.value = p[1];
      for (std::size_t i = 0; i < kSeedLength; ++i)
        m.seed |= static_cast<std::uint64_t>(p[2 + i]) << (8 * i);
    } else if (BodyLength(m.op) == kValueBody) {
      m.value = p[1];
    }
    pos += length;
    // The callback must not feed this same decoder: consumed bytes leave pending_ only after the
    // loop.
    onMessage(m);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return true;
}

bool AcceptsSettings(const LineSettings& s) {
  return OfferedByPcPort(s);
}

}  // namespace quobin::board_protocol
