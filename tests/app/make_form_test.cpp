// The make form's parsing in the process: the -U texts (drive letters, formats refused by
// name), the whole command line's refusals, and JSON strings escaped for a parser.
#include "app/flash/make_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/flash/json_report.h"

namespace quobin::flash {
namespace {

// The colon parts the fields and also follows a drive letter, so the tricky rows are those where
// both meet. `C:\x\main.hex` alone has to come out as one file name with the same memory,
// operation and format as plain `main.hex`, not as a memory called C.
TEST(MakeFormUpdate, SplitsMemoryOperationFileAndFormatAroundDriveLetters) {
  const struct {
    const char* text;
    Memory memory;
    char op;
    const char* file;
    // Where the text names no format the row holds the default, which depends on the operation:
    // 'a' for a write, 'r' for a read, as with eeprom:r:out.eep.
    char format;
  } cases[] = {
      {"flash:w:main.hex:i", Memory::Flash, 'w', "main.hex", 'i'},
      {"flash:w:main.hex", Memory::Flash, 'w', "main.hex", 'a'},
      {"main.hex", Memory::Flash, 'w', "main.hex", 'a'},
      {"eeprom:r:out.eep", Memory::Eeprom, 'r', "out.eep", 'r'},
      {"lfuse:r:-:h", Memory::LowFuse, 'r', "-", 'h'},
      {"lfuse:v:0x6A:m", Memory::LowFuse, 'v', "0x6A", 'm'},
      {R"(flash:w:C:\x\main.hex:i)", Memory::Flash, 'w', R"(C:\x\main.hex)", 'i'},
      {R"(flash:w:C:\x\main.hex)", Memory::Flash, 'w', R"(C:\x\main.hex)", 'a'},
      {R"(flash:v:D:/build/main.elf:e)", Memory::Flash, 'v', "D:/build/main.elf", 'e'},
      {R"(C:\x\main.hex)", Memory::Flash, 'w', R"(C:\x\main.hex)", 'a'},
      {"signature:r:sig.txt:d", Memory::Signature, 'r', "sig.txt", 'd'},
  };
  for (const auto& c : cases) {
    // A fresh Update for each row, so that a field the parser forgets to set cannot pass with the
    // value of the row before.
    Update u;
    std::string error;
    // A refused text ends the test here, since the fields compared below would mean nothing.
    ASSERT_TRUE(ParseUpdate(c.text, u, error)) << c.text << ": " << error;
    EXPECT_EQ(u.memory, c.memory) << c.text;
    EXPECT_EQ(u.op, c.op) << c.text;
    EXPECT_EQ(u.file, c.file) << c.text;
    EXPECT_EQ(u.format, c.format) << c.text;
  }
}

TEST(MakeFormUpdate, RefusesWhatTheBoardDoesNotTakeByName) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"flash:w:main.srec:s", "format s (Motorola S-record) is not taken here"},
      {"flash:w:main.hex:I", "format I (Intel HEX with comments)"},
      {"flash:r:out.txt:o", "format o (octal values)"},
      {"flash:w:main.hex:x", "unknown format x"},
      {"flash:w:main.hex:h", "format h is for reads"},
      {"flash:r:out.hex:a", "format a is for inputs"},
      {"flash:r:out.hex:m", "format m is for inputs"},
      {"efuse:r:-:h", "no memory efuse"},
      {"flash:x:main.hex", "operation x (give r, w or v)"},
      {"flash:w", "no file"},
      {"signature:w:0x1E:m", "the signature cannot be written"},
      {"calibration:w:0x5C:m", "the calibration bytes cannot be written"},
      {"flash:w:-:i", "standard input is not read"},
      {"-", "standard input is not read"},  // a lone file is written, as flash:w:-:a
  };
  for (const auto& c : cases) {
    Update u;
    std::string error;
    EXPECT_FALSE(ParseUpdate(c.text, u, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

// The whole command line, as argv.
bool ParseLine(std::vector<std::string> args, Options& o, MakeForm& form, std::string& error) {
  // The program name goes in before any pointer is taken: the insert can move the strings, and
  // pointers into them would then dangle. args is a copy of the caller's list, so its characters
  // can be handed over as writable.
  args.insert(args.begin(), "quobin-flash");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  bool help = false;
  // argv has no null pointer after its last entry, so the count is the parser's only bound. What
  // it stores in help is dropped here.
  return ParseMakeForm(static_cast<int>(argv.size()), argv.data(), o, form, error, help);
}

TEST(MakeFormLine, TakesThePartsInAnyCaseAndTheIgnoredOptions) {
  for (const char* part : {"t13", "T13A", "attiny13", "ATtiny13A", "attiny13v"}) {
    Options o;
    MakeForm form;
    std::string error;
    EXPECT_TRUE(
        ParseLine({"-p", part, "-c", "quobin", "-P", "COM3", "-U", "main.hex"}, o, form, error))
        << part << ": " << error;
    EXPECT_EQ(o.port, "COM3");
  }
  Options o;
  MakeForm form;
  std::string error;
  // Values joined to their option (-pattiny13, -PCOM1) and repeated letters (-qq, -vv) have to
  // parse like the spaced forms above.
  ASSERT_TRUE(ParseLine(
      {"-pattiny13", "-cquobin", "-PCOM1", "-q", "-qq", "-v", "-vv", "-u", "-C/etc/some.conf", "-F",
       "-e", "-D", "-V", "-Uflash:w:a.hex:i", "-Ueeprom:w:a.eep:i"},
      o, form, error))
      << error;
  // -n is the one switch of these four left out of the line, so noWrite has to stay false.
  EXPECT_TRUE(form.eraseFirst && form.noErase && form.noVerify && !form.noWrite);
  // Stops before updates[1] is read from a list that is too short.
  ASSERT_EQ(form.updates.size(), 2u);
  EXPECT_EQ(form.updates[1].memory, Memory::Eeprom);
}

// A bare -B number is a period in microseconds and a kHz value is turned into one: 2kHz is 500 us,
// half of it 250. 125kHz is 8 us, half of it 4, so the profile's 150 stands. With -B 500 and -i
// 260 the halves give 250 and the delay wins.
TEST(MakeFormLine, PhaseIsTheLongestOfTheProfileHalfThePeriodAndTheDelay) {
  const struct {
    std::vector<std::string> extra;
    double phaseUs;
  } cases[] = {
      {{}, 150},
      {{"-B", "10"}, 150},
      {{"-B", "125kHz"}, 150},
      {{"-B", "400"}, 200},
      {{"-B", "2kHz"}, 250},
      {{"-i", "220"}, 220},
      {{"-B", "500", "-i", "260"}, 260},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p", "t13", "-P", "COM3", "-U", "a.hex"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Options o;
    MakeForm form;
    std::string error;
    ASSERT_TRUE(ParseLine(args, o, form, error)) << error;
    // phaseMs is in milliseconds and the table in microseconds; the tolerance takes up
    // floating-point rounding. The label is the first option's value, which the row without extras
    // does not have.
    EXPECT_NEAR(form.phaseMs * 1000, c.phaseUs, 1e-9) << (c.extra.empty() ? "" : c.extra[1]);
  }
}

TEST(MakeFormLine, QuobinFtdiIsTheBitbangCableOrItsModel) {
  for (const bool sim : {false, true}) {
    std::vector<std::string> args = {"-p", "t13", "-c", "quobin-ftdi", "-U", "a.hex"};
    if (sim) {
      // --sim takes the place of -P: this branch names no port and the line still has to parse.
      args.push_back("--sim");
    } else {
      args.insert(args.end(), {"-P", "ftdi"});
    }
    Options o;
    MakeForm form;
    std::string error;
    ASSERT_TRUE(ParseLine(args, o, form, error)) << error;
    // One of the two flags is set in each round, never both: the cable with -P ftdi, its model
    // with --sim.
    EXPECT_EQ(o.bitbang, !sim);
    EXPECT_EQ(o.simFtdi, sim);
    if (!sim) {
      EXPECT_EQ(o.port, "ftdi");
    }
  }
}

// Some rows have a second fault, which fixes what is reported first: the lines with -t and with a
// bare a.hex have no -U either, yet the message has to name that argument and not say "nothing to
// do". The limit of 300 us holds for the resulting phase: 1kHz is a period of 1000 us, so a phase
// of 500.
TEST(MakeFormLine, RefusesOtherPartsProgrammersAndOptionsByName) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-p", "m328p", "-P", "COM3", "-U", "a.hex"},
       "give t13, t13a, attiny13, attiny13a or attiny13v"},
      {{"-P", "COM3", "-U", "a.hex"}, "-p is missing"},
      {{"-p", "t13", "-c", "usbasp", "-P", "COM3", "-U", "a.hex"},
       "-c usbasp: no such programmer here; programmers: quobin"},
      {{"-p", "t13", "-U", "a.hex"}, "-P is missing"},
      {{"-p", "t13", "-P", "COM3", "-t"}, "option -t is not taken in this form"},
      {{"-p", "t13", "-P", "COM3", "-b", "19200", "-U", "a.hex"}, "option -b is not taken"},
      {{"-p", "t13", "-P", "COM3", "-x", "a", "-U", "a.hex"}, "option -x is not taken"},
      {{"-p", "t13", "-P", "COM3", "-Fx", "-U", "a.hex"}, "option -Fx is not taken"},
      {{"-p", "t13", "-P", "COM3", "--verify", "-U", "a.hex"}, "option --verify is not taken"},
      {{"-p", "t13", "-P", "COM3", "a.hex"}, "unexpected a.hex (files go with -U)"},
      {{"-p", "t13", "-P", "COM3"}, "nothing to do"},
      {{"-p", "t13", "-P", "COM3", "-B", "fast", "-U", "a.hex"}, "-B fast: give a period"},
      {{"-p", "t13", "-P", "COM3", "-B", "1kHz", "-U", "a.hex"}, "at most 300 us"},
      {{"-p", "t13", "-P", "COM3", "-i", "301", "-U", "a.hex"}, "at most 300 us"},
      {{"-p", "t13", "-P", "COM3", "-U"}, "-U needs a value"},
      {{"-p", "t13", "-P", "COM3", "--json", "-U", "lfuse:r:-:h"}, "--json takes standard output"},
  };
  for (const auto& c : cases) {
    Options o;
    MakeForm form;
    std::string error;
    EXPECT_FALSE(ParseLine(c.args, o, form, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(JsonText, EscapesQuotesBackslashesAndControlCharacters) {
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the f would become part of it.
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01\x7f"
                       "f"),
            R"("a\"b\\c\nd\te\u0001\u007ff")");
  EXPECT_EQ(JsonString("Fehler \xC3\xA4"), "\"Fehler \xC3\xA4\"");  // UTF-8 as it is
  // Only three fields are set, so the rest shows how unset values print: page counts and signature
  // as null, byte counts as 0, and a fuse that was not read left out of the fuses object.
  RunReport r;
  r.exitCode = 1;
  r.cause = "C:\\x \"y\"";
  r.lowFuse = 0x6A;
  // The whole text is compared, so the order of the keys and the three decimals of duration_s are
  // fixed here too.
  EXPECT_EQ(JsonText(r),
            R"({"result":"failed","exit":1,"cause":"C:\\x \"y\"","pages_written":null,)"
            R"("pages_verified":null,"signature":null,"fuses":{"low":106},"bytes_read":0,)"
            R"("bytes_verified":0,"duration_s":0.000,"recoveries":[],"first_difference":null})");
}

}  // namespace
}  // namespace quobin::flash
