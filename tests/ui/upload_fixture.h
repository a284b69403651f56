// The window with the simulated board behind its port, for the upload panel's, the bootloader
// button's and the listing's tests: helpers and the fixture they share.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/ui/form_fixture.h"
#include "ui/german_texts.h"
#include "ui/hex_listing.h"
#include "ui/panel_ports.h"
#include "ui/panel_program.h"
#include "ui/panel_terminal.h"
#include "ui/panel_upload.h"

namespace quobin::testing {

inline std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

inline std::vector<std::uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The flash after a program of `bin` went in: its bytes, erased flash after them.
inline std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> FlashHolding(
    const std::vector<std::uint8_t>& bin) {
  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> flash;
  flash.fill(0xFF);
  std::copy(bin.begin(), bin.end(), flash.begin());
  return flash;
}

inline std::vector<std::string> MemoLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
    lines.push_back(b.text().toStdString());
  }
  return lines;
}

// Every text a line edit shows, in order.
struct TextLog {
  explicit TextLog(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged,
                     [this](const QString& t) { texts.push_back(t.toStdString()); });
  }
  std::vector<std::string> texts;
};

const std::vector<std::string> kStatusRun{" ", "  ........  ", "   ok"};

class UploadPanelTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    ResetFlashImage();
    ResetUploadState();
    sim = sim::InstallSimBoard();  // in place of the recording board
    sim->onEvent = [this](const sim::BoardEvent& e) {
      if (e.kind == sim::BoardEventKind::ChipErased) ++erases;
      if (e.kind == sim::BoardEventKind::PageWritten) ++pagesWritten;
      if (e.kind == sim::BoardEventKind::Violation) violations.push_back(e);
    };
    TForm1& f = MakeForm();
    f.show();
    f.TabControl1->setCurrentIndex(1);  // the "Upload" tab, as the user selects it
    panel = f.PanelUpload;
    // Something the chip held before: an upload must replace it, a refused one keep it.
    std::vector<std::uint8_t> old(sim::Attiny13Chip::kFlashBytes, 0x00);
    sim->SetFlash(old.data(), old.size());
  }

  void TearDown() override {
    for (const auto& v : violations) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
    delete watchdog;
    FormFixture::TearDown();
  }

  // Answers the next modal dialog when it shows: the file dialog with `path` (empty: Cancel),
  // a message box by noting its text and pressing its button.
  void AnswerDialogs(const std::string& path) {
    delete watchdog;
    watchdog = new QTimer;
    watchdog->setInterval(0);
    QObject::connect(watchdog, &QTimer::timeout, [this, path] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        ++fileDialogs;
        // The file name box ("fileNameEdit" is Qt's own name), typed into as a person does.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name || path.empty()) {
          if (!name) ADD_FAILURE() << "the file dialog has no file name box";
          dialog->reject();
          return;
        }
        dialogPreset = name->text().toStdString();
        name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->icon(), box->text().toStdString()});
        box->accept();
      }
    });
    watchdog->start();
  }

  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  std::shared_ptr<sim::Board> sim;
  UploadPanel* panel = nullptr;
  QTimer* watchdog = nullptr;
  std::vector<sim::BoardEvent> violations;  // what the chip objected to
  int erases = 0;
  int pagesWritten = 0;
  int fileDialogs = 0;
  std::string dialogPreset;
  struct Box {
    QMessageBox::Icon icon;
    std::string text;
  };
  std::vector<Box> boxes;
};

}  // namespace quobin::testing
