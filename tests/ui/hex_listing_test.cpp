// The listing of a hex file in Memo1 while the upload panel loads it.
#include "tests/ui/upload_fixture.h"

namespace quobin::testing {
namespace {

// --- The listing ----------------------------------------------------------------------------

// A record line of the Intel HEX format (checksum left 00: it is not read).
std::string Record(int address, const std::vector<int>& bytes) {
  std::string line = ":" + ByteToHexPair(static_cast<int>(bytes.size())) +
                     ByteToHexPair(address >> 8) + ByteToHexPair(address & 0xFF) + "00";
  for (int b : bytes) line += ByteToHexPair(b);
  return line + "00\r\n";
}

std::vector<int> Bytes(int first, int count) {
  std::vector<int> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back((first + i) & 0xFF);
  return bytes;
}

// The listed pairs of `bytes`, each behind one space.
std::string Pairs(const std::vector<int>& bytes) {
  std::string s;
  for (int b : bytes) s += " " + ByteToHexPair(b);
  return s;
}

std::string Address(int a) {
  return ByteToHexPair(a >> 8) + ByteToHexPair(a & 0xFF);
}

const char* const kEnd = ":00000001FF\r\n";

struct ListingCase {
  const char* name;
  std::string file;
  std::vector<std::string> lines;
};

std::vector<ListingCase> ListingCases() {
  std::vector<ListingCase> cases;
  {
    ListingCase c{"ThreeRecords", {}, {""}};
    for (int a : {0x00, 0x10, 0x20}) {
      c.file += Record(a, Bytes(a, 16));
      c.lines.push_back(Address(a) + " " + Pairs(Bytes(a, 16)));
    }
    c.file += kEnd;
    c.lines.push_back("0000 ");
    cases.push_back(c);
  }
  cases.push_back(
      {"TwentyBytes",
       Record(0x40, Bytes(0x80, 20)) + kEnd,
       {"", "0040 " + Pairs(Bytes(0x80, 16)), "     " + Pairs(Bytes(0x90, 4)), "0000 "}});
  cases.push_back(
      {"FortyBytes",
       Record(0x00, Bytes(0xC0, 40)) + kEnd,
       {"", "0000 " + Pairs(Bytes(0xC0, 16)), "     " + Pairs(Bytes(0xD0, 24)), "0000 "}});
  {
    // Before record 261 the memo holds 261 lines and is emptied.
    ListingCase c{"ThreeHundredRecords", {}, {}};
    for (int r = 1; r <= 300; ++r) {
      const int a = 16 * (r - 1);
      c.file += Record(a, Bytes(r, 16));
      if (r >= 261) c.lines.push_back(Address(a) + " " + Pairs(Bytes(r, 16)));
    }
    c.file += kEnd;
    c.lines.push_back("0000 ");
    cases.push_back(c);
  }
  {
    // 260 records fill the memo to 261 lines, so the end record starts it afresh.
    ListingCase c{"TwoHundredSixtyRecords", {}, {"0000 "}};
    for (int r = 1; r <= 260; ++r) c.file += Record(16 * (r - 1), Bytes(r, 16));
    c.file += kEnd;
    cases.push_back(c);
  }
  cases.push_back(
      {"LowerCaseDigits", ":030010001a2bff00\r\n:00000001ff\r\n", {"", "0010  1A 2B FF", "0000 "}});
  return cases;
}

class HexListingTest : public UploadPanelTest, public ::testing::WithParamInterface<ListingCase> {};

// The window's memo as the listener of a load, as both upload buttons use it.
TEST_P(HexListingTest, ListsEveryRecord) {
  const ListingCase& c = GetParam();
  std::ofstream("listing.hex", std::ios::binary) << c.file;
  HexListing listing(*panel->Memo1);
  ASSERT_TRUE(LoadHexFile("listing.hex", &listing));
  EXPECT_EQ(MemoLines(*panel->Memo1), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexListingTest, ::testing::ValuesIn(ListingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobin::testing
