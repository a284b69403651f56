// Files no one means as hex chosen as hex: 50 MB of records, and binary files. The load reads
// them in bounded time and stores nothing outside the image; the upload then refuses what is no
// program for the chip (data past its flash, or none at all) with a box, and erases nothing.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "hex/hex_image.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/hardening/dialog_answer.h"
#include "tests/ui/form_fixture.h"
#include "ui/flash_run.h"
#include "ui/hex_listing.h"
#include "ui/panel_upload.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiftyMegabytes = 50u << 20;
constexpr int kRecordBytes = 16;
// ":10" address "00", 16 data bytes, checksum, CR LF.
constexpr std::size_t kRecordLineChars = 1 + 2 + 4 + 2 + 2 * kRecordBytes + 2 + 2;

// The byte the big file holds for address a, wherever a record puts it.
std::uint8_t BigFileByte(unsigned a) {
  return static_cast<std::uint8_t>((a * 37u) ^ (a >> 8) ^ 0x5Au);
}

// 50 MB of 16-byte records walking through all 64 KB of addresses again and again, with no
// end record: every address of the image is written many times, most bytes lie above it.
std::size_t WriteBigHexFile(const std::string& path) {
  std::array<std::string, 256> pairs;
  for (int v = 0; v < 256; ++v) pairs[static_cast<std::size_t>(v)] = ByteToHexPair(v);
  const std::size_t records = kFiftyMegabytes / kRecordLineChars;
  std::string text;
  text.reserve(records * kRecordLineChars);
  for (std::size_t r = 0; r < records; ++r) {
    const unsigned address = static_cast<unsigned>(r * kRecordBytes) & 0xFFFFu;
    text += ":10";
    text += pairs[address >> 8];
    text += pairs[address & 0xFF];
    text += "00";
    for (int i = 0; i < kRecordBytes; ++i) {
      text += pairs[BigFileByte((address + static_cast<unsigned>(i)) & 0xFFFFu)];
    }
    text += "00\r\n";
  }
  std::ofstream(path, std::ios::binary) << text;
  return records;
}

void WriteRandomFile(const std::string& path, std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(rng() & 0xFF);
  std::ofstream(path, std::ios::binary) << data;
}

