// SHA-256 against the NIST example vectors (FIPS 180-4's examples: one block, an empty
// message, messages whose padding spills into a second block, a million bytes), fed whole and
// in uneven pieces, and a file's digest.
#include "hex/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quobin {
namespace {

// Feeds the message in pieces of `piece` bytes, which must be above 0 or the loop would not
// advance. An empty message skips the loop, so Finish runs without any Update.
std::string DigestOf(const std::string& message, std::size_t piece) {
  Sha256 sha;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  for (std::size_t at = 0; at < message.size(); at += piece) {
    // The last piece may be shorter: a million bytes by 7 end with a single byte.
    const std::size_t n = std::min(piece, message.size() - at);
    sha.Update(std::span<const std::uint8_t>(bytes + at, n));
  }
  return Sha256Hex(sha.Finish());
}

TEST(Sha256Test, NistVectorsWholeAndInPieces) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Pieces of 7 do not divide the 64-byte block, so the tenth straddles its end: 1 byte
    // completes the block and 6 begin the next. Pieces of 64 meet the border exactly. Size plus
    // one hands over the message in one call and stays above 0 for the empty one.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, c.message.size() + 1})
      EXPECT_EQ(DigestOf(c.message, piece), c.digest) << c.message.size() << " bytes by " << piece;
  }
}

TEST(Sha256Test, FileDigestAndAMissingFile) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("quobin_sha_" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(Sha256OfFile(path.string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::remove(path);
  // A missing file gives an empty string, which a caller can tell from the digest of an empty
  // file, itself 64 digits long.
  EXPECT_EQ(Sha256OfFile(path.string()), "");
}

}  // namespace
}  // namespace quobin
