// quobin: the window. Its configuration is the settings file "Delmic.ini" alone. The two
// arguments it answers, --help and --version, are handled before the toolkit starts: they
// print their text and end without a display and without a window. Any other command line
// reaches the toolkit unchanged.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/start_folder.h"
#include "ui/tform1.h"

namespace {

const char* const kUsage =
    "usage: quobin [--help | --version]\n"
    "  Opens the window of " QUOBIN_PRODUCT_NAME
    ": it uploads Intel HEX programs into an ATtiny13\n"
    "  board through the modem lines of a serial port and runs a terminal on that port.\n"
    "  The window takes no other options. It keeps the port chosen in its \"COM\" menu in\n"
    "  the file Delmic.ini in the working directory and takes the bootloader image\n"
    "  Init.hex from there.\n"
    "  --help     print this text and exit\n"
    "  --version  print the program's name and version and exit\n";

bool IsOnlyArgument(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (IsOnlyArgument(argc, argv, "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (IsOnlyArgument(argc, argv, "--version")) {
    std::fputs("quobin (" QUOBIN_PRODUCT_NAME ") " QUOBIN_VERSION "\n", stdout);
    return 0;
  }
  quobin::EnterUserWorkingFolder();
  QApplication app(argc, argv);
  quobin::TForm1 form;
  form.show();
  return app.exec();
}
