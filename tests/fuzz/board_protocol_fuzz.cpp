// Whatever arrives on a board socket: the decoder takes it in any split, and once broken
// stays broken; the same bytes fed whole or byte by byte give the same messages.
#include <vector>

#include "link/board_protocol.h"

namespace bp = quobin::board_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> whole, split;
  bp::Decoder a, b;
  bool okA = a.Feed(data, size, [&](const bp::Message& m) {
    auto e = bp::Encode(m);
    whole.insert(whole.end(), e.begin(), e.end());
  });
  bool okB = true;
  for (std::size_t i = 0; i < size; ++i) {
    okB = b.Feed(data + i, 1, [&](const bp::Message& m) {
      auto e = bp::Encode(m);
      split.insert(split.end(), e.begin(), e.end());
    }) && okB;
  }
  if (okA != okB || whole != split) __builtin_trap();
  return 0;
}
