// Any bytes chosen as a hex file's content, read from memory: the reader never reads past a
// line or the text, never stores outside the image, and ImageTop stays inside it.
#include <cstdlib>
#include <string_view>

#include "hex/hex_image.h"

namespace {

class CheckingListener : public quobin::HexLoadListener {
 public:
  void RecordRead(std::uint16_t) override { position = 0; }
  void DataByteStored(int p, std::uint8_t) override {
    if (p != ++position) std::abort();
  }
  int position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingListener listener;
  quobin::LoadHexText(std::string_view(reinterpret_cast<const char*>(data), size), &listener);
  if (quobin::ImageTop >= quobin::kFlashImageSize) std::abort();
  return 0;
}
