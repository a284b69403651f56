// "Weitere …" on Linux: the ports that exist (a ./COMn entry that leads to a device, the
// machine's ports sysfs shows with a UART, the USB ttys no COM name reaches), a port above
// COM9 chosen through it as a person does, kept in Delmic.ini and opened at the next start.
#include <filesystem>
#include <fstream>

#include "tests/ui/com_menu_clicks.h"
#include "tests/ui/form_fixture.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(FormFixture, MorePortsListsWhatExistsAndOpensThePortChosen) {
  // ./COM12 leads to a character device, ./COM7 to nothing; sysfs shows the 16550 ttyS0,
  // the guessed legacy ttyS1 without a UART, and an FTDI adapter no COM name reaches.
  fs::create_symlink("/dev/null", "COM12");
  fs::create_symlink("nowhere/ttyUSB3", "COM7");
  const fs::path tty = fs::path("sysfs") / "class" / "tty";
  for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0"}) {
    fs::create_directories(tty / name);
    fs::create_directories(fs::path("sysfs/devices") / name);
    fs::create_directory_symlink(fs::path("../../../devices") / name, tty / name / "device");
  }
  std::ofstream(tty / "ttyS0" / "type") << "4\n";
  std::ofstream(tty / "ttyS1" / "type") << "0\n";
  std::ofstream("sysfs/devices/idVendor") << "0403\n";
  std::ofstream("sysfs/devices/idProduct") << "6001\n";
  std::ofstream("sysfs/devices/product") << "FT232R USB UART\n";
  fs::create_directories("sysfs/class/tty/tty1");  // a console: no device behind it

  TForm1& f = MakeForm();
  emit f.ComMore->aboutToShow();
  QStringList items;
  for (QAction* a : f.ComMore->actions()) items << a->text() + (a->isEnabled() ? "" : "(off)");
  EXPECT_EQ(items.join(' '), QStringLiteral("COM1: COM12: ttyUSB0(off)"));
  EXPECT_EQ(ItemNamed(f.ComMore, "COM12:")->statusTip(),
            QStringLiteral("/dev/null (Verknüpfung ./COM12)"));
  const QString usbTip = ItemNamed(f.ComMore, "ttyUSB0")->statusTip();
  EXPECT_TRUE(usbTip.startsWith(QStringLiteral("ttyUSB0, USB 0403:6001 (FT232R USB UART) – kein "
                                               "COM-Name führt hin")))
      << usbTip.toStdString();
  EXPECT_EQ(f.com7Item->statusTip(),
            QStringLiteral("nowhere/ttyUSB3 (Verknüpfung ./COM7) – nicht vorhanden"));

  ChooseFromMore(f, QStringLiteral("COM12:"));
  EXPECT_EQ(PortNumber, 12);
  EXPECT_EQ(board->lastOpenedName, "COM12");
  ASSERT_NE(PortDevice(), nullptr);
  emit f.ComMore->aboutToShow();
  EXPECT_TRUE(ItemNamed(f.ComMore, "COM12:")->isChecked());
  EXPECT_FALSE(ItemNamed(f.ComMore, "COM1:")->isChecked());
  f.close();
  EXPECT_EQ(ReadSettings(), "COM12\r\n");

  // The next start opens COM12 again.
  form.reset();
  PortClose();
  board->lastOpenedName.clear();
  TForm1& next = MakeForm();
  EXPECT_EQ(PortNumber, 12);
  EXPECT_EQ(board->lastOpenedName, "COM12");
  emit next.ComMore->aboutToShow();
  EXPECT_TRUE(ItemNamed(next.ComMore, "COM12:")->isChecked());
}

}  // namespace
}  // namespace quobin::testing
