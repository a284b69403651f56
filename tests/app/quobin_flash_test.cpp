// quobin-flash as a process: real hex files into the simulated board, a port where no chip
// answers (a pseudo-terminal carries no modem lines), usage errors, the VCD trace and what
// sigrok's SPI decoder reads from it, and the reads of the chip (--verify, --read, --info) and
// the port check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/flash_process.h"

namespace {

using namespace quobin::testing_flash;

TEST(QuobinFlash, SimulatedBoardReceivesRealPrograms) {
  const struct {
    const char* program;
    const char* options;
    const char* pages;
  } cases[] = {{"counter", "--sim", "pages written: 5"},
               {"blink", "--sim --bootloader", "pages written: 3"},
               {"fullflash", "--sim", "pages written: 32"}};
  for (const auto& c : cases) {
    const std::string dump = Temp(std::string(c.program) + ".bin");
    const ProcessRun r = Flash(std::string(c.options) + " --dump-flash '" + dump + "' '" +
                               Fixture(std::string(c.program) + ".hex") + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(dump), ExpectedFlash(std::string(c.program) + ".bin")) << c.program;
    EXPECT_NE(r.out.find("  ........  \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.pages), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("elapsed: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << "no violation, no error";
    // Standard output is a file here: the bar is a line at the start and one at the end.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    const std::string pages = std::string(c.pages).substr(std::string(c.pages).rfind(' ') + 1);
    EXPECT_NE(r.out.find("[................................] 0/" + pages + " pages\n[" +
                         std::string(32, '#') + "] " + pages + "/" + pages + " pages\n"),
              std::string::npos)
        << r.out;
  }
}

// The seconds after "elapsed: " (on the simulated board's virtual clock with --sim).
double ElapsedSeconds(const std::string& out) {
  const std::size_t at = out.rfind("elapsed: ");
  return at == std::string::npos ? -1 : std::stod(out.substr(at + 9));
}

TEST(QuobinFlash, FastUploadsLandExactlyInAFractionOfTheTime) {
  const struct {
    const char* program;
    const char* options;
    const char* fastLine;
  } cases[] = {
      {"counter", "--fast", "fast: 20 us phases, the chip's clock 1.200 MHz (low fuse 0x6A"},
      {"fullflash", "--fast", "fast: 20 us phases"},
      {"fullflash", "--fast --phase-us 5", "fast: 5 us phases"},
      {"blink", "--fast --bootloader", "fast: 20 us phases"},
  };
  for (const auto& c : cases) {
    const std::string hex = "'" + Fixture(std::string(c.program) + ".hex") + "'";
    const std::string dump = Temp(std::string(c.program) + ".bin");
    const ProcessRun fast =
        Flash(std::string("--sim ") + c.options + " --dump-flash '" + dump + "' " + hex);
    EXPECT_EQ(fast.exitCode, 0) << fast.out << fast.err;
    EXPECT_EQ(ReadFile(dump), ExpectedFlash(std::string(c.program) + ".bin")) << c.options;
    EXPECT_NE(fast.out.find(c.fastLine), std::string::npos) << fast.out;
    EXPECT_NE(fast.out.find("   ok\n"), std::string::npos) << fast.out;
    EXPECT_EQ(fast.err, "") << "no violation";
    // On the simulated board's virtual clock, against the upload profile's run.
    const std::string bootloader =
        std::string(c.options).find("--bootloader") != std::string::npos ? "--bootloader " : "";
    const ProcessRun upload = Flash("--sim " + bootloader + hex);
    ASSERT_EQ(upload.exitCode, 0);
    // A full 1 KB in at most a fifth of the time; a short program spends most of it in the
    // restart and the reset trains, which stay as they were.
    const bool full = std::string(c.program) == "fullflash";
    EXPECT_LT(ElapsedSeconds(fast.out), (full ? 0.2 : 1.0) * ElapsedSeconds(upload.out))
        << c.options;
  }
}

TEST(QuobinFlash, PhaseAndEepromOptionsAreCheckedBeforeAnythingRuns) {
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const std::string big = Temp("big.eep"), bad = Temp("bad.eep");
  // Bytes 65 and 66: the refusal names the highest address.
  std::ofstream(big) << ":0200400011228B\r\n:00000001FF\r\n";
  std::ofstream(bad) << ":0100000011EF\r\n:00000001FF\r\n";  // checksum should be EE
  // What avr-objcopy -j .eeprom makes of a program without EEPROM data.
  const std::string empty = Temp("empty.eep");
  std::ofstream(empty) << ":00000001FF\r\n";
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"--sim --phase-us 5 " + hex, "--phase-us goes with --fast"},
      {"--sim --fast --phase-us 0 " + hex, "from 1 to 150"},
      {"--sim --fast --phase-us 151 " + hex, "from 1 to 150"},
      {"--sim --fast --phase-us 2.5 " + hex, "from 1 to 150"},
      {"--sim --eeprom '" + big + "'", "data up to 0x0041, past the chip's 64 bytes of EEPROM"},
      {"--sim --eeprom '" + bad + "'", "line 1: checksum does not match"},
      {"--sim --eeprom '" + Fixture("blink.hex") + "'", "past the chip's 64 bytes of EEPROM"},
      {"--sim --eeprom '" + empty + "'", "no EEPROM data in it"},
      {"--sim --read-eeprom", "--read-eeprom needs a file"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out.find("........"), std::string::npos) << "nothing ran: " << c.args;
  }
}

// The 64 bytes an EEPROM holds after the .eep file was written into an erased one.
std::string ExpectedEeprom() {
  std::string eeprom = ReadFile(Temp("eep.bin"));
  eeprom.resize(64, '\xFF');
  return eeprom;
}

// avr-objcopy's reading of a hex file, as a binary image.
std::string ObjcopyBinary(const std::string& hex, const std::string& name) {
  const std::string bin = Temp(name);
  const std::string command = "avr-objcopy -I ihex -O binary '" + hex + "' '" + bin + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(bin);
}

TEST(QuobinFlash, TheEepromIsWrittenAndReadBackIntoAHexFileThatObjcopyReads) {
  ObjcopyBinary(Fixture("eeprom_table.eep"), "eep.bin");
  const struct {
    std::string args;
    bool upload;
  } cases[] = {
      {"--eeprom '" + Fixture("eeprom_table.eep") + "'", false},
      {"--fast --eeprom '" + Fixture("eeprom_table.eep") + "'", false},
      // A program's whole hex file: its flash uploaded, its EEPROM part (at 0x810000) written.
      {"--fast --eeprom '" + Fixture("eeprom_table.all.hex") + "' '" +
           Fixture("eeprom_table.all.hex") + "'",
       true},
  };
  for (const auto& c : cases) {
    const std::string back = Temp("back.hex"), dump = Temp("flash.bin");
    std::remove(back.c_str());
    const ProcessRun r =
        Flash("--sim " + c.args + " --read-eeprom '" + back + "' --dump-flash '" + dump + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("EEPROM bytes written and read back: 49\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EEPROM read into " + back), std::string::npos) << r.out;
    EXPECT_EQ(ObjcopyBinary(back, "back.bin"), ExpectedEeprom()) << c.args;
    EXPECT_EQ(ReadFile(dump),
              c.upload ? ExpectedFlash("eeprom_table.bin") : std::string(1024, '\xFF'));
    EXPECT_EQ(r.err, "") << "no violation";
  }
}

TEST(QuobinFlash, AProgramsWholeHexFileKeepsItsFlashAndSaysTheEepromWaits) {
  // A plain avr-objcopy -O ihex of the ELF: after the flash, an extended linear address
  // record 0x0081 and the EEPROM data from offset 0 again. Taken as 16-bit records, both
  // would land on the program's first bytes.
  const std::string dump = Temp("flash.bin");
  const ProcessRun r =
      Flash("--sim --dump-flash '" + dump + "' '" + Fixture("eeprom_table.all.hex") + "'");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dump), ExpectedFlash("eeprom_table.bin"));
  EXPECT_NE(r.out.find("holds 49 bytes for the EEPROM (from 0x810000): the EEPROM is written "
                       "only when asked, with --eeprom"),
            std::string::npos)
      << r.out;
  // Fuse bytes in the file (avr-libc's FUSES) are named and not written: only --write-fuses
  // writes fuses.
  const std::string fuses = Temp("fuses.hex");
  std::ofstream(fuses)
      << ":020000000C945E\r\n:02000004008278\r\n:020000006AFF95\r\n:00000001FF\r\n";
  const ProcessRun f = Flash("--sim --dump-flash '" + dump + "' '" + fuses + "'");
  EXPECT_EQ(f.exitCode, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("holds fuse bytes (0x820000): fuses are written only when asked, with "
                       "--write-fuses"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("fuses read three times"), std::string::npos) << f.out;
  std::string expected = "\x0C\x94";
  expected.resize(1024, '\xFF');
  EXPECT_EQ(ReadFile(dump), expected);
}

