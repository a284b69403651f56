// What adapter a serial device is, read from a sysfs tree made in a temporary folder as Linux
// lays it out: the tty's class entry linking to its device, the device's driver link, and the
// USB device with its ids among the device's parents. No device is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/platform.h"

namespace quobin::platform {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root =
        fs::path(::testing::TempDir()) /
        ("sysfs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "class" / "tty");
  }
  void TearDown() override { fs::remove_all(root); }

  // A tty whose device is at `devicePath` (below devices/), served by `driver` (empty: none).
  void AddTty(const std::string& tty, const std::string& devicePath, const std::string& driver) {
    const fs::path device = root / "devices" / devicePath;
    fs::create_directories(device);
    const fs::path entry = root / "class" / "tty" / tty;
    fs::create_directories(entry);
    fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
    if (!driver.empty()) {
      const fs::path drivers = root / "bus" / "any" / "drivers" / driver;
      fs::create_directories(drivers);
      fs::create_directory_symlink(fs::relative(drivers, device), device / "driver");
    }
  }
  void AddUsbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                    const std::string& serial, const std::string& name) {
    const fs::path dir = root / "devices" / path;
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(dir / "serial") << serial << "\n";
    std::ofstream(dir / "product") << name << "\n";
  }

  fs::path root;
};

TEST_F(FakeSysfs, DriversAndUsbDevicesOfTheAdaptersPeopleOwn) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
  AddUsbDevice(usb + "1-2", "0403", "6001", "A50285BI", "FT232R USB UART");
  AddTty("ttyUSB0", usb + "1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  AddUsbDevice(usb + "1-3", "1a86", "7523", "", "USB Serial");
  AddTty("ttyUSB1", usb + "1-3/1-3:1.0/ttyUSB1", "ch341-uart");
  AddUsbDevice(usb + "1-4", "2341", "0043", "75833353035351", "Arduino Uno");
  AddTty("ttyACM0", usb + "1-4/1-4:1.0", "cdc_acm");
  AddTty("ttyS4", "pci0000:00/0000:03:00.0", "serial");
  AddTty("ttyS0", "platform/serial8250", "serial8250");
  fs::create_directories(root / "class" / "tty" / "ptmx");  // no device behind it

  const struct {
    const char* tty;
    AdapterInfo want;
  } cases[] = {
      {"ttyUSB0", {"ttyUSB0", "ftdi_sio", "0403:6001", "A50285BI", "FT232R USB UART", ""}},
      {"ttyUSB1", {"ttyUSB1", "ch341-uart", "1a86:7523", "", "USB Serial", ""}},
      {"ttyACM0", {"ttyACM0", "cdc_acm", "2341:0043", "75833353035351", "Arduino Uno", ""}},
      {"ttyS4", {"ttyS4", "serial", "", "", "", ""}},
      {"ttyS0", {"ttyS0", "serial8250", "", "", "", ""}},
      {"ptmx", {"ptmx", "", "", "", "", ""}},
      {"ttyUSB7", {"ttyUSB7", "", "", "", "", ""}},  // not there at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tty);
    // A path in a folder of this test: only its name counts, nothing is opened.
    const AdapterInfo got = DescribeAdapter((root / "dev" / c.tty).string(), root.string());
    EXPECT_EQ(got.tty, c.want.tty);
    EXPECT_EQ(got.driver, c.want.driver);
    EXPECT_EQ(got.usbId, c.want.usbId);
    EXPECT_EQ(got.serial, c.want.serial);
    EXPECT_EQ(got.product, c.want.product);
  }
}

TEST_F(FakeSysfs, LinksAreFollowedToTheTtyTheyLeadTo) {
  AddTty("ttyUSB0", "usb1/1-2/1-2:1.0/ttyUSB0", "cp210x");
  AddUsbDevice("usb1/1-2", "10c4", "ea60", "0001", "CP2102 USB to UART Bridge Controller");
  // As udev names it: /dev/serial/by-id/... -> ../../ttyUSB0, and a COM link to that name.
  const fs::path dev = root / "dev";
  fs::create_directories(dev / "serial" / "by-id");
  const fs::path byId = dev / "serial" / "by-id" / "usb-Silicon_Labs_CP2102_0001-if00-port0";
  fs::create_symlink("../../ttyUSB0", byId);
  const fs::path com = root / "COM5";
  fs::create_symlink(byId, com);
  const AdapterInfo got = DescribeAdapter(com.string(), root.string());
  EXPECT_EQ(got.tty, "ttyUSB0");
  EXPECT_EQ(got.driver, "cp210x");
  EXPECT_EQ(got.usbId, "10c4:ea60");
  EXPECT_EQ(got.serial, "0001");
}

}  // namespace
}  // namespace quobin::platform
