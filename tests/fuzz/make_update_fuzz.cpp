// Any text as the make form's -U memory:op:file[:format] (drive letters, formats, immediate
// values): the parser either refuses it with a reason or gives an update that names a memory,
// an operation and a non-empty file in a format the operation takes, and that reads back the
// same when written out with its format (so a drive letter's colon never turns into a format).
// Immediate values of a write or verify load without touching a file: at most the memory's
// bytes, from offset 0 on without a gap.
#include <cstdlib>
#include <string>

#include "app/flash/make_form.h"

namespace {

using quobin::flash::MakeForm;
using quobin::flash::Memory;
using quobin::flash::MemoryBytes;
using quobin::flash::Update;

// The largest memory the form writes: the flash.
constexpr std::size_t kLargestMemory = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Update u;
  std::string error;
  if (!quobin::flash::ParseUpdate(text, u, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (u.file.empty()) std::abort();
  if (u.op != 'r' && u.op != 'w' && u.op != 'v') std::abort();
  const std::string inputs = "irema", reads = "irhdb";
  if ((u.op == 'r' ? reads : inputs).find(u.format) == std::string::npos) std::abort();
  if (u.op != 'r' && u.file == "-") std::abort();
  // Written out in full, the update reads back as it was.
  const std::string full =
      std::string(quobin::flash::MemoryName(u.memory)) + ":" + u.op + ":" + u.file + ":" + u.format;
  Update again;
  if (!quobin::flash::ParseUpdate(full, again, error)) std::abort();
  if (again.memory != u.memory || again.op != u.op || again.file != u.file ||
      again.format != u.format)
    std::abort();
  // Only immediate values: any other format would open the file the text names.
  if (u.format != 'm' || u.op == 'r') return 0;
  MakeForm form;
  form.updates.push_back(u);
  std::vector<MemoryBytes> loaded;
  if (!quobin::flash::LoadUpdateFiles(form, loaded, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (loaded.size() != 1 || loaded[0].empty() || loaded[0].size() > kLargestMemory) std::abort();
  int expected = 0;
  for (const auto& entry : loaded[0]) {
    if (entry.first != expected++) std::abort();
  }
  if (u.memory != Memory::Flash && u.memory != Memory::Eeprom && loaded[0].size() > 3) std::abort();
  return 0;
}