TEST(QuobinFlash, AReadingThatFailsLeavesTheFileAsItWas) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const std::string back = Temp("kept.hex");
  std::ofstream(back) << "what was there before\n";
  const ProcessRun r = Flash("--port '" + slave + "' --fast --read-eeprom '" + back + "'");
  close(master);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("   Fehler\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(back + " left as it was"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(back), "what was there before\n");
  EXPECT_FALSE(std::ifstream(back + ".partial").good()) << "no half-written file beside it";
}

TEST(QuobinFlash, NoChipOnThePortExitsOneWithoutOk) {
  // A pseudo-terminal opens like a port but has no modem lines: CTS never answers.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const ProcessRun r = Flash("--port '" + slave + "' '" + Fixture("blink.hex") + "'");
  close(master);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("   Fehler\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pages written: 0"), std::string::npos) << r.out;
  // It says why, in the system's words for the refused modem-line calls.
  EXPECT_NE(r.out.find("cause: the port's device refused the modem-line calls (Inappropriate "
                       "ioctl for device)"),
            std::string::npos)
      << r.out;
}

// Fuse and lock runs on the simulated board: each request judged before anything is written,
// the fuses before the upload, the lock bits after it and its verify.
TEST(QuobinFlash, FusesAndLockBitsAreJudgedThenWrittenInTheirOrder) {
  const std::string blink = "'" + Fixture("blink.hex") + "'";
  const struct {
    std::string args;
    int exitCode;
    std::vector<std::string> lines;  // in this order
    bool flashed;                    // blink.hex in the flash at the end
  } cases[] = {
      {"--fast --write-fuses 0x6B " + blink,
       0,
       {"  CKSEL1..0 (bits 1-0): 10 -> 11: 128 kHz internal oscillator (was: 9.6 MHz internal RC)",
        "warning: low fuse 0x6B selects the 128 kHz oscillator: the chip will run at 16 kHz (two "
        "cycles 125 us)",
        "entered programming mode again: the chip runs at 16 kHz",
        "fast: 150 us phases, the chip's clock 0.016 MHz (low fuse 0x6B"},
       true},
      {"--write-fuses 0x68 " + blink,
       1,
       {"refused: low fuse 0x68 sets CKSEL1..0 = 00, an external clock on CLKI (PB3)",
        "; nothing was written"},
       false},
      {"--write-fuses 0xEA", 1, {"refused: low fuse 0xEA changes SPIEN (bit 7) from 0x6A"}, false},
      {"--write-lock 0xFD " + blink, 1, {"refused: lock bits 0x01 program LB2 without LB1"}, false},
      {"--write-fuses 0x6A:0xFF",
       0,
       {"fuses read three times, alike: low fuse 0x6A, high fuse 0x1F, lock bits 0x03",
        "the chip holds these bytes already: nothing written"},
       false},
      {"--verify --write-fuses 0x2A --write-lock 0xFE " + blink,
       0,
       {"lock bits 0x03 -> 0x02: written last, after the rest of the run",
        "written and read back: low fuse 0x2A, high fuse 0x1F, lock bits 0x03", "pages verified: 3",
        "  LB2..1 (bits 1-0): 11 -> 10: further programming disabled (was: no lock)",
        "written and read back: low fuse 0x2A, high fuse 0x1F, lock bits 0x02"},
       true},
  };
  for (const auto& c : cases) {
    const std::string dump = Temp("flash.bin");
    const ProcessRun r = Flash("--sim --dump-flash '" + dump + "' " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out << r.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.args << ": " << line << "\n" << r.out;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(ReadFile(dump), c.flashed ? ExpectedFlash("blink.bin") : std::string(1024, '\xFF'))
        << c.args;
    EXPECT_EQ(r.err, "") << "no violation";
  }
}

TEST(QuobinFlash, UsageErrorsAndUnreadableFilesExitTwo) {
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const std::string missing = Temp("no_such.hex");
  // A named pipe is no hex file: refused at once, where opening it would wait for a writer.
  const std::string pipe = Temp("pipe.hex");
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"", "no hex file given"},
      {hex, "either --sim or --port"},
      {"--sim --port COM1 " + hex, "either --sim or --port"},
      {"--port COM1 --dump-flash x.bin " + hex, "--dump-flash needs the simulated board"},
      {"--sim --frobnicate " + hex, "unknown option --frobnicate"},
      {"--sim '" + missing + "'", "No such file or directory"},
      {"--sim '" + testing::TempDir() + "'", "a folder, not a hex file"},
      {"--sim '" + pipe + "'", "not a regular file (a named pipe or a device)"},
      {"--sim /dev/zero", "not a regular file (a named pipe or a device)"},
      {"--sim --read", "--read needs a file"},
      {"--sim --info " + hex, "a hex file to upload goes without --read, --info"},
      {"--sim --read x.hex --info", "give one of --read, --info and --check-port"},
      {"--sim --verify --info", "--verify belongs to an upload"},
      {"--sim --check-port", "--check-port times a port's line calls: give --port NAME"},
      {"--port COM1 --check-port --trace x.vcd", "--trace would add its own time"},
      {"--sim --read '" + missing + "/chip.hex'", "no folder"},
      {"--sim --reset-hold 0.05 " + hex,
       "--reset-hold 0.05: the board's reset hold is given in milliseconds from 0.1 to 100"},
      {"--sim --reset-hold 101 " + hex, "--reset-hold 101: the board's reset hold"},
      {"--port COM1 --check-port --reset-hold 1ms", "--reset-hold 1ms: the board's reset hold"},
      {"--sim --reset-hold", "--reset-hold needs a number of milliseconds"},
      {"--port COM1 --check-port --clock-first", "--clock-first belongs to a programming run"},
      {"--sim --write-fuses 0x17A", "--write-fuses 0x17A: the low fuse \"0x17A\" is not a byte"},
      {"--sim --write-fuses 0x7A:hi", "--write-fuses 0x7A:hi: the high fuse \"hi\" is not a byte"},
      {"--sim --write-fuses :0xFF", "the low fuse \"\" is not a byte"},
      {"--sim --write-fuses", "--write-fuses needs LOW or LOW:HIGH"},
      {"--sim --write-lock -3", "--write-lock -3: not a byte"},
      {"--sim --info --write-fuses 0x7A", "--write-fuses and --write-lock go without --read"},
      // The station's record.
      {"--port COM1 --serial-file s.txt " + hex, "--serial-file goes with --serial"},
      {"--port COM1 --serial 16 --serial-file s.txt --record sqlite:r.sqlite " + hex,
       "--serial-file and --record both keep the numbers"},
      {"--port COM1 --record mysql:x " + hex, "--record takes sqlite:FILE or postgresql:CONNINFO"},
      {"--port COM1 --record sqlite: " + hex, "--record sqlite: needs a file"},
      {"--port COM1 --record sqlite:r.sqlite --series a " + hex,
       "--series and --product go with --serial"},
      {"--port COM1 --station a " + hex, "belong to a station's --record"},
      {"--history", "--history and --export-csv read a record"},
      {"--record sqlite:r.sqlite --export-csv x.csv " + hex, "only read the record"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_NE(Flash("--sim '" + missing + "'").err.find(missing), std::string::npos);
  ::unlink(pipe.c_str());
}

// The bit-bang options: a pin map that cannot work, or an FTDI chip that is not there, is named
// and exits 2 before anything is sent.
TEST(QuobinFlash, BitbangMapsAndDevicesThatCannotWorkExitTwo) {
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"--sim-ftdi --ftdi-pins dtr=~D2 " + hex, "--ftdi-pins dtr=~D2: rts and dtr both on D2"},
      {"--sim-ftdi --ftdi-pins cts=D8 " + hex, "cts on D8: the chip's pins are D0 to D7"},
      {"--sim-ftdi --ftdi-pins ri=D7 " + hex, "\"ri=D7\": each entry is LINE=PIN"},
      {"--sim --ftdi-pins dtr=D5 " + hex, "--ftdi-pins goes with --bitbang or --sim-ftdi"},
      {"--bitbang " + hex, "--bitbang needs --port ftdi, ftdi:SERIAL or COMn"},
      {"--bitbang --port ftdi --check-port", "in bit-bang the adapter's clock times them"},
      {"--sim-ftdi --trace x.vcd " + hex, "--trace records line calls"},
      {"--bitbang --port ftdi:NOSUCH " + hex, "ftdi:NOSUCH"},
      {"--bitbang --port ftdi:NOSUCH:E " + hex, "ftdi:NOSUCH:E: \"E\" is no channel"},
      {"--bitbang --port ftdi:NOSUCH:B " + hex, "ftdi:NOSUCH:B"},
      {"--sim-ftdi=ft2232 " + hex, "--sim-ftdi=ft2232: no model of that chip"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out.find("pages written"), std::string::npos) << c.args;
  }
}

