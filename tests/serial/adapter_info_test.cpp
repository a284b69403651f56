// What adapter a serial device is, read from a sysfs tree made in a temporary folder as Linux
// lays it out: the tty's class entry linking to its device, the device's driver link, and the
// USB device with its ids among the device's parents. No device is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/ftdi_open.h"
#include "serial/platform.h"
#include "serial/posix/ftdi_lookup.h"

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
                    const std::string& serial, const std::string& name, int bus = 1,
                    int address = 2) {
    const fs::path dir = root / "devices" / path;
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(dir / "serial") << serial << "\n";
    std::ofstream(dir / "product") << name << "\n";
    std::ofstream(dir / "busnum") << bus << "\n";
    std::ofstream(dir / "devnum") << address << "\n";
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

// Which FTDI chip a name asks for: the two names of its own, and a COM name followed through
// its link to a ttyUSB whose USB device must be an FTDI chip; anything else is refused with
// what it is.
TEST_F(FakeSysfs, FtdiNamesAndComLinksToWhatTheyLeadTo) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb3/";
  AddUsbDevice(usb + "3-1", "0403", "6001", "A50285BI", "FT232R USB UART", 3, 9);
  AddTty("ttyUSB0", usb + "3-1/3-1:1.0/ttyUSB0/tty/ttyUSB0", "ftdi_sio");
  AddUsbDevice(usb + "3-2", "1a86", "7523", "", "USB Serial", 3, 10);
  AddTty("ttyUSB1", usb + "3-2/3-2:1.0/ttyUSB1/tty/ttyUSB1", "ch341-uart");
  AddTty("ttyS4", "pci0000:00/0000:03:00.0", "serial");
  // COM names are looked up in the working directory, as the port opens them.
  const fs::path before = fs::current_path();
  fs::current_path(root);
  fs::create_symlink(root / "dev" / "ttyUSB0", "COM1");
  fs::create_symlink(root / "dev" / "ttyUSB1", "COM2");
  fs::create_symlink(root / "dev" / "ttyS4", "COM3");

  using Kind = FtdiWanted::Kind;
  const struct {
    const char* name;
    bool ok;
    Kind kind;
    const char* serial;
    int bus, address;
    std::vector<std::string> errorNames;  // what the refusal must name
  } cases[] = {
      {"ftdi", true, Kind::kFirst, "", 0, 0, {}},
      {"FTDI:A50285BI", true, Kind::kSerial, "A50285BI", 0, 0, {}},
      {"COM1", true, Kind::kUsbAddress, "A50285BI", 3, 9, {}},
      {"ftdi:", false, Kind::kFirst, "", 0, 0, {"ftdi:", "serial number"}},
      {"usb0", false, Kind::kFirst, "", 0, 0, {"usb0", "ftdi:SERIAL"}},
      {"COM2",
       false,
       Kind::kFirst,
       "",
       0,
       0,
       {"COM2", "ttyUSB1", "USB Serial", "1a86:7523", "ch341-uart", "not an FTDI chip"}},
      {"COM3", false, Kind::kFirst, "", 0, 0, {"COM3", "ttyS4", "not a USB adapter"}},
      // No entry: the machine's own port, ttyS6, which this sysfs does not even have.
      {"COM7", false, Kind::kFirst, "", 0, 0, {"COM7", "ttyS6", "not a USB adapter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtdiWanted wanted;
    std::string error;
    EXPECT_EQ(FtdiWantedOf(c.name, root.string(), wanted, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(wanted.kind, c.kind);
      EXPECT_EQ(wanted.serial, c.serial);
      EXPECT_EQ(wanted.bus, c.bus);
      EXPECT_EQ(wanted.address, c.address);
    }
    for (const std::string& part : c.errorNames) EXPECT_NE(error.find(part), std::string::npos);
    // The same refusal as a small result, for front ends that word it themselves.
    FtdiOpenFailure failure;
    FtdiWantedOf(c.name, root.string(), wanted, failure);
    EXPECT_EQ(failure.text, error);
    EXPECT_EQ(failure.kind == FtdiOpenFailure::Kind::kNone, c.ok);
  }
  {
    FtdiWanted wanted;
    FtdiOpenFailure failure;
    ASSERT_FALSE(FtdiWantedOf("COM2", root.string(), wanted, failure));
    EXPECT_EQ(failure.kind, FtdiOpenFailure::Kind::kNotFtdi);
    EXPECT_EQ(failure.tty, "ttyUSB1");
    EXPECT_EQ(failure.usbId, "1a86:7523");
    EXPECT_EQ(failure.product, "USB Serial");
    ASSERT_FALSE(FtdiWantedOf("COM3", root.string(), wanted, failure));
    EXPECT_EQ(failure.kind, FtdiOpenFailure::Kind::kNotUsb);
    EXPECT_EQ(failure.driver, "serial");
  }
  fs::current_path(before);
}

// The channels of a multi-channel chip: "ftdi:SERIAL:A" to ":D", and a COM link to one of an
// FT4232H's four ttyUSBs, which is the channel its USB interface is (bInterfaceNumber). A
// letter that is no channel, one the chip lacks, and a channel whose ttyUSB another program
// holds open (a fake /proc: a process whose fd links to /dev/ttyUSB4) are refused by name.
TEST_F(FakeSysfs, ChannelsOfAMultiChannelChipByLetterOrByItsTty) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
  AddUsbDevice(usb + "1-5", "0403", "6011", "FT4Q1", "Quad RS232-HS", 1, 7);
  std::ofstream(root / "devices" / (usb + "1-5") / "bNumInterfaces") << " 4\n";
  for (int i = 0; i < 4; ++i) {
    const std::string iface = usb + "1-5/1-5:1." + std::to_string(i);
    const std::string tty = "ttyUSB" + std::to_string(2 + i);
    AddTty(tty, iface + "/" + tty + "/tty/" + tty, "ftdi_sio");
    std::ofstream(root / "devices" / iface / "bInterfaceNumber") << "0" << i << "\n";
  }
  AddUsbDevice(usb + "1-6", "0403", "6010", "FT2Q1", "Dual RS232-HS", 1, 8);
  std::ofstream(root / "devices" / (usb + "1-6") / "bNumInterfaces") << " 2\n";
  for (int i = 0; i < 2; ++i) {
    const std::string iface = usb + "1-6/1-6:1." + std::to_string(i);
    const std::string tty = "ttyUSB" + std::to_string(6 + i);
    AddTty(tty, iface + "/" + tty + "/tty/" + tty, "ftdi_sio");
    std::ofstream(root / "devices" / iface / "bInterfaceNumber") << "0" << i << "\n";
  }
  const fs::path proc = root / "proc";
  fs::create_directories(proc / "4242" / "fd");
  std::ofstream(proc / "4242" / "comm") << "minicom\n";
  fs::create_symlink("/dev/ttyUSB4", proc / "4242" / "fd" / "3");
  fs::create_directories(proc / "self" / "fd");
  const fs::path before = fs::current_path();
  fs::current_path(root);
  fs::create_symlink(root / "dev" / "ttyUSB3", "COM4");
  fs::create_symlink(root / "dev" / "ttyUSB4", "COM5");

  const struct {
    const char* name;
    bool ok;
    int channel;
    const char* tty;
    std::vector<std::string> errorNames;
  } cases[] = {
      {"ftdi:FT4Q1:A", true, 1, "ttyUSB2", {}},
      {"ftdi:FT4Q1:d", true, 4, "ttyUSB5", {}},
      {"ftdi:FT2Q1:B", true, 2, "ttyUSB7", {}},
      {"COM4", true, 2, "ttyUSB3", {}},
      {"ftdi:FT2Q1:C", false, 0, "", {"ftdi:FT2Q1:C", "FT2Q1", "channels A and B"}},
      {"ftdi:FT4Q1:E", false, 0, "", {"ftdi:FT4Q1:E", "\"E\" is no channel", "A to D"}},
      {"ftdi:FT4Q1:AB", false, 0, "", {"\"AB\" is no channel"}},
      {"ftdi::A", false, 0, "", {"serial number"}},
      {"ftdi:FT4Q1:C", false, 0, "", {"channel C (ttyUSB4)", "in use", "4242 (minicom)"}},
      {"COM5", false, 0, "", {"COM5", "channel C (ttyUSB4)", "in use", "4242 (minicom)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtdiWanted wanted;
    std::string error;
    EXPECT_EQ(FtdiWantedOf(c.name, root.string(), wanted, error, proc.string()), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(wanted.channel, c.channel);
      EXPECT_EQ(wanted.tty, c.tty);
    }
    for (const std::string& part : c.errorNames)
      EXPECT_NE(error.find(part), std::string::npos) << error;
  }
  fs::current_path(before);
}

// The ports that exist, without opening any: entries of the working folder that lead to a
// device, the machine's ports sysfs shows with a UART (ttyS1 with type 0 is a guess of the
// kernel's, no port), entries that override a machine port, and USB ttys no COM name reaches.
TEST_F(FakeSysfs, ListPortsShowsWhatExists) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
  AddUsbDevice(usb + "1-2", "0403", "6001", "A50285BI", "FT232R USB UART");
  AddTty("ttyUSB0", usb + "1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  AddTty("ttyS0", "platform/serial8250/0", "serial8250");
  AddTty("ttyS1", "platform/serial8250/1", "serial8250");
  AddTty("ttyS6", "pci0000:00/0000:03:00.0", "serial");
  std::ofstream(root / "class" / "tty" / "ttyS0" / "type") << "4\n";
  std::ofstream(root / "class" / "tty" / "ttyS1" / "type") << "0\n";
  std::ofstream(root / "class" / "tty" / "ttyS6" / "type") << "4\n";
  fs::create_directories(root / "class" / "tty" / "tty1");  // a console: no device behind it

  const fs::path before = fs::current_path();
  const fs::path dir = root / "work";
  fs::create_directories(dir);
  fs::current_path(dir);
  fs::create_symlink("/dev/null", "COM12");           // a character device
  std::ofstream("COM7") << "a file, not a port\n";   // overrides ttyS6
  fs::create_symlink("/dev/null", "COM03");           // no port's name
  fs::create_symlink("/dev/null", "COM300");

  std::vector<std::string> seen;
  for (const PortListing& p : ListPorts(root.string())) {
    seen.push_back(std::to_string(p.number) + " " + p.name + " " + p.reaches + " " + p.adapter.tty +
                   " " + p.adapter.driver + " " + p.adapter.usbId);
  }
  fs::current_path(before);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "1 COM1 /dev/ttyS0 ttyS0 serial8250 ",
                      "12 COM12 /dev/null (link ./COM12) null  ",
                      "0 ttyUSB0 /dev/ttyUSB0 ttyUSB0 ftdi_sio 0403:6001",
                  }));
}

// Opening through the USB library: a serial number that no chip on this machine has is named
// in the refusal, and so is a COM name that is no FTDI chip, before any device is opened.
TEST(FtdiOpen, NamesTheDeviceItCannotFind) {
  for (const char* name : {"ftdi:QV-NO-SUCH-CHIP", "COM9", "bogus"}) {
    std::string error;
    EXPECT_EQ(OpenFtdiBus(name, error), nullptr);
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quobin::platform
