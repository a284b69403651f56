/*
 * Computes SHA-256 over a message that arrives in pieces of any length. Update gathers bytes in a
 * 64-byte buffer and runs the compression each time it fills, so memory use doesn't grow with the
 * message. Finish pads what is left, which takes one or two more blocks, and writes the state out
 * as the digest. The file function feeds a file through this in chunks and returns the digest as
 * text.
 */
#include "hex/sha256.h"

#include <fstream>
#include <vector>

namespace quobin {

namespace {

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// FIPS 180-4, 5.3.3: the first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kLengthBytes = 8;  // the message length in bits ends the last block
constexpr std::uint8_t kPadFirst = 0x80;

// n must lie between 1 and 31, as a shift of a 32-bit value by 32 is undefined.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

Sha256::Sha256() : state_(kInitial) {}

// Expects 64 readable bytes and mixes them into state_, so blocks must come in message order.
void Sha256::Block(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t t = 0; t < 16; ++t) {
    // Words are put together high byte first whatever the machine's own byte order: 61 62 63 80
    // becomes 0x61626380.
    w[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
           std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
  }
  for (std::size_t t = 16; t < 64; ++t) {
    const std::uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    // Unsigned sums wrap modulo 2^32, which the algorithm requires here and in the rounds below.
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (std::size_t t = 0; t < 64; ++t) {
    const std::uint32_t sum1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
    const std::uint32_t sum0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    // The shift runs from h down to a so that each value is copied before it is overwritten; e
    // needs the old d, and b the old a.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds worked on copies, because their result is added to the state from before the block.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  lengthBytes_ += bytes.size();
  for (std::uint8_t byte : bytes) {
    buffer_[buffered_++] = byte;
    // Emptying the buffer as soon as it is full leaves at most 63 bytes between calls, so Finish
    // has room for its first padding byte.
    if (buffered_ == kBlockBytes) {
      Block(buffer_.data());
      buffered_ = 0;
    }
  }
}

Sha256::Digest Sha256::Finish() {
  // Taken from the message bytes alone; the padding below goes straight into the buffer and isn't
  // counted.
  const std::uint64_t bits = lengthBytes_ * 8;
  buffer_[buffered_++] = kPadFirst;
  // After 55 message bytes the marker makes 56 and the length still fits. After 56 it makes 57, so
  // this block is filled with zeros and the length goes into another one.
  if (buffered_ > kBlockBytes - kLengthBytes) {
    while (buffered_ < kBlockBytes) buffer_[buffered_++] = 0;
    Block(buffer_.data());
    buffered_ = 0;
  }
  while (buffered_ < kBlockBytes - kLengthBytes) buffer_[buffered_++] = 0;
  // High byte first: a 3-byte message has 24 bits, stored as seven zero bytes and 0x18.
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    buffer_[buffered_++] = static_cast<std::uint8_t>(bits >> (8 * (kLengthBytes - 1 - i)));
  Block(buffer_.data());
  buffered_ = 0;
  Digest digest{};
  for (std::size_t i = 0; i < state_.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string Sha256Hex(const Sha256::Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 sha;
  std::vector<std::uint8_t> chunk(4096);
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the stream's fail state, but its gcount()
    // bytes are still added before the loop ends.
    sha.Update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end of the file is the normal way out, so only bad() is taken as a read error.
  if (in.bad()) return {};
  return Sha256Hex(sha.Finish());
}

}  // namespace quobin