// --sim-ftdi through the chips' models: the FT232R's erratum behind the board as it comes ends
// before the erase naming the fault and the remedies (exit 1; a board that holds RES lands, in
// the isp tests); an H-series chip lands on the board as it comes. On the real clock.
TEST(QuobinFlash, SimFtdiModelsTheChipsAndNamesTheFt232rsErratum) {
  const std::string hex = "'" + Fixture("counter.hex") + "'";
  const struct {
    std::string args;
    int exitCode;
    std::vector<std::string> out;
  } cases[] = {
      {"--sim-ftdi " + hex,
       1,
       {"   Fehler", "the FT232R's known bit-bang fault", "hold RES at GND", "larger C1",
        "H-series", "nothing was erased", "ft232r model"}},
      {"--sim-ftdi=ft4232h --fast " + hex, 0, {"   ok", "ft4232h model"}},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out << r.err;
    for (const std::string& part : c.out)
      EXPECT_NE(r.out.find(part), std::string::npos) << c.args << ": " << part << "\n" << r.out;
  }
}

// A station through the FT4232H's model: a board on each of the chip's four channels, each
// worker with its own simulated board behind its channel, each exact (the worker checks its
// board's flash and that it saw no violation) with a serial number of its own.
TEST(QuobinFlash, AStationOnTheFourChannelsOfAnFt4232hGivesEachBoardItsNumber) {
  const std::string serials = Temp("serials.txt");
  std::remove(serials.c_str());
  const ProcessRun r = Flash("--sim-ftdi=ft4232h --fast --serial 0x10:100 --serial-file '" +
                             serials + "' '" + Fixture("fullflash.hex") + "'");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("4 boards: 4 passed"), std::string::npos) << r.out;
  std::set<std::string> numbers;
  for (char channel : std::string("ABCD")) {
    const std::string port = std::string("ftdi:SIM:") + channel + " ";
    const std::size_t at = r.out.rfind(port);
    ASSERT_NE(at, std::string::npos) << port << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(" ok "), std::string::npos) << line;
    for (const char* n : {"100", "101", "102", "103"})
      if (line.find(std::string(" ") + n) != std::string::npos) numbers.insert(n);
  }
  EXPECT_EQ(numbers.size(), 4u) << r.out;
  EXPECT_EQ(ReadFile(serials), "104\n") << "the next number, durable";
  std::remove(serials.c_str());
}

