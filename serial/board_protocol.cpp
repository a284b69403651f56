/*
 * Turns board messages into bytes and a byte stream back into messages. The first byte of a
 * message, its op, fixes the length through MessageLength, which Encode and Decoder::Feed both go
 * by, so no length travels with the message and a new op needs its length entered there. After an
 * unknown op there is no telling where the next message begins, so the decoder fails for good.
 */
#include "serial/board_protocol.h"

#include "serial/device_control.h"

namespace quobin::board_protocol {

namespace {
constexpr std::size_t kSettingsLength = 8;  // op, 4 bytes baud, parity, data bits, stop bits
constexpr std::size_t kValueLength = 2;     // op and one byte
constexpr std::size_t kBareLength = 1;
}  // namespace

std::size_t MessageLength(std::uint8_t op) {
  switch (static_cast<Op>(op)) {
    case Op::Settings: return kSettingsLength;
    case Op::Dtr:
    case Op::Rts:
    case Op::Break:
    case Op::Write:
    case Op::CtsLevel:
    case Op::Data: return kValueLength;
    case Op::CtsQuery:
    case Op::PurgeTx:
    case Op::Hello: return kBareLength;
  }
  // Zero marks a byte that is no op; Feed takes it as a broken stream.
  return 0;
}

std::vector<std::uint8_t> Encode(const Message& m) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(m.op)};
  if (m.op == Op::Settings) {
    auto baud = static_cast<std::uint32_t>(m.settings.baud);
    // Low byte first: 9600 is 0x2580 and goes out as 80 25 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(baud >> (8 * i)));
    out.push_back(static_cast<std::uint8_t>(m.settings.parity));
    out.push_back(static_cast<std::uint8_t>(m.settings.dataBits));
    out.push_back(static_cast<std::uint8_t>(m.settings.stopBits));
  } else if (MessageLength(static_cast<std::uint8_t>(m.op)) == kValueLength) {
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
      failed_ = true;
      pending_.clear();
      return false;
    }
    // An incomplete message stays in pending_ until a later call brings the rest.
    if (pending_.size() - pos < length) break;
    Message m{static_cast<Op>(pending_[pos])};
    const std::uint8_t* p = &pending_[pos];
    if (m.op == Op::Settings) {
      m.settings.baud = static_cast<long>(p[1] | (p[2] << 8) | (p[3] << 16) |
                                          (static_cast<std::uint32_t>(p[4]) << 24));
      m.settings.parity = static_cast<char>(p[5]);
      m.settings.dataBits = p[6];
      m.settings.stopBits = p[7];
    } else if (length == kValueLength) {
      m.value = p[1];
    }
    pos += length;
    // pending_ still holds the bytes already delivered, so onMessage must not feed this same
    // decoder.
    onMessage(m);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return true;
}

bool AcceptsSettings(const LineSettings& s) { return OfferedByPcPort(s); }

}  // namespace quobin::board_protocol
