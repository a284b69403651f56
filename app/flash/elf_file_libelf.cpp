/*
 * Copies the loadable segments of an AVR ELF file into a map from load address to byte. The checks
 * run from the library's version through file kind, header and machine to the program headers
 * before a byte is copied. Descriptor and libelf handle have owners that release them on every
 * return.
 */
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/flash/elf_file.h"

namespace quobin::flash {

namespace {

// Holds the descriptor by value, so a copy would close it twice.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

}  // namespace

bool ReadElfFile(const std::string& path, std::map<std::uint32_t, std::uint8_t>& bytes,
                 std::string& error) {
  bytes.clear();
  // libelf wants its version agreed before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error = std::string("the ELF library cannot start: ") + elf_errmsg(-1);
    return false;
  }
  const FileCloser file{open(path.c_str(), O_RDONLY)};
  if (file.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Declared after the descriptor's owner and so destroyed before it, while the descriptor is
  // still open.
  const std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    error = "not an ELF file";
    return false;
  }
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr) {
    error = std::string("no ELF header: ") + elf_errmsg(-1);
    return false;
  }
  if (header.e_machine != kElfMachineAvr) {
    error = "an ELF file for machine " + std::to_string(header.e_machine) + ", not AVR (" +
            std::to_string(kElfMachineAvr) + ")";
    return false;
  }
  std::size_t segments = 0;
  std::size_t size = 0;
  // The pointer belongs to the libelf handle and must not outlive it.
  const char* raw = elf_rawfile(elf.get(), &size);
  if (elf_getphdrnum(elf.get(), &segments) != 0 || raw == nullptr) {
    error = std::string("no program headers: ") + elf_errmsg(-1);
    return false;
  }
  for (std::size_t i = 0; i < segments; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &segment) == nullptr) continue;
    // A segment with no bytes in the file, such as .bss alone, has nothing to program.
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    // Comparing with the remainder avoids a sum that could wrap: in a file of 100 bytes, offset 90
    // with 20 bytes fails as 20 > 10.
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
      error = "segment " + std::to_string(i) + " reaches past the end of the file";
      return false;
    }
    for (std::size_t k = 0; k < segment.p_filesz; ++k) {
      bytes[static_cast<std::uint32_t>(segment.p_paddr + k)] =
          static_cast<std::uint8_t>(raw[segment.p_offset + k]);
    }
  }
  return true;
}

}  // namespace quobin::flash