// A COM name that reaches no device is named with what it reaches and why it did not open, as
// the window's COM items show it; nothing is run. (No entry at all would reach /dev/ttyS*,
// which no test opens.)
TEST(QuobinFlash, APortThatIsNotThereIsNamedWithWhatItReaches) {
  const std::string dir = Temp("ports");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  std::ofstream(dir + "/COM3") << "a file, not a port\n";
  std::filesystem::create_symlink(dir + "/unplugged", dir + "/COM4");
  std::filesystem::create_symlink(dir, dir + "/COM5");
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const struct {
    const char* port;
    std::string message;
  } cases[] = {
      {"COM3", "COM3 is not open: no device (./COM3 is neither a link nor a socket)\n"},
      {"COM4",
       "COM4 is not open: " + dir + "/unplugged (link ./COM4): No such file or directory\n"},
      {"COM5", "COM5 is not open: " + dir + " (link ./COM5): No such device\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(std::string("--port ") + c.port + " " + hex);
    EXPECT_EQ(r.exitCode, 2) << c.port;
    EXPECT_EQ(r.err, "quobin-flash: " + c.message) << c.port;
    EXPECT_EQ(r.out.find("Fehler"), std::string::npos) << r.out;
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

TEST(QuobinFlash, TraceHoldsEveryLineChangeAndCtsSample) {
  const std::string vcd = Temp("trace.vcd");
  const ProcessRun r = Flash("--sim --trace '" + vcd + "' '" + Fixture("blink.hex") + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(ReadFile(vcd));
  std::string line;
  int samples = 0, breakChanges = 0, stamps = 0;
  long long last = -1;
  bool ordered = true, definitions = false;
  while (std::getline(in, line)) {
    if (line == "$enddefinitions $end") definitions = true;
    if (line.size() == 2 && line[1] == '%') ++samples;  // the sample marker toggles per read
    if (line.size() == 2 && line[1] == '#') ++breakChanges;
    if (!line.empty() && line[0] == '#') {
      const long long t = std::stoll(line.substr(1));
      ordered = ordered && t > last;
      last = t;
      ++stamps;
    }
  }
  EXPECT_TRUE(definitions);
  EXPECT_TRUE(ordered);
  // 3 pages: Programming Enable, Chip Erase and 3 x 33 instructions, the signature read twice
  // (3 instructions each) and a check after the erase and the first two pages, 4 bytes of
  // 8 bits each; the dump's initial values add one line per signal.
  const int bytes = 4 * (2 + 3 * 33 + 2 * 3 + 3);
  EXPECT_EQ(samples, 8 * bytes + 1);
  EXPECT_GE(breakChanges, 2 * 8 * bytes);
  EXPECT_GT(stamps, 1000);
}

// The instructions sigrok's SPI decoder finds in a trace, one "AC 53 00 00" per instruction:
// the command line of the README, with the decoder reading `data` ("mosi" or "miso").
std::vector<std::string> SigrokTransfers(const std::string& vcd, const std::string& data) {
  const std::string out = Temp(data + ".txt"), err = Temp(data + ".err");
  const std::string command =
      "sigrok-cli -I vcd:downsample=1000 -i '" + vcd +
      "' -P spi:clk=SCK:mosi=MOSI:miso=MISO:cs=FRAME:cpol=1:cpha=1 -A spi=" + data +
      "-transfer >'" + out + "' 2>'" + err + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadFile(err);
  std::vector<std::string> transfers;
  std::istringstream in(ReadFile(out));
  const std::string prefix = "spi-1: ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) transfers.push_back(line.substr(prefix.size()));
  }
  return transfers;
}

std::string HexBytes(const std::vector<int>& bytes) {
  std::string text;
  for (int b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", text.empty() ? "" : " ", b);
    text += buf;
  }
  return text;
}

TEST(QuobinFlash, SigrokDecodesTheInstructionsOfATracedUpload) {
  ASSERT_EQ(std::system("command -v sigrok-cli >/dev/null"), 0)
      << "sigrok-cli is missing (scripts/setup installs it)";
  const std::string vcd = Temp("upload.vcd");
  const ProcessRun r = Flash("--sim --trace '" + vcd + "' '" + Fixture("blink.hex") + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // blink's 3 pages: Programming Enable, the signature, Chip Erase, then for each page its 16
  // words loaded low byte first and the page written, each step followed by a signature byte
  // as the check, the last one by the whole signature; erased flash past the program. In
  // programming mode the chip echoes each byte one byte later on MISO, and answers a read in
  // the fourth.
  std::string image = ReadFile(Fixture("blink.bin"));
  image.resize(3 * 32, '\xFF');
  std::vector<std::string> sent, answered;
  auto instruction = [&](std::vector<int> bytes, int answer = -1) {
    sent.push_back(HexBytes(bytes));
    answered.push_back(HexBytes({0, bytes[0], bytes[1], answer < 0 ? bytes[2] : answer}));
  };
  const int signature[3] = {0x1E, 0x90, 0x07};
  auto signatureReads = [&] {
    for (int i = 0; i < 3; ++i) instruction({0x30, 0, i, 0}, signature[i]);
  };
  instruction({0xAC, 0x53, 0, 0});
  signatureReads();
  instruction({0xAC, 0x80, 0, 0});
  for (int page = 0; page < 3; ++page) {
    instruction({0x30, 0, 0, 0}, signature[0]);
    for (int word = 0; word < 16; ++word) {
      const int address = page * 32 + 2 * word;
      instruction({0x40, 0, word, static_cast<std::uint8_t>(image[address])});
      instruction({0x48, 0, word, static_cast<std::uint8_t>(image[address + 1])});
    }
    instruction({0x4C, page / 16, (page % 16) * 16, 0});
  }
  signatureReads();
  const std::vector<std::string> mosi = SigrokTransfers(vcd, "mosi");
  EXPECT_EQ(mosi, sent);

  // MISO: the 0x53 echo in the third byte of Programming Enable, then the echoes and answers.
  const std::vector<std::string> miso = SigrokTransfers(vcd, "miso");
  ASSERT_EQ(miso.size(), sent.size());
  EXPECT_EQ(miso[0].substr(6, 2), "53") << miso[0];
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(miso[i], answered[i]) << "instruction " << i << ": " << sent[i];
  }
}

// A pseudo-terminal: it opens like a port but refuses every modem-line call.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  std::string name;

 private:
  int master_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// avr-objcopy's reading of an Intel HEX file, as bytes from address 0.
std::string ObjcopyBytes(const std::string& hex) {
  const std::string bin = Temp("objcopy.bin");
  const std::string command =
      "avr-objcopy -I ihex -O binary '" + hex + "' '" + bin + "' 2>'" + Temp("objcopy.err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadFile(Temp("objcopy.err"));
  return ReadFile(bin);
}

TEST(QuobinFlash, VerifyReadAndInfoOnTheSimulatedBoard) {
  const ProcessRun upload = Flash("--sim --verify '" + Fixture("fullflash.hex") + "'");
  EXPECT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  EXPECT_TRUE(Contains(upload.out,
                       "verify: reading back 32 pages (1024 bytes) adds about 20.3 s "
                       "(19.2 ms a byte)\n"))
      << upload.out;
  EXPECT_TRUE(Contains(upload.out, "32/32 pages verified")) << upload.out;
  EXPECT_TRUE(Contains(upload.out, "   ok\npages written: 32\npages verified: 32\n")) << upload.out;
  EXPECT_EQ(upload.err, "") << "no violation, no error";

  // The simulated board starts erased: the file holds 1024 bytes of 0xFF, and nothing was
  // written to the chip.
  const std::string hex = Temp("chip.hex"), dump = Temp("chip.bin");
  const ProcessRun read = Flash("--sim --read '" + hex + "' --dump-flash '" + dump + "'");
  EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_TRUE(Contains(read.out, "reading 1024 bytes takes about 20.3 s")) << read.out;
  EXPECT_TRUE(Contains(read.out, "pages read: 32\n")) << read.out;
  EXPECT_EQ(read.err, "");
  EXPECT_TRUE(ObjcopyBytes(hex) == std::string(1024, '\xFF'));
  EXPECT_TRUE(ReadFile(dump) == std::string(1024, '\xFF'));

  const ProcessRun info = Flash("--sim --info");
  EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
  for (const char* line :
       {"signature 1E 90 07: Atmel, 1 KB flash, ATtiny13\n",
        "low fuse 0x6A: 9.6 MHz internal RC, divided by 8 (1.2 MHz); start-up 14 CK + 64 ms",
        "high fuse 0xFF: no brown-out detection; RESET pin is the reset",
        "lock bits 0xFF: LB2..1 = 11, no lock\n", "calibration 0x5C (9.6 MHz), 0x57 (4.8 MHz)"}) {
    EXPECT_TRUE(Contains(info.out, line)) << line << "\n" << info.out;
  }
  EXPECT_EQ(info.err, "");
}

TEST(QuobinFlash, AReadThatFailsLeavesTheFileAsItWas) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.name.empty());
  const std::string hex = Temp("mine.hex");
  std::ofstream(hex) << "the user's own file";
  const ProcessRun r = Flash("--port '" + pty.name + "' --read '" + hex + "'");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "   Fehler\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "cause: the port's device refused the modem-line calls")) << r.out;
  EXPECT_EQ(ReadFile(hex), "the user's own file");
  EXPECT_FALSE(std::ifstream(hex + ".partial").good());
}

TEST(QuobinFlash, TheSlowPortProfileIsRefusedWhereItCannotProgram) {
  // --slow-port keeps the run's checks: a port without modem lines, and a board whose hold is
  // shorter than even the slow-port profile's 1 bits (whose RES is not held), end before the
  // erase with their cause; --check-port judges every profile anyway.
  PseudoTerminal pty;
  ASSERT_FALSE(pty.name.empty());
  const ProcessRun noLines =
      Flash("--port '" + pty.name + "' --slow-port '" + Fixture("counter.hex") + "'");
  EXPECT_EQ(noLines.exitCode, 1) << noLines.out << noLines.err;
  EXPECT_TRUE(Contains(noLines.out, "cause: the port's device refused the modem-line calls"))
      << noLines.out;
  EXPECT_TRUE(Contains(noLines.out, "pages written: 0\n")) << noLines.out;
  const std::string dump = Temp("slowport.bin");
  const ProcessRun shortHold = Flash("--sim --reset-hold 0.3 --slow-port --dump-flash '" + dump +
                                     "' '" + Fixture("counter.hex") + "'");
  EXPECT_EQ(shortHold.exitCode, 1) << shortHold.out << shortHold.err;
  EXPECT_TRUE(Contains(shortHold.out, "a 1 bit (with the slow-port profile) kept DTR off"))
      << shortHold.out;
  EXPECT_TRUE(Contains(shortHold.out, "nothing was erased\n")) << shortHold.out;
  const ProcessRun check = Flash("--port '" + pty.name + "' --check-port --slow-port");
  EXPECT_EQ(check.exitCode, 2) << check.out << check.err;
  EXPECT_TRUE(Contains(check.err, "--slow-port belongs to a programming run")) << check.err;
}

TEST(QuobinFlash, APortTooSlowForTheBoardEndsTheRunBeforeTheErase) {
  // The simulated board with a reset hold of 0.3 ms, told by --reset-hold: every 1 bit keeps
  // DTR off for its 0.45 ms of waits, so the port (here, the exchange's own timing) is too
  // slow for it.
  const std::string dump = Temp("slow.bin");
  const ProcessRun r =
      Flash("--sim --reset-hold 0.3 --dump-flash '" + dump + "' '" + Fixture("counter.hex") + "'");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The entry was tried all the same, with the slow-port exchange, and the chip did not answer.
  EXPECT_TRUE(Contains(r.out,
                       "   Fehler\ncause: the port is too slow for the board: a 1 bit (with the "
                       "slow-port profile) kept DTR off 0.4"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "; the board lets RES go after about 0.3 ms and the chip did not answer; "
                       "what helps: hold RES at GND with a wire"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "; nothing was erased\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "pages written: 0\n")) << r.out;
  // Told of a hold long enough, the same board is programmed.
  const ProcessRun ok =
      Flash("--sim --reset-hold 2 --dump-flash '" + dump + "' '" + Fixture("counter.hex") + "'");
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_EQ(ReadFile(dump), ExpectedFlash("counter.bin"));
}

TEST(QuobinFlash, ClockFirstUploadsLandExactly) {
  for (const char* options : {"--clock-first", "--clock-first --fast"}) {
    const std::string dump = Temp("clock_first.bin");
    const ProcessRun r = Flash(std::string("--sim ") + options + " --dump-flash '" + dump + "' '" +
                               Fixture("fullflash.hex") + "'");
    EXPECT_EQ(r.exitCode, 0) << options << "\n" << r.out << r.err;
    EXPECT_EQ(ReadFile(dump), ExpectedFlash("fullflash.bin")) << options;
    EXPECT_EQ(r.err, "") << "no violation";
  }
}

TEST(QuobinFlash, CheckPortNamesAPortWithoutModemLines) {
  // Real clock: it times what the port's calls take.
  PseudoTerminal pty;
  ASSERT_FALSE(pty.name.empty());
  const ProcessRun r = Flash("--port '" + pty.name + "' --check-port");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out,
                       "the port's device refused the modem-line calls (Inappropriate "
                       "ioctl for device)"))
      << r.out;
  EXPECT_FALSE(Contains(r.out, "verdict")) << r.out;
}

// A file with data past the chip's 1024 bytes would wrap its pages round onto the first ones; a
// file that gives the flash no byte would only erase the chip. Both are refused before the
// port opens, naming the highest address or what the file seems to be.
TEST(QuobinFlash, FilesThatAreNoProgramForTheChipAreRefusedBeforeTheErase) {
  // Two bytes at 0x0000, then a record at 0x1400 (5120), past the image's last address 5000.
  const std::string beyond = Temp("beyond.hex");
  std::ofstream(beyond) << ":020000000C945E\r\n:04140000DEADBEEFB0\r\n:00000001FF\r\n";
  // One byte at 0x0400, the first past the flash, written as avr-objcopy writes a long program.
  const std::string justPast = Temp("just_past.hex");
  std::ofstream(justPast) << ":020000000C945E\r\n:0104000011EA\r\n:00000001FF\r\n";
  const std::string script = Temp("upload.py"), empty = Temp("empty.hex"),
                    endOnly = Temp("end_only.hex"), binary = Temp("image.bin");
  std::ofstream(script) << "import sys\n\nprint(sys.argv[1])\n";
  std::ofstream(empty) << "";
  std::ofstream(endOnly) << ":00000001FF\r\n";
  std::ofstream(binary, std::ios::binary) << std::string("\x0C\x94\x00\x00\x12", 5);
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {Fixture("attiny25_table.hex"),
       "holds data up to address 0x055F, past the ATtiny13's 1024 bytes of flash (0x0000 to "
       "0x03FF): not written, the chip was not touched"},
      {beyond, "holds data up to address 0x1403, past the ATtiny13's 1024 bytes of flash"},
      {justPast, "holds data up to address 0x0400, past the ATtiny13's 1024 bytes"},
      {script, "holds no data for the flash: text that is no Intel HEX (no line starts with ':')"},
      {empty, "holds no data for the flash: the file is empty"},
      {endOnly, "holds no data for the flash: Intel HEX without a data record"},
      {binary, "holds no data for the flash: binary data, not Intel HEX text"},
  };
  for (const auto& c : cases) {
    const std::string dump = Temp("dump.bin");
    std::ofstream(dump) << "as it was";
    const ProcessRun r = Flash("--sim --dump-flash '" + dump + "' '" + c.file + "'");
    EXPECT_EQ(r.exitCode, 2) << c.file << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "quobin-flash: " + c.file + " " + c.message)) << r.err;
    EXPECT_FALSE(Contains(r.out, "   ok")) << r.out;
    // The simulated board was never started: its flash was not even dumped.
    EXPECT_EQ(ReadFile(dump), "as it was") << c.file;
  }
}

