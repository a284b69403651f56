// A window on the recording device: the virtual clock, a fresh recording board behind every
// port name (its `exists` decides which names open), a temporary working directory for
// "Delmic.ini", and the module-level state back at its start values (tests/support).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "serial/clock.h"
#include "serial/port.h"
#include "serial/recording_device.h"
#include "tests/support/window_state.h"
#include "ui/com_menu.h"
#include "ui/tform1.h"

// Failure messages show QStrings as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quobin::testing {

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path().toStdString());
    ResetWindowState();
    board = InstallRecordingBoard();
    // The COM menu lists what a sysfs tree of the test's own shows (none until a test makes
    // it), never the machine's ports.
    ComMenuSysfsRoot = DirPath() + "/sysfs";
  }

  void TearDown() override {
    form.reset();
    RestoreModuleState();
    ComMenuSysfsRoot = "/sys";
    std::filesystem::current_path(oldDir_);
  }

  // Creates the window (FormCreate runs in its constructor).
  TForm1& MakeForm() {
    form = std::make_unique<TForm1>();
    return *form;
  }

  // Writes the settings file byte for byte.
  void WriteSettings(const std::string& bytes) {
    std::ofstream(kSettingsPath, std::ios::binary) << bytes;
  }
  // The settings file's bytes; "<none>" when there is none.
  std::string ReadSettings() const {
    std::ifstream in(kSettingsPath, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string DirPath() const { return dir_.path().toStdString(); }

  static constexpr const char* kSettingsPath = "Delmic.ini";
  std::shared_ptr<RecordingBoard> board;
  std::unique_ptr<TForm1> form;

 private:
  QTemporaryDir dir_;
  std::filesystem::path oldDir_;
};

}  // namespace quobin::testing
