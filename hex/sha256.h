// SHA-256 of a file's bytes (FIPS 180-4), so that a log names exactly which file went into a
// board. Plain C++ on every platform the core builds for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quobin {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  // Adds bytes to the message; any number of calls, of any length.
  void Update(std::span<const std::uint8_t> bytes);
  // Pads the message and returns its digest; the object is then spent.
  Digest Finish();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t lengthBytes_ = 0;
};

// The digest in 64 lower-case hex digits.
std::string Sha256Hex(const Sha256::Digest& digest);
// The digest of a file's bytes in 64 lower-case hex digits; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace quobin
