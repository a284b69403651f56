// The upload panel on what only POSIX systems have: a named pipe and a device file chosen as
// the hex file. Left out of Windows builds.
#include "tests/ui/upload_fixture.h"

namespace quobin::testing {
namespace {

// A named pipe or a device chosen as the hex file is no hex file: the click says so in a
// message and returns, nothing is loaded or programmed, and the memo and the image stay as they
// were. (Opening the pipe would wait for a writer; /dev/zero is one endless line.)
TEST_F(UploadPanelTest, PipeOrDeviceChosenAsHexLoadsAndProgramsNothing) {
  ASSERT_EQ(::mkfifo("pipe.hex", 0600), 0) << std::strerror(errno);
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));  // an image that must not go in
  const auto image = FlashImage;
  const auto before = sim->Flash();
  const QString memo = panel->Memo1->toPlainText();
  const std::string pipe = (std::filesystem::current_path() / "pipe.hex").string();
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    AnswerDialogs(path);
    Click(panel->Upload);
    EXPECT_EQ(fileDialogs, 1);
    fileDialogs = 0;
    EXPECT_EQ(CurrentHexFile, path);  // chosen, so Reload tries it again
    Click(panel->reloadButton);
    EXPECT_EQ(sim->Flash(), before);
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(FlashImage, image);
    EXPECT_EQ(panel->uploadStatus->text(), " ");
    EXPECT_EQ(panel->Memo1->toPlainText(), memo);
    const std::string said = "\"" + path + "\" ist keine gewöhnliche Datei und wird nicht geladen.";
    ASSERT_EQ(boxes.size(), 2u);  // the click's and Reload's
    for (const Box& box : boxes) {
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_EQ(box.text, said);
    }
    boxes.clear();
  }
}

}  // namespace
}  // namespace quobin::testing
