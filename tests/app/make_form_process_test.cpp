// quobin-flash's make form as a process on the simulated board in it (--sim, virtual clock):
// the -U steps land, verify and read as a Makefile expects, a fuse read puts only its value
// on standard output, an ELF file lands the bytes of its hex file, and --json parses (Python's
// json module) and says what the text says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/flash_process.h"

namespace {

using namespace quobin::testing_flash;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MakeForm, FlashAndEepromLandAndVerify) {
  const std::string dump = Temp("flash.bin"), eeprom = Temp("eeprom.bin");
  const ProcessRun r = Flash("-p t13 -c quobin --sim --dump-flash '" + dump + "' -U flash:w:'" +
                             Fixture("eeprom_table.hex") + "':i -U eeprom:w:'" +
                             Fixture("eeprom_table.eep") + "':i -U eeprom:r:'" + eeprom + "':r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dump), ExpectedFlash("eeprom_table.bin"));
  EXPECT_TRUE(Contains(r.err, "the chip erased first")) << r.err;
  EXPECT_TRUE(Contains(r.err, "pages verified: 7")) << r.err;
  // The EEPROM read back equals what avr-objcopy put in the .eep file (from address 0).
  const std::string eep = ReadFile(Fixture("eeprom_table.eep"));
  const std::string back = ReadFile(eeprom);
  ASSERT_EQ(back.size(), 64u);
  EXPECT_EQ(r.out, "") << "nothing on standard output but values read to -";
  // The first record of the .eep file: ":10000000" then 16 bytes.
  for (int i = 0; i < 16; ++i) {
    const int fileByte = std::stoi(eep.substr(9 + 2 * i, 2), nullptr, 16);
    EXPECT_EQ(static_cast<unsigned char>(back[static_cast<std::size_t>(i)]), fileByte) << i;
  }
}

TEST(MakeForm, AFuseReadToStandardOutputIsTheValueAlone) {
  const struct {
    const char* update;
    const char* out;
  } cases[] = {{"lfuse:r:-:h", "0x6a\n"},
               {"lfuse:r:-:d", "106\n"},
               {"lfuse:r:-:b", "0b1101010\n"},
               {"hfuse:r:-:h", "0xff\n"},
               {"signature:r:-:h", "0x1e,0x90,0x07\n"},
               {"calibration:r:-:d", "92,87\n"}};
  for (const auto& c : cases) {
    const ProcessRun r = Flash(std::string("-p attiny13 --sim -U ") + c.update);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.update;
  }
  const ProcessRun raw = Flash("-p t13 --sim -U lfuse:r:-");
  EXPECT_EQ(raw.out, "\x6A") << "a read without a format is raw binary";
}

TEST(MakeForm, AnImmediateFlashByteAtAddressZeroIsWritten) {
  const std::string dump = Temp("flash.bin");
  const ProcessRun r = Flash("-p t13 --sim --dump-flash '" + dump + "' -U flash:w:0x12:m");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected(1024, '\xFF');
  expected[0] = '\x12';
  EXPECT_EQ(ReadFile(dump), expected);
  EXPECT_TRUE(Contains(r.err, "pages written: 1")) << r.err;
}

// An explicit :r is raw binary whatever the bytes look like: a file that begins with ':' (here
// even a well-formed Intel HEX text) lands byte for byte from address 0, in the flash and in
// the EEPROM, rather than being read as the records it resembles.
TEST(MakeForm, AnExplicitRawFileLandsByteForByteFromAddressZero) {
  const std::string raw = Temp("looks_like.hex"), dump = Temp("flash.bin"),
                    eeprom = Temp("eeprom.bin");
  const std::string bytes = ":0100000055AA\r\n:00000001FF\r\n";
  std::ofstream(raw, std::ios::binary) << bytes;
  const ProcessRun r = Flash("-p t13 --sim --dump-flash '" + dump + "' -U flash:w:'" + raw +
                             "':r -U eeprom:w:'" + raw + "':r -U eeprom:r:'" + eeprom + "':r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each memory: the file's bytes from 0, erased bytes after them.
  const std::pair<std::string, std::size_t> memories[] = {{ReadFile(dump), 1024},
                                                          {ReadFile(eeprom), 64}};
  for (const auto& [memory, size] : memories) {
    ASSERT_EQ(memory.size(), size);
    EXPECT_EQ(memory.substr(0, bytes.size()), bytes);
    EXPECT_EQ(memory.find_first_not_of('\xFF', bytes.size()), std::string::npos);
  }
  EXPECT_TRUE(Contains(r.err, "eeprom: writing " + std::to_string(bytes.size()) + " bytes"))
      << r.err;
}

TEST(MakeForm, AnElfFileLandsTheBytesOfItsHexFile) {
  for (const char* program : {"blink", "eeprom_table", "fullflash"}) {
    const std::string fromElf = Temp(std::string(program) + ".elf.bin");
    const std::string fromHex = Temp(std::string(program) + ".hex.bin");
    const ProcessRun e = Flash("-p t13 --sim --dump-flash '" + fromElf + "' -U '" +
                               Fixture(std::string(program) + ".elf") + "'");
    const ProcessRun h = Flash("-p t13 --sim --dump-flash '" + fromHex + "' -U flash:w:'" +
                               Fixture(std::string(program) + ".hex") + "':i");
    ASSERT_EQ(e.exitCode, 0) << e.err;
    ASSERT_EQ(h.exitCode, 0) << h.err;
    EXPECT_EQ(ReadFile(fromElf), ReadFile(fromHex)) << program;
    EXPECT_EQ(ReadFile(fromElf), ExpectedFlash(std::string(program) + ".bin")) << program;
  }
  // The ELF's EEPROM, through its own -U only: the flash write above left it erased.
  const ProcessRun both = Flash("-p t13 --sim -U flash:w:'" + Fixture("eeprom_table.elf") +
                                "':e -U eeprom:w:'" + Fixture("eeprom_table.elf") +
                                "':e -U eeprom:v:'" + Fixture("eeprom_table.eep") + "':i");
  EXPECT_EQ(both.exitCode, 0) << both.err;
  // .data lies in the flash at its load address, after .text; the fuses only through their -U.
  const std::string sections = Temp("sections.bin");
  const ProcessRun data = Flash("-p t13 --sim --dump-flash '" + sections + "' -U '" +
                                Fixture("elf_sections.elf") + "' -U lfuse:r:-:h");
  ASSERT_EQ(data.exitCode, 0) << data.err;
  EXPECT_EQ(ReadFile(sections), ExpectedFlash("elf_sections.bin"));
  EXPECT_NE(ReadFile(sections).find("\x11\x22\x33\x44"), std::string::npos);
  EXPECT_EQ(data.out, "0x6a\n") << "-U main.elf writes the flash only";
  const std::string elf = "'" + Fixture("elf_sections.elf") + "'";
  const ProcessRun fuses = Flash("-p t13 --sim -U lfuse:w:" + elf + " -U hfuse:w:" + elf +
                                 ":e -U lfuse:v:" + elf + ":e -U lfuse:r:-:h");
  EXPECT_EQ(fuses.exitCode, 0) << fuses.err;
  EXPECT_EQ(fuses.out, "0x7a\n") << fuses.err;
  const ProcessRun none = Flash("-p t13 --sim -U eeprom:w:" + elf + ":e");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("holds no data for the EEPROM (no loadable segment at 0x810000)"),
            std::string::npos)
      << none.err;
  // An ELF file for this machine, not an AVR.
  const ProcessRun host =
      Flash("-p t13 --sim -U flash:w:'" + std::string(QUOBIN_FLASH_EXE) + "':e");
  EXPECT_EQ(host.exitCode, 1);
  EXPECT_TRUE(Contains(host.err, "not AVR (83)")) << host.err;
}

TEST(MakeForm, FuseWritesTakeTheGuardRails) {
  const ProcessRun low = Flash("-p t13 --sim --json -U lfuse:w:0x7A:m");
  EXPECT_EQ(low.exitCode, 0) << low.err;
  EXPECT_TRUE(Contains(low.err, "low fuse 0x6A -> 0x7A\n  CKDIV8 (bit 4): unprogrammed"))
      << low.err;
  EXPECT_TRUE(Contains(low.out, "\"fuses\":{\"low\":122,\"high\":31,\"lock\":3}")) << low.out;
  // Refused whatever else the line asks, before the port opens: the dump of the simulated
  // flash is not even written.
  const struct {
    const char* update;
    const char* message;
  } refusals[] = {{"hfuse:w:0xFE:m", "programs RSTDISBL (bit 0)"},
                  {"hfuse:w:0xF7:m", "DWEN"},
                  {"lfuse:w:0x68:m", "external clock"},
                  {"lfuse:w:0xEA:m", "SPIEN"}};
  for (const auto& c : refusals) {
    const std::string dump = Temp("dump.bin");
    std::ofstream(dump) << "as it was";
    const ProcessRun r = Flash("-p t13 --sim --dump-flash '" + dump + "' -U flash:w:'" +
                               Fixture("blink.hex") + "':i -U " + c.update);
    EXPECT_EQ(r.exitCode, 1) << c.update;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(Contains(r.err, "; nothing was written")) << r.err;
    EXPECT_EQ(ReadFile(dump), "as it was") << c.update;
  }
  // Lock bits written, then a fuse write: LB1 locks the fuses, so the step refuses it.
  const ProcessRun locked = Flash("-p t13 --sim -U lock:w:0xFE:m -U lfuse:r:-:h -U lfuse:w:0x7A:m");
  EXPECT_EQ(locked.exitCode, 1) << locked.err;
  EXPECT_EQ(locked.out, "0x6a\n");
  // Lock mode 3: a verify is refused with that cause; the flash write's erase clears it.
  const std::string blink = "'" + Fixture("blink.hex") + "'";
  const ProcessRun mode3 = Flash("-p t13 --sim --json -U flash:w:" + blink +
                                 ":i -U lock:w:0xFC:m -U flash:v:" + blink + ":i");
  EXPECT_EQ(mode3.exitCode, 1) << mode3.err;
  EXPECT_TRUE(Contains(mode3.err, "cause: ")) << mode3.err;
  EXPECT_TRUE(Contains(mode3.out, "\"cause\":\"")) << mode3.out;
  EXPECT_FALSE(Contains(mode3.err, "verify failed")) << mode3.err;
}

TEST(MakeForm, EraseNoEraseNoWriteAndTheFirstErrorEndTheRun) {
  const std::string blink = Fixture("blink.hex"), counter = Fixture("counter.hex");
  // -D: the second program goes over the first without an erase: each byte the AND of both,
  // which the verify after the write does not find equal to the file.
  const std::string anded = Temp("anded.bin");
  const ProcessRun d = Flash("-p t13 --sim -D --dump-flash '" + anded + "' -U flash:w:'" + blink +
                             "':i -U flash:w:'" + counter + "':i");
  EXPECT_EQ(d.exitCode, 1);
  const std::string a = ExpectedFlash("blink.bin"), b = ExpectedFlash("counter.bin");
  std::string both(1024, '\0');
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = static_cast<char>(a[i] & b[i]);
  EXPECT_EQ(ReadFile(anded), both);
  EXPECT_TRUE(Contains(d.err, "without an erase")) << d.err;
  EXPECT_TRUE(Contains(d.err, "flash verify failed at 0x")) << d.err;
  // -V: the same without the read-back ends 0; -e then erases before all of it.
  const std::string erased = Temp("erased.bin");
  const ProcessRun v =
      Flash("-p t13 --sim -D -V -e --dump-flash '" + erased + "' -U flash:w:'" + counter + "':i");
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_EQ(ReadFile(erased), b);
  EXPECT_FALSE(Contains(v.err, "pages verified")) << v.err;
  // An EEPROM write before the flash write: the erase goes before both, so the EEPROM stays.
  const std::string eep = "'" + Fixture("eeprom_table.eep") + "'";
  const ProcessRun kept = Flash("-p t13 --sim -U eeprom:w:" + eep + ":i -U flash:w:'" + blink +
                                "':i -U eeprom:v:" + eep + ":i");
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_LT(kept.err.find("erasing the chip"), kept.err.find("eeprom: writing")) << kept.err;
  // -n: nothing written; the read after it still runs.
  const std::string untouched = Temp("untouched.bin");
  const ProcessRun n = Flash("-p t13 --sim -n --dump-flash '" + untouched + "' -U flash:w:'" +
                             blink + "':i -U lfuse:r:-:h");
  EXPECT_EQ(n.exitCode, 0) << n.err;
  EXPECT_EQ(ReadFile(untouched), std::string(1024, '\xFF'));
  EXPECT_EQ(n.out, "0x6a\n");
  // The first step that fails ends the run: the fuse read after a failed verify never runs.
  const ProcessRun stop = Flash("-p t13 --sim -U flash:v:'" + blink + "':i -U lfuse:r:-:h");
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_TRUE(Contains(stop.err, "flash verify failed at 0x0000: chip 0xFF, file 0x09"))
      << stop.err;
  EXPECT_EQ(stop.out, "");
}

// The JSON object on standard output, turned by Python's json module into "key=value" lines.
std::string JsonFields(const std::string& json) {
  const std::string path = Temp("out.json");
  std::ofstream(path) << json;
  const std::string out = Temp("fields");
  const std::string command =
      "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
      "[print(k + '=' + json.dumps(v, sort_keys=True)) for k, v in d.items()]\" '" +
      path + "' >'" + out + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "not JSON: " + ReadFile(out);
  return ReadFile(out);
}

TEST(MakeForm, JsonParsesAndSaysWhatTheTextSays) {
  const std::string blink = Fixture("blink.hex");
  const struct {
    std::string args;
    int exitCode;
    std::vector<std::string> fields, text;
  } cases[] = {
      {"-p t13 --sim --json -U flash:w:'" + blink + "':i -U lfuse:r:" + Temp("l") + ":h",
       0,
       {"result=\"ok\"", "exit=0", "cause=null", "pages_written=3", "pages_verified=3",
        "signature=\"1E 90 07\"", "bytes_read=1", "bytes_verified=96", "first_difference=null"},
       {"pages written: 3", "pages verified: 3"}},
      {"-p t13 --sim --json -U flash:v:'" + blink + "':i",
       1,
       {"result=\"failed\"", "exit=1",
        "cause=\"flash verify failed at 0x0000: chip 0xFF, file "
        "0x09\"",
        "first_difference={\"address\": 0, \"chip\": 255, \"file\": 9, \"memory\": \"flash\"}"},
       {"flash verify failed at 0x0000: chip 0xFF, file 0x09"}},
      {"-p m8 --sim --json -U x.hex",
       1,
       {"result=\"refused\"", "exit=1"},
       {"-p m8: this board's chip is the ATtiny13"}},
      // The first form too: its exit codes stay, its text goes to standard error.
      {"--sim --json --verify '" + blink + "'",
       0,
       {"result=\"ok\"", "pages_written=3", "pages_verified=3", "bytes_verified=96"},
       {"pages written: 3", "pages verified: 3", "   ok"}},
      {"--sim --json --info",
       0,
       {"result=\"ok\"", "fuses={\"high\": 255, \"lock\": 255, \"low\": 106}"},
       {"low fuse 0x6A"}},
      {"--sim --json --eeprom '" + Fixture("eeprom_table.eep") + "' --read-eeprom '" +
           Temp("back.hex") + "'",
       0,
       {"result=\"ok\"", "bytes_read=64", "bytes_verified=49", "pages_written=null"},
       {"EEPROM bytes written and read back: 49", "EEPROM read into"}},
      {"--sim --json --frobnicate",
       2,
       {"result=\"refused\"", "exit=2", "cause=\"unknown option --frobnicate\""},
       {"unknown option --frobnicate"}},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    const std::string fields = JsonFields(r.out);
    for (const std::string& f : c.fields)
      EXPECT_TRUE(Contains(fields, f + "\n")) << f << " in\n" << fields;
    for (const std::string& t : c.text) EXPECT_TRUE(Contains(r.err, t)) << t << " in\n" << r.err;
  }
}

}  // namespace
