// Any file chosen as a hex file: the reader never reads past a line or the file, never
// stores outside the image, and ImageTop stays inside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/hex_reader_fuzz_" + std::to_string(getpid()) + ".hex";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = TempPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CheckingListener listener;
  if (!quobin::LoadHexFile(path, &listener)) std::abort();
  if (quobin::ImageTop >= quobin::kFlashImageSize) std::abort();
  return 0;
}
