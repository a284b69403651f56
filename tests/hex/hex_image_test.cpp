#include "hex/hex_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module_state.h"

namespace quobin {
namespace {

namespace fs = std::filesystem;

// Flattens the callbacks into text, so one comparison covers their order, number and arguments.
// Numbers come out in decimal: address 0x30 appears as "rec 48" and data byte 0x11 as "=17".
class Recorder : public HexLoadListener {
 public:
  void LoadStarted() override { log << "start;"; }
  void RecordRead(std::uint16_t address) override { log << "rec " << address << ";"; }
  // The position is the byte's place within its record, counted from 1, not its flash address. It
  // starts again at 1 with the next record.
  void DataByteStored(int position, std::uint8_t value) override {
    // Without the int conversion the stream would print the 8-bit value as a character.
    log << position << "=" << int(value) << ";";
  }
  std::ostringstream log;
};

class HexTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the folder exists only inside its
    // lifetime.
    ModuleStateTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("hex_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    ModuleStateTest::TearDown();
  }

  // Returns the full path, ready for LoadHexFile. Binary mode keeps the CR and LF bytes exactly as
  // given, which the line-end cases depend on. The unnamed stream is closed at the end of its
  // statement, so the content is on disk before the path is returned. A repeated name overwrites
  // the earlier file.
  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Counts over the half-open range from..to. 0xFF is what a load leaves in cells no record wrote,
  // so a data byte of 0xFF is not counted.
  int CountNotFF(std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from; i < to; ++i) n += FlashImage[i] != 0xFF;
    return n;
  }
  fs::path dir;
};

TEST(HexPair, Conversions) {
  struct Case {
    const char* text;
    int value;
  };
  // Lower-case letters read as their upper-case digits in either place; any other
  // character goes through the digit arithmetic ("G0" gives 0).
  const Case cases[] = {{"FF", 255},  {"a1", 0xA1}, {"1a", 0x1A}, {"ff", 255},  {"00", 0},
                        {"G0", 0x00}, {"0A", 10},   {"3A", 0x3A}, {"9F", 0x9F}, {"AB", 0xAB}};
  for (const Case& c : cases) EXPECT_EQ(HexPairToByte(c.text), c.value) << c.text;
  EXPECT_EQ(ByteToHexPair(10), "0A");
  EXPECT_EQ(ByteToHexPair(255), "FF");
  EXPECT_EQ(ByteToHexPair(0), "00");
  EXPECT_EQ(ByteToHexPair(0x3A), "3A");
}

TEST_F(HexTest, EndRecordOnly) {
  Recorder r;
  ASSERT_TRUE(LoadHexFile(Write("eof.hex", ":00000001FF\r\n"), &r));
  EXPECT_EQ(CountNotFF(0, kFlashImageSize), 0);
  // An empty image has the same top as one with a single byte at address 0, so ImageTop alone
  // cannot tell the two apart.
  EXPECT_EQ(ImageTop, 0);
  EXPECT_EQ(r.log.str(), "start;rec 0;");
}

// An end record is its length and address; the type and checksum behind them are not read,
// so a line that stops after the address ends the load as the full one does.
TEST_F(HexTest, ShortEndRecordIsListedAndEndsTheLoad) {
  for (const char* end : {":000000", ":000000\r\n", ":00000001"}) {
    SCOPED_TRACE(end);
    Recorder r;
    ASSERT_TRUE(LoadHexFile(
        Write("short_end.hex", std::string(":0100000011EE\r\n") + end + "\r\n:0100010022DC\r\n"),
        &r));
    EXPECT_EQ(r.log.str(), "start;rec 0;1=17;rec 0;");
    EXPECT_TRUE(LastHexLoadStats().endRecordSeen);
    EXPECT_FALSE(LastHexLoadStats().shortLine);
    EXPECT_EQ(FlashImage[1], 0xFF);  // the record after it is not read
  }
}

// The bytes before the checksum add up to 0x39, which would call for C7; the record carries AA and
// is stored all the same.
TEST_F(HexTest, RecordWithWrongChecksumIsLoaded) {
  Recorder r;
  ASSERT_TRUE(LoadHexFile(Write("a.hex", ":03003000010203AA\r\n:00000001FF\r\n"), &r));
  EXPECT_EQ(FlashImage[0x30], 1);
  EXPECT_EQ(FlashImage[0x31], 2);
  EXPECT_EQ(FlashImage[0x32], 3);
  EXPECT_EQ(CountNotFF(0, kFlashImageSize), 3);
  EXPECT_EQ(ImageTop, 0x32);
  EXPECT_EQ(r.log.str(), "start;rec 48;1=1;2=2;3=3;rec 0;");
}

// Files whose bytes land where their records say, and the image's top where it counts.
struct LoadCase {
  const char* name;  // the case's test name
  const char* file;
  const char* text;
  std::vector<std::pair<std::size_t, int>> bytes;  // FlashImage[address] after the load
  int top = -1;                                    // ImageTop after the load; -1: not asked
};

