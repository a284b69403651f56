// What a file seems to be when a hex reader found no data byte in it, so that a refusal can
// say what was given instead of a program's hex file: the ELF file the build makes beside the
// hex file, a text of another kind (a C or Python source, a Makefile), other binary data.
#pragma once

#include <string>
#include <string_view>

namespace quobin {

enum class FileKind {
  Empty,          // no byte at all (or only blanks and line ends)
  Elf,            // starts with the ELF magic 7F 'E' 'L' 'F'
  Binary,         // holds NUL bytes or other control characters that no text holds
  Text,           // text in which no line starts with ':', so no Intel HEX record
  HexWithoutData  // Intel HEX records, but none that carries a data byte
};

// The kind of the first bytes of a file (a few kilobytes are enough to tell).
FileKind GuessFileKind(std::string_view head);
// The same for the file at `path`; Empty when it cannot be read.
FileKind GuessFileKindOfFile(const std::string& path);

}  // namespace quobin