class QuietStatus final : public StatusSink {
 public:
  void ShowStatus(const std::string& t) override { last = t; }
  std::string last;
};
class QuietProgress final : public ProgressSink {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

TEST_F(FormFixture, FiftyMegabytesOfRecordsFillOnlyTheImageAndProgramInBoundedTime) {
  ResetFlashImage();
  const std::string path = DirPath() + "/big.hex";
  const std::size_t records = WriteBigHexFile(path);
  ASSERT_GE(fs::file_size(path), kFiftyMegabytes - kRecordLineChars);

  ASSERT_TRUE(LoadHexFile(path));
  const HexLoadStats& stats = LastHexLoadStats();
  EXPECT_EQ(stats.records, records);
  EXPECT_FALSE(stats.endRecordSeen);
  EXPECT_EQ(stats.bytesStored + stats.bytesDropped, records * kRecordBytes);
  EXPECT_EQ(ImageTop, kFlashImageSize - 1);
  for (unsigned a = 0; a < kFlashImageSize; ++a) {
    ASSERT_EQ(FlashImage[a], BigFileByte(a)) << "address " << a;
  }

  // Programmed into the simulated chip: the image's 157 pages, on the virtual clock.
  auto sim = sim::InstallSimBoard();
  PortOpen("COM3:9600,N,8,1");
  QuietStatus status;
  QuietProgress progress;
  const FlashProfile profile = UploadProfile(status, progress, {});
  const double start = ClockMs();
  EXPECT_TRUE(ProgramFlash(profile));
  const double took = ClockMs() - start;
  EXPECT_EQ(status.last, kStatusOk);
  const int pages = PageCount(ImageTop);
  EXPECT_GE(took, MandatedWaitMs(profile, pages));
  EXPECT_LE(took, 2 * MandatedWaitMs(profile, pages));
  EXPECT_FALSE(PriorityIsRealtime());
}

struct BinaryCase {
  const char* name;
  std::string (*make)(const std::string& dir);  // writes the file, returns its path
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
  *os << c.name;
}

class BinaryAsHex : public FormFixture, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryAsHex, UploadListsWithinTheMemoCapAndIsRefused) {
  ResetFlashImage();
  ResetUploadState();
  auto sim = sim::InstallSimBoard();
  int erases = 0;
  sim->onEvent = [&erases](const sim::BoardEvent& e) {
    if (e.kind == sim::BoardEventKind::ChipErased) ++erases;
  };
  TForm1& f = MakeForm();
  f.show();
  f.TabControl1->setCurrentIndex(1);
  const std::string path = GetParam().make(DirPath());
  DialogAnswerer answers(path);
  const double start = ClockMs();
  QTest::mouseClick(f.PanelUpload->Upload, Qt::LeftButton);
  const double took = ClockMs() - start;
  EXPECT_EQ(answers.fileDialogs, 1);
  EXPECT_EQ(CurrentHexFile, path);
  EXPECT_LE(ImageTop, kFlashImageSize - 1);
  EXPECT_LE(f.PanelUpload->Memo1->document()->blockCount(), HexListing::kMostLinesKept + 2);
  // Whatever the file held, the upload ended: none of these is a program for the chip, so the
  // box said why and the chip was not erased.
  EXPECT_EQ(answers.boxes.size(), 1u);
  EXPECT_NE(f.PanelUpload->uploadStatus->text().toStdString(), kStatusOk);
  EXPECT_EQ(erases, 0);
  QuietStatus s;
  QuietProgress p;
  EXPECT_LE(took, 2 * MandatedWaitMs(UploadProfile(s, p, {}), PageCount(ImageTop)) + 1000);
  EXPECT_FALSE(PriorityIsRealtime());
  EXPECT_FALSE(ProgrammingHandlerActive());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BinaryAsHex,
    ::testing::Values(BinaryCase{"AvrBinary",
                                 [](const std::string& dir) {
                                   const std::string to = dir + "/blink.bin";
                                   fs::copy_file(std::string(QUOBIN_FIXTURES_DIR) + "/blink.bin",
                                                 to);
                                   return to;
                                 }},
                      BinaryCase{"RandomBytes",
                                 [](const std::string& dir) {
                                   const std::string to = dir + "/noise.bin";
                                   WriteRandomFile(to, 4u << 20, 7);
                                   return to;
                                 }},
                      BinaryCase{"RecordsWithoutLineEnds",
                                 [](const std::string& dir) {
                                   // 50 MB in one line: one record is read from it, the rest
                                   // skipped unread.
                                   const std::string to = dir + "/oneline.hex";
                                   std::ofstream(to, std::ios::binary)
                                       << std::string(kFiftyMegabytes, 'F').replace(0, 1, ":");
                                   return to;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The 50 MB file through the window's upload: the listing costs at most one memo edit per
// record line (it once edited the shown memo per data byte: 6 minutes with the window frozen).
TEST_F(FormFixture, FiftyMegabytesThroughTheUploadEditTheListingOncePerLine) {
  ResetFlashImage();
  ResetUploadState();
  auto sim = sim::InstallSimBoard();
  TForm1& f = MakeForm();
  f.show();
  f.TabControl1->setCurrentIndex(1);
  const std::string path = DirPath() + "/big.hex";
  const std::size_t records = WriteBigHexFile(path);
  std::size_t edits = 0;
  QObject::connect(f.PanelUpload->Memo1->document(), &QTextDocument::contentsChange,
                   [&edits](int, int, int) { ++edits; });
  DialogAnswerer answers(path);
  QTest::mouseClick(f.PanelUpload->Upload, Qt::LeftButton);
  // Its records reach 0xFFFF, far past the chip's flash: refused once read.
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_NE(answers.boxes[0].find("bis zur Adresse 0xFFFF"), std::string::npos) << answers.boxes[0];
  EXPECT_NE(f.PanelUpload->uploadStatus->text().toStdString(), kStatusOk);
  EXPECT_LE(edits, 2 * records);
}

}  // namespace
}  // namespace quobin::testing