class HexLoadTest : public HexTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(HexLoadTest, StoresTheBytesOfItsRecords) {
  const LoadCase& c = GetParam();
  ASSERT_TRUE(LoadHexFile(Write(c.file, c.text)));
  for (const auto& [address, value] : c.bytes) EXPECT_EQ(FlashImage[address], value) << address;
  if (c.top >= 0) {
    EXPECT_EQ(ImageTop, c.top);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexLoadTest,
    ::testing::Values(
        LoadCase{"TopFollowsHighestAddressNotLast",
                 "b.hex",
                 ":020100001122CC\r\n:02001000334477\r\n:00000001FF\r\n",
                 {{0x10, 0x33}},
                 0x101},
        LoadCase{"FirstLengthZeroRecordEndsTheLoadWhateverItsType",
                 "c.hex",
                 ":0100000011EE\r\n:00000000FF\r\n:0100050022D8\r\n",
                 {{0, 0x11}, {5, 0xFF}},
                 0},
        // An extended address record of length 2 stores its bytes at its own address field.
        LoadCase{
            "RecordTypeIsNotRead", "d.hex", ":020000040000FA\r\n:00000001FF\r\n", {{0, 0}, {1, 0}}},
        LoadCase{"LowerCaseDigitsGiveTheSameBytes",
                 "e.hex",
                 ":02000000a11aff\r\n:00000001ff\r\n",
                 {{0, 0xA1}, {1, 0x1A}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(HexTest, SecondLoadReplacesTheWholeImage) {
  ASSERT_TRUE(LoadHexFile(Write("long.hex", ":0400000001020304F2\r\n:00000001FF\r\n")));
  ASSERT_TRUE(LoadHexFile(Write("short.hex", ":0100000009F6\r\n:00000001FF\r\n")));
  EXPECT_EQ(FlashImage[0], 9);
  // Addresses 1 to 3 held 2, 3 and 4 after the first load; they must be back at 0xFF, not left
  // over.
  EXPECT_EQ(CountNotFF(1, kFlashImageSize), 0);
  EXPECT_EQ(ImageTop, 0);
}

TEST_F(HexTest, FailedOpenChangesNothing) {
  Recorder r;
  EXPECT_FALSE(LoadHexFile((dir / "missing.hex").string(), &r));
  EXPECT_FALSE(LoadHexFile("", &r));
  // Not even "start;" is logged: the listener hears of a load only once the file is open.
  EXPECT_EQ(r.log.str(), "");
  EXPECT_EQ(FlashImage[0], 0);  // the program-start image
  ASSERT_TRUE(LoadHexFile(Write("f.hex", ":0100000042BD\r\n:00000001FF\r\n")));
  EXPECT_FALSE(LoadHexFile((dir / "missing.hex").string()));
  EXPECT_EQ(FlashImage[0], 0x42);
  EXPECT_EQ(FlashImage[1], 0xFF);
}

TEST_F(HexTest, LineEndsAndShortLines) {
  struct Case {
    const char* name;
    std::string content;
    int byte0, byte1;
    bool shortLine;
  };
  const Case cases[] = {
      {"lf", ":0100000011EE\n:0100010022DC\n:00000001FF\n", 0x11, 0x22, false},
      {"cr", ":0100000011EE\r:0100010022DC\r:00000001FF\r", 0x11, 0x22, false},
      {"empty line skipped", ":0100000011EE\r\n\r\n:0100010022DC\r\n:00000001FF\r\n", 0x11, 0x22,
       false},
      {"no end record", ":0100000011EE\r\n:0100010022DC", 0x11, 0x22, false},
      {"short header ends", ":0100000011EE\r\n:01\r\n:0100010022DC\r\n", 0x11, 0xFF, true},
      {"truncated data ends", ":0100000011EE\r\n:0200010022\r\n", 0x11, 0xFF, true},
  };
  for (const Case& c : cases) {
    ResetFlashImage();
    // A short line is no failure to the caller: the load still returns true, and only the
    // shortLine statistic tells of it. In the last case the record promises two bytes and holds
    // one, and even the byte present, 0x22, is not stored.
    ASSERT_TRUE(LoadHexFile(Write("lines.hex", c.content))) << c.name;
    EXPECT_EQ(FlashImage[0], c.byte0) << c.name;
    EXPECT_EQ(FlashImage[1], c.byte1) << c.name;
    EXPECT_EQ(LastHexLoadStats().shortLine, c.shortLine) << c.name;
  }
}

// The reader takes a file block by block: a line end or a record cut between two pieces of the
// text, a CR LF among them, reads as in one piece, and a file as its content in memory.
TEST_F(HexTest, TextCutAnywhereReadsAsAWhole) {
  const std::string text =
      ":0100000011EE\r\n\r\n:0100010022DC\r:02000200334477\n:00000001FF\r\n:0100040055A6\r\n";
  // Reads the shared results as well as the log, so it must be called before another load starts.
  // The fifth cell, address 4, shows 255 because the record for it stands behind the end record.
  auto outcome = [](const Recorder& r) {
    std::ostringstream out;
    out << r.log.str() << " records " << LastHexLoadStats().records << " end "
        << LastHexLoadStats().endRecordSeen << " top " << ImageTop << " image";
    for (int a = 0; a < 5; ++a) out << " " << int(FlashImage[a]);
    return out.str();
  };
  Recorder whole;
  LoadHexText(text, &whole);
  const std::string expected = outcome(whole);
  EXPECT_EQ(expected,
            "start;rec 0;1=17;rec 1;1=34;rec 2;1=51;2=68;rec 0; records 4 end 1 top 3 image 17 34 "
            "51 68 255");
  // Both ends are included, so an empty first piece and an empty second piece are tried too.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Recorder pieces;
    {
      // Once Feed returns false, nothing more is fed and Finish is not called. The inner scope
      // destroys the load before its outcome is read.
      HexTextLoad load(&pieces);
      if (load.Feed(std::string_view(text).substr(0, cut)) &&
          load.Feed(std::string_view(text).substr(cut)))
        load.Finish();
    }
    EXPECT_EQ(outcome(pieces), expected) << "cut at " << cut;
  }
  Recorder file;
  ASSERT_TRUE(LoadHexFile(Write("pieces.hex", text), &file));
  EXPECT_EQ(outcome(file), expected);
}

TEST_F(HexTest, BytesBeyondTheImageAreDroppedAndCounted) {
  Recorder r;
  // Four bytes at 4998..5001 and one at 0xFFFF wrapping to 0.
  ASSERT_TRUE(
      LoadHexFile(Write("g.hex", ":041386000102030400\r\n:02FFFF00AABB00\r\n:00000001FF\r\n"), &r));
  EXPECT_EQ(FlashImage[4998], 1);
  EXPECT_EQ(FlashImage[5000], 3);
  EXPECT_EQ(FlashImage[0], 0xBB);
  EXPECT_EQ(ImageTop, 5000);
  EXPECT_EQ(LastHexLoadStats().bytesDropped, 2u);
  EXPECT_EQ(LastHexLoadStats().bytesStored, 4u);
  // The listener still sees every byte of the file.
  EXPECT_NE(r.log.str().find("4=4;"), std::string::npos);
}

// A folder opens for reading on POSIX systems (and every read then fails), not on Windows; on
// every system it is no hex file: a file that cannot be opened, with nothing changed.
TEST_F(HexTest, FolderIsAFileThatCannotBeOpened) {
  // A known image is loaded first, so that a cleared or refilled one would show below.
  ASSERT_TRUE(LoadHexFile(Write("f.hex", ":0100000042BD\r\n:00000001FF\r\n")));
  fs::create_directories(dir / "folder.hex");
  Recorder r;
  EXPECT_FALSE(LoadHexFile((dir / "folder.hex").string(), &r));
  EXPECT_EQ(r.log.str(), "");
  EXPECT_EQ(FlashImage[0], 0x42);
  EXPECT_EQ(FlashImage[1], 0xFF);
}

TEST_F(HexTest, BinaryAndHugeLinesReadNothingPastTheLine) {
  std::string binary(200000, '\0');
  // As 131 is odd, every run of 256 bytes holds each byte value once, so CR, LF and colons turn up
  // throughout. For this content only the return value is checked.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 + 7);
  ASSERT_TRUE(LoadHexFile(Write("bin.hex", binary)));
  // The length field says two bytes, so the 100,000 characters after AABB must be ignored, not
  // stored.
  std::string longLine = ":02000000AABB" + std::string(100000, 'C') + "\r\n:00000001FF\r\n";
  ASSERT_TRUE(LoadHexFile(Write("long.hex", longLine)));
  EXPECT_EQ(FlashImage[0], 0xAA);
  EXPECT_EQ(FlashImage[1], 0xBB);
}

TEST_F(HexTest, ProgramsBuiltByAvrGccLoadToTheirBinaryImage) {
  for (const char* name : {"counter", "blink"}) {
    fs::path hex = fs::path(QUOBIN_FIXTURES_DIR) / (std::string(name) + ".hex");
    fs::path bin = fs::path(QUOBIN_FIXTURES_DIR) / (std::string(name) + ".bin");
    std::ifstream in(bin, std::ios::binary);
    std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), {});
    // A .bin file that cannot be read gives an empty vector; stopping here keeps size() - 1 below
    // from wrapping around.
    ASSERT_GT(expected.size(), 32u) << name;
    ResetFlashImage();
    ASSERT_TRUE(LoadHexFile(hex.string())) << name;
    EXPECT_EQ(LastHexLoadStats().bytesDropped, 0u);
    EXPECT_TRUE(LastHexLoadStats().endRecordSeen);
    EXPECT_EQ(ImageTop, expected.size() - 1) << name;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), FlashImage.begin())) << name;
    // Together with the comparison above this covers the whole image: the program's bytes, then
    // nothing but fill.
    EXPECT_EQ(CountNotFF(expected.size(), kFlashImageSize), 0) << name;
  }
}

}  // namespace
}  // namespace quobin