// The ELF file the build makes beside the hex file goes in as the make form reads it: its
// loadable segments at their load addresses, the EEPROM's bytes only named.
TEST(QuobinFlash, AnElfFileLandsTheBytesOfItsHexFile) {
  for (const char* program : {"blink", "eeprom_table", "fullflash", "elf_sections"}) {
    const std::string dump = Temp(std::string(program) + ".bin");
    const ProcessRun r =
        Flash("--sim --dump-flash '" + dump + "' '" + Fixture(std::string(program) + ".elf") + "'");
    EXPECT_EQ(r.exitCode, 0) << program << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "   ok\n")) << r.out;
    EXPECT_EQ(ReadFile(dump), ExpectedFlash(std::string(program) + ".bin")) << program;
  }
  const ProcessRun eeprom = Flash("--sim '" + Fixture("eeprom_table.elf") + "'");
  EXPECT_TRUE(Contains(eeprom.out,
                       "holds 49 bytes for the EEPROM (from 0x810000): the EEPROM is "
                       "written only when asked, with --eeprom and its hex file"))
      << eeprom.out;
  // With --json the notes on the file go to standard error: standard output is the object.
  for (const char* file : {"eeprom_table.elf", "eeprom_table.all.hex"}) {
    const ProcessRun json = Flash("--sim --json '" + Fixture(file) + "'");
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"result\":\"ok\"", 0), 0u) << json.out;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
    EXPECT_TRUE(Contains(json.err, "holds 49 bytes for the EEPROM")) << json.err;
  }
  // An ELF file for this machine, not an AVR: named, nothing erased.
  const ProcessRun host = Flash("--sim '" + std::string(QUOBIN_FLASH_EXE) + "'");
  EXPECT_EQ(host.exitCode, 2) << host.out;
  EXPECT_TRUE(Contains(host.err, "not AVR (83)")) << host.err;
}

}  // namespace
