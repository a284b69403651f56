#include "serial/ftdi_open_words.h"

namespace quobin {

namespace {

using Kind = FtdiOpenFailure::Kind;

constexpr const char* kWhatItNeeds =
    "bit-bang needs an FTDI chip (FT232R, FT232H, FT2232H, FT4232H)";
constexpr const char* kWhatItNeedsGerman =
    " „FTDI-Bitbang“ braucht ein Kabel mit FTDI-Chip (FT232R, FT232H); für diesen Adapter "
    "„FTDI-Bitbang“ im Menü „Chip“ abwählen.";
constexpr const char* kNotOpenedGerman = " ließ sich nicht öffnen";
constexpr const char* kHeldGerman = "; hält es ein anderes Programm?";

// The channels a chip has as the sysfs check names them: "channels A, B, C and D".
std::string ChannelsText(int channels) {
  if (channels <= 1) return "only channel A";
  std::string text = "channels A";
  for (int c = 2; c < channels; ++c) text += ", " + FtdiChannelLetter(c);
  return text + " and " + FtdiChannelLetter(channels);
}

// What a COM name's USB adapter is: "a FT232R USB UART (USB 0403:6001, driver ftdi_sio)".
std::string Described(const FtdiOpenFailure& f) {
  std::string text = f.product.empty() ? "a USB device" : "a " + f.product;
  text += " (USB " + f.usbId;
  if (!f.driver.empty()) text += ", driver " + f.driver;
  return text + ")";
}

// The tty of a COM name as the window names it: "ttyUSB0, „USB Serial“ (USB 1a86:7523, Treiber
// ch341-uart)".
std::string TtyGerman(const FtdiOpenFailure& f) {
  if (f.tty.empty()) return "keinem seriellen Gerät";
  if (!f.usbId.empty()) {
    return f.tty + ", " + (f.product.empty() ? "" : "„" + f.product + "“ ") + "(USB " + f.usbId +
           (f.driver.empty() ? "" : ", Treiber " + f.driver) + ")";
  }
  return f.driver.empty() ? f.tty : f.tty + " (Treiber " + f.driver + ")";
}

std::string LibraryGerman(const FtdiOpenFailure& f) {
  return f.library.empty() ? "" : " (libftdi: „" + f.library + "“)";
}

// Where a COM name leads, for a tty that is no FTDI chip or one without a USB address.
std::string LeadsToWords(const std::string& name, const FtdiOpenFailure& f, bool german) {
  const std::string tty = f.tty.empty() ? "no tty" : f.tty;
  switch (f.kind) {
    case Kind::kNotUsb:
      if (german)
        return name + " führt zu " + TtyGerman(f) + ", keinem USB-Adapter." + kWhatItNeedsGerman;
      return name + " leads to " + tty + (f.driver.empty() ? "" : " (" + f.driver + ")") +
             ", which is not a USB adapter: " + kWhatItNeeds;
    case Kind::kNotFtdi:
      if (german)
        return name + " führt zu " + TtyGerman(f) + ", keinem FTDI-Chip." + kWhatItNeedsGerman;
      return name + " leads to " + tty + ", " + Described(f) +
             ", which is not an FTDI chip: " + kWhatItNeeds;
    default:  // kNoUsbAddress
      if (german)
        return name + " führt zu " + TtyGerman(f) +
               ", aber das System nennt dafür keinen USB-Bus und keine Adresse.";
      return name + " leads to " + tty + ", " + Described(f) +
             ", but the system gives no USB bus and address for it";
  }
}

// A channel the name asks for that the chip lacks or another program holds.
std::string ChannelWords(const std::string& name, const FtdiOpenFailure& f, bool german) {
  const std::string port = name + ": ";
  switch (f.kind) {
    case Kind::kNoSuchChannel:
      if (german) return name + " benennt keinen Kanal, den das FTDI-Kabel hat.";
      if (f.channels == 0)
        return port + "\"" + f.asked + "\" is no channel: FTDI chips have channels A to D";
      return port + "the FTDI device with serial number " + f.serial + " has " +
             ChannelsText(f.channels);
    case Kind::kChannelInUse:
      if (german)
        return name + " führt zu " + f.tty + ", den ein anderes Programm offen hält (" + f.holder +
               "); dort zuerst schließen.";
      return port +
             (f.channel > 0 ? "channel " + FtdiChannelLetter(f.channel) + " (" + f.tty + ")"
                            : f.tty) +
             " is in use by another program, " + f.holder + "; close it there first";
    default:  // kChipLacksChannel
      if (german) return "Das FTDI-Kabel an " + name + kNotOpenedGerman + kHeldGerman;
      return port + "the chip has " +
             (f.channels == 1 ? std::string("only channel A")
                              : "channels A to " + FtdiChannelLetter(f.channels)) +
             ", no channel " + FtdiChannelLetter(f.channel);
  }
}

// No FTDI device on the bus (with the serial number asked for), and those there are.
std::string NotFoundWords(const std::string& name, const FtdiOpenFailure& f, bool german) {
  std::string there;
  for (const std::string& s : f.serials) there += (german && !there.empty() ? ", " : " ") + s;
  if (german) {
    std::string text = f.serial.empty()
                           ? "Kein FTDI-Gerät am USB-Bus"
                           : "Kein FTDI-Gerät mit der Seriennummer „" + f.serial + "“ am USB-Bus";
    if (!f.serials.empty()) text += " (vorhanden:" + there + ")";
    return text + ": ist das Kabel eingesteckt?";
  }
  std::string text = name + ": no FTDI device" +
                     (f.serial.empty() ? std::string() : " with serial number " + f.serial) +
                     " on the USB bus";
  if (!f.serials.empty()) text += " (there are:" + there + ")";
  return text;
}

// What the USB library said when it was asked to find, select, claim or open the device.
std::string LibraryWords(const std::string& name, const FtdiOpenFailure& f, bool german) {
  const std::string cable = "Das FTDI-Kabel an " + name;
  switch (f.kind) {
    case Kind::kNoLibrary:
      if (german) return "Die USB-Bibliothek ließ sich nicht starten.";
      return name + ": the USB library could not start";
    case Kind::kCannotList:
      if (german)
        return "Die USB-Bibliothek konnte nicht nach FTDI-Geräten suchen" + LibraryGerman(f) + ".";
      return name + ": cannot look for FTDI devices: " + f.library;
    case Kind::kNoInterface:
      if (german) return cable + kNotOpenedGerman + kHeldGerman;
      return name + ": " + f.library;
    case Kind::kClaimed:
      if (german) return cable + kNotOpenedGerman + kHeldGerman;
      return name + ": " + f.describes + " is in use by another program (" + f.library + ")";
    case Kind::kCannotOpen:
      if (german && f.noPermission)
        return cable + " darf dieser Benutzer nicht öffnen" + LibraryGerman(f) +
               ": die udev-Regel für FTDI-Kabel einrichten und das Kabel neu einstecken.";
      if (german) return cable + kNotOpenedGerman + LibraryGerman(f) + kHeldGerman;
      return name + ": cannot open " + f.describes + ": " + f.library +
             (f.noPermission
                  ? " (install the udev rule for FTDI cables and plug the cable in again)"
                  : "");
    default:  // kNoBitbang
      if (german)
        return cable + " ließ sich nicht in den Bitbang-Modus setzen" + LibraryGerman(f) + ".";
      return f.library;
  }
}

}  // namespace

std::string FtdiChannelLetter(int channel) {
  return std::string(1, static_cast<char>('A' + channel - 1));
}

std::string FtdiFailureWords(const std::string& name, const FtdiOpenFailure& f,
                             TextLanguage language) {
  const bool german = language == TextLanguage::German;
  switch (f.kind) {
    case Kind::kNone:
      return {};
    case Kind::kNoSupport:
      if (german)
        return "Dieses Programm wurde ohne FTDI-Bitbang gebaut (unter Linux braucht es libftdi1).";
      return name + ": this build has no FTDI bit-bang support (it needs libftdi1 on Linux)";
    case Kind::kNotAName:
      if (german) return name + " benennt kein FTDI-Kabel.";
      return name + ": not an FTDI device name (ftdi, ftdi:SERIAL or COM1 to COM256)";
    case Kind::kNoSerial:
      if (german) return name + " benennt kein FTDI-Kabel.";
      return name + ": give the FTDI device's serial number after \"ftdi:\"";
    case Kind::kNoSuchChannel:
    case Kind::kChannelInUse:
    case Kind::kChipLacksChannel:
      return ChannelWords(name, f, german);
    case Kind::kNotUsb:
    case Kind::kNotFtdi:
    case Kind::kNoUsbAddress:
      return LeadsToWords(name, f, german);
    case Kind::kNotFound:
      return NotFoundWords(name, f, german);
    case Kind::kNoLibrary:
    case Kind::kCannotList:
    case Kind::kNoInterface:
    case Kind::kClaimed:
    case Kind::kCannotOpen:
    case Kind::kNoBitbang:
      return LibraryWords(name, f, german);
  }
  return {};
}

}  // namespace quobin
