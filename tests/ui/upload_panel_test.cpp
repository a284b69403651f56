// The upload panel and the bootloader button through the window, offscreen, with the simulated
// board behind the port: hex files made by avr-gcc, the chip's flash compared with the image
// avr-objcopy made, the status texts and progress bars, the listing in Memo1.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

#include "tests/hardening/fault_devices.h"
#include "tests/support/slow_port.h"
#include "tests/ui/upload_fixture.h"
#include "ui/flash_run.h"
#include "ui/german_texts.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

TEST_F(UploadPanelTest, UploadListsAndWritesTheFileAndReloadAfterACancelRepeatsIt) {
  const std::string hex = Fixture("counter.hex");
  const auto bin = ReadBinary(Fixture("counter.bin"));
  ASSERT_FALSE(bin.empty());
  const int pages = static_cast<int>((bin.size() + 31) / 32);
  form->Timer1->start();
  {
    // Ticked without their handlers: a hand-set TXD would clock a stray bit into the chip.
    const QSignalBlocker dtr(form->PanelPorts->CheckBoxDTR), txd(form->PanelPorts->CheckBoxTXD);
    form->PanelPorts->CheckBoxDTR->setChecked(true);
    form->PanelPorts->CheckBoxTXD->setChecked(true);
  }
  panel->uploadStatus->setText("x");
  TextLog status(panel->uploadStatus);
  int peak = 0;
  QObject::connect(panel->ProgressBar2, &QProgressBar::valueChanged,
                   [&peak](int v) { peak = std::max(peak, v); });

  AnswerDialogs(hex);
  Click(panel->Upload);

  EXPECT_EQ(fileDialogs, 1);
  EXPECT_EQ(dialogPreset, "*.hex");
  EXPECT_EQ(CurrentHexFile, hex);
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(pagesWritten, pages);
  EXPECT_EQ(status.texts, kStatusRun);
  EXPECT_EQ(peak, pages);
  EXPECT_EQ(panel->ProgressBar2->maximum(), pages);
  EXPECT_EQ(panel->ProgressBar2->value(), 0);
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_FALSE(form->PanelPorts->CheckBoxDTR->isChecked());
  EXPECT_FALSE(form->PanelPorts->CheckBoxTXD->isChecked());
  EXPECT_TRUE(sim->Powered());
  EXPECT_FALSE(sim->Dtr());
  EXPECT_FALSE(sim->BreakOn());
  // The listing: an empty line, one line per record, the end record last.
  const auto listing = MemoLines(*panel->Memo1);
  ASSERT_GE(listing.size(), 3u);
  EXPECT_EQ(listing.front(), "");
  EXPECT_EQ(listing[1].substr(0, 6), "0000  ");
  EXPECT_EQ(listing.back(), "0000 ");

  // A cancelled second dialog loads and programs nothing; Reload then takes the first file.
  std::vector<std::uint8_t> other(sim::Attiny13Chip::kFlashBytes, 0x00);
  sim->SetFlash(other.data(), other.size());
  AnswerDialogs("");
  Click(panel->Upload);
  EXPECT_EQ(fileDialogs, 2);
  EXPECT_EQ(CurrentHexFile, hex);
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(panel->uploadStatus->text(), " ");
  EXPECT_EQ(MemoLines(*panel->Memo1), listing);

  panel->uploadStatus->setText("x");
  status.texts.clear();
  Click(panel->reloadButton);
  EXPECT_EQ(fileDialogs, 2);  // Reload asks nothing
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  EXPECT_EQ(erases, 2);
  EXPECT_EQ(status.texts, kStatusRun);
  EXPECT_EQ(MemoLines(*panel->Memo1), listing);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(UploadPanelTest, ReloadAtStartUpProgramsNothing) {
  const auto before = sim->Flash();
  const QString memo = panel->Memo1->toPlainText();
  Click(panel->reloadButton);
  EXPECT_EQ(sim->Flash(), before);
  EXPECT_EQ(erases, 0);
  EXPECT_EQ(panel->uploadStatus->text(), " ");
  EXPECT_EQ(panel->Memo1->toPlainText(), memo);
  EXPECT_EQ(panel->Memo1->document()->blockCount(), 148);  // the empty lines it starts with
}

// The file name box's completion list closes with the dialog, whether it was accepted or
// cancelled: left on screen it would take the next click.
TEST_F(UploadPanelTest, TheCompletionListClosesWithTheFileDialog) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    QWidget* popup = nullptr;
    QTimer typing;
    typing.setInterval(0);
    QObject::connect(&typing, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      typing.stop();
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_TRUE(name && name->completer());
      name->setText(QString::fromStdString(Fixture("blink.hex")));
      popup = name->completer()->popup();
      popup->show();  // as it shows while a person types the name
      if (accept) {
        static_cast<QDialog*>(dialog)->accept();
      } else {
        dialog->reject();
      }
    });
    typing.start();
    Click(panel->Upload);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
  }
}

// With no port open the upload ends "   Fehler" at once, and its cause is the port, named with
// what the COM item's tip says it reaches and the system's reason; the chip is not blamed.
TEST_F(UploadPanelTest, AnUploadWithNoPortOpenNamesThePortNotTheChip) {
  // A regular file COM3 is no port (the platform's resolution, which opens nothing for it);
  // COM5 has no entry, and its device, which is not opened here, "is not there".
  std::ofstream("COM3") << "not a port";
  SetDeviceResolver([](const std::string& name) -> std::unique_ptr<SerialDevice> {
    if (name == "COM3") return ResolvePlatformDevice(name);
    errno = ENOENT;
    return nullptr;
  });
  const struct {
    QAction* item;
    const char* cause;
  } cases[] = {
      {form->com3Item,
       "COM3 ist jetzt nicht da: kein Gerät (./COM3 ist weder Verknüpfung noch Socket). Sobald "
       "er da ist, öffnet ihn „COM3:“ im Menü „COM“."},
      {form->com5Item,
       "COM5 ist jetzt nicht da: /dev/ttyS4: Datei nicht gefunden. Sobald er da ist, öffnet ihn "
       "„COM5:“ im Menü „COM“."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    c.item->trigger();
    EXPECT_FALSE(c.item->isChecked());
    AnswerDialogs(Fixture("blink.hex"));
    Click(panel->Upload);
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    EXPECT_EQ(panel->uploadStatus->toolTip(), QString::fromUtf8(c.cause));
    EXPECT_EQ(erases, 0);
  }
}

// A board (or adapter) that is not there when the window opens its port, or that goes later:
// the next run chooses the port once more, as its COM item does (its tick, PortNumber). While it
// is still not there the cause says so at that moment, and how it comes back; once the board is
// there "Reload" lands without the COM menu.
TEST_F(UploadPanelTest, APortThatComesBackIsOpenedByTheNextRun) {
  bool present = false;
  std::shared_ptr<VanishPlan> plan;  // the last device's
  SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
    if (!present) {
      errno = ENOENT;
      return nullptr;
    }
    plan = std::make_shared<VanishPlan>();
    return std::make_unique<VanishingDevice>(std::make_unique<sim::SimBoard>(sim), plan);
  });
  const struct {
    const char* how;
    std::function<void()> lose;
  } cases[] = {
      // FormCreate's open: PortNumber keeps the settings file's 3.
      {"absent at start", [&] { EXPECT_EQ(form->OpenSelectedPort(), 0); }},
      // The COM item chosen while the board was away: PortNumber 0, no tick.
      {"absent when chosen", [&] { form->com3Item->trigger(); }},
      // Open, and then the board program ended.
      {"gone after the open",
       [&] {
         present = true;
         ASSERT_EQ(form->OpenSelectedPort(), 1);
         plan->callsBeforeVanishing = plan->calls;
         PortSetRts(1);
         ASSERT_EQ(PortVanished(), 1);
         present = false;
       }},
  };
  const auto bin = ReadBinary(Fixture("blink.bin"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    present = false;
    c.lose();
    std::vector<std::uint8_t> old(sim::Attiny13Chip::kFlashBytes, 0x00);
    sim->SetFlash(old.data(), old.size());
    AnswerDialogs(Fixture("blink.hex"));
    Click(panel->Upload);
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    // What COM3 reaches is the platform's: /dev/ttyS2 on Linux, the port itself on Windows.
    EXPECT_EQ(panel->uploadStatus->toolTip().toStdString(),
              "COM3 ist jetzt nicht da: " + ComTipText("COM3").toStdString() +
                  ": Datei nicht gefunden. Sobald er da ist, öffnet ihn „COM3:“ im Menü „COM“.");
    EXPECT_FALSE(form->com3Item->isChecked());
    EXPECT_EQ(erases, 0);

    present = true;  // the board program started after the window
    Click(panel->reloadButton);
    EXPECT_EQ(panel->uploadStatus->text(), "   ok");
    EXPECT_EQ(panel->uploadStatus->toolTip(), "");
    EXPECT_EQ(sim->Flash(), FlashHolding(bin));
    EXPECT_TRUE(form->com3Item->isChecked());
    EXPECT_EQ(PortNumber, 3);
    erases = 0;
  }
}

TEST_F(UploadPanelTest, NoChipAnsweringShowsFehlerAndKeepsTheFlash) {
  sim->supplyConnected = false;  // the board's supply lead is off
  const auto before = sim->Flash();
  AnswerDialogs(Fixture("blink.hex"));
  Click(panel->Upload);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_EQ(panel->ProgressBar2->value(), 0);
  EXPECT_EQ(sim->Flash(), before);
  EXPECT_EQ(erases, 0);
}

// The tooltip the person sees: Qt's label for it, when it shows.
QLabel* ShownTip() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible())
      return qobject_cast<QLabel*>(w);
  }
  return nullptr;
}

// A failed upload's cause is seen without hovering: beside the status field at once, which
// keeps its text; it is broken into lines within the screen, and hovering shows the same.
TEST_F(UploadPanelTest, AFailedUploadShowsItsCauseAtOnceWithinTheScreen) {
  sim->supplyConnected = false;
  AnswerDialogs(Fixture("blink.hex"));
  Click(panel->Upload);
  ASSERT_EQ(panel->uploadStatus->text(), "   Fehler");
  const QString cause = panel->uploadStatus->toolTip();
  ASSERT_FALSE(cause.isEmpty());
  QLabel* tip = ShownTip();
  ASSERT_NE(tip, nullptr) << "no tooltip shown after the failed run";
  EXPECT_EQ(tip->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), cause);
  const QRect screen = panel->uploadStatus->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(tip->geometry())) << tip->geometry().width();
  const QFontMetrics metrics(tip->font());
  for (const QString& line : tip->text().split(QLatin1Char('\n')))
    EXPECT_LE(metrics.horizontalAdvance(line), screen.width()) << line.toStdString();
  EXPECT_GT(tip->text().count(QLatin1Char('\n')), 0) << "a long cause on one line";
  // A good run after it shows nothing.
  QToolTip::hideText();
  sim->supplyConnected = true;
  Click(panel->reloadButton);
  ASSERT_EQ(panel->uploadStatus->text(), "   ok");
  EXPECT_EQ(ShownTip(), nullptr);

  // Hovering shows the cause, broken into lines as well.
  sim->supplyConnected = false;
  Click(panel->reloadButton);
  QToolTip::hideText();
  QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), panel->uploadStatus->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(panel->uploadStatus, &hover);
  tip = ShownTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_GT(tip->text().count(QLatin1Char('\n')), 0);
}

TEST(WrappedToWidth, BreaksAtSpacesWithinTheWidthAndKeepsItsLines) {
  const QFont font;
  const QFontMetrics metrics(font);
  const QString text =
      QStringLiteral("Adapter: eins zwei drei vier fünf sechs sieben acht\n\nneun");
  const int width = metrics.horizontalAdvance(QStringLiteral("Adapter: eins zwei"));
  const QString wrapped = WrappedToWidth(text, metrics, width);
  EXPECT_EQ(wrapped.split(QLatin1Char('\n')).size() > 4, true) << wrapped.toStdString();
  for (const QString& line : wrapped.split(QLatin1Char('\n')))
    EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
  EXPECT_TRUE(wrapped.endsWith(QStringLiteral("\n\nneun"))) << wrapped.toStdString();
  QString rejoined = wrapped;
  rejoined.replace(QStringLiteral("\n\n"), QStringLiteral("|"))
      .replace(QLatin1Char('\n'), QLatin1Char(' '));
  EXPECT_EQ(rejoined, QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("|")));
  // A word wider than the width stands alone.
  EXPECT_EQ(WrappedToWidth(QStringLiteral("a Donaudampfschifffahrt b"), metrics, 1),
            QStringLiteral("a\nDonaudampfschifffahrt\nb"));
}

// A port whose every line call is a full-speed USB request: the run stops before the erase and
// the status field's tooltip names the port, not the board.
TEST_F(UploadPanelTest, ATooSlowPortShowsFehlerWithThePortAsTheCause) {
  auto model = std::make_shared<SlowPortModel>();
  model->lineCallMs = model->ctsCallMs = 1.0;
  SetDeviceResolver([board = sim, model](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<SlowPort>(std::make_unique<sim::SimBoard>(board), model);
  });
  ASSERT_EQ(PortOpenDefault(PortNumber), 1);
  const auto before = sim->Flash();
  AnswerDialogs(Fixture("blink.hex"));
  Click(panel->Upload);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  // The entry was tried with the slow-port exchange (it erases nothing); its 1 bits let RES go.
  EXPECT_EQ(panel->uploadStatus->toolTip(),
            "Der Port ist zu langsam für die Platine: ein 1-Bit hielt DTR 3,5 ms lang aus (jeder "
            "Leitungsaufruf dauerte etwa 1,0 ms), die Platine lässt RES nach etwa 1 ms los. "
            "Abhilfe: RES mit einer Brücke auf GND legen, wie für den Bootloader („RES - GND“; "
            "das Programm startet, sobald sie entfernt ist), oder C1 vergrößern (mindestens "
            "1 µF statt 100 nF, das hält RES etwa 10 ms), oder eine eingebaute serielle "
            "Schnittstelle oder ein FTDI-Kabel mit „FTDI-Bitbang“ im Menü „Chip“ verwenden. "
            "Nichts wurde gelöscht. „Anschluss prüfen“ im Menü „Chip“ sagt, was dieser Port "
            "braucht.");
  EXPECT_EQ(sim->Flash(), before);
  EXPECT_EQ(erases, 0);
  // Trying the entry clocked bits into a chip whose RES let go: what the board saw then.
  for (const auto& v : violations)
    EXPECT_NE(v.text.find("RES released with"), std::string::npos) << v.text;
  violations.clear();
}

// The same port with RES at GND (the bootloader's wire): the run finds RES held, programs the
// chip with the slow-port profile, and the tooltip says when the program starts.
TEST_F(UploadPanelTest, WithResAtGroundASlowPortProgramsAndSaysWhenTheProgramStarts) {
  auto model = std::make_shared<SlowPortModel>();
  model->lineCallMs = model->ctsCallMs = 1.0;
  SetDeviceResolver([board = sim, model](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<SlowPort>(std::make_unique<sim::SimBoard>(board), model);
  });
  sim->SetResHeldToGround(true, ClockMs());
  ASSERT_EQ(PortOpenDefault(PortNumber), 1);
  AnswerDialogs(Fixture("blink.hex"));
  Click(panel->Upload);
  EXPECT_EQ(panel->uploadStatus->text(), "   ok");
  EXPECT_EQ(panel->uploadStatus->toolTip(),
            "Langsamer Port: ein Leitungsaufruf je Änderung, CTS nur für Antworten. RES liegt "
            "auf GND: das Programm startet, sobald RES freigegeben ist (Brücke RES - GND "
            "entfernen).");
  EXPECT_EQ(erases, 1);
}

// A click on any of the three programming buttons at the run's first message point, where the
// listing is complete and the memo repaints.
TEST_F(UploadPanelTest, ClicksDuringARunAreIgnored) {
  CurrentHexFile = Fixture("blink.hex");
  std::ofstream(kBootloaderFile) << ":0100000000FF\r\n:00000001FF\r\n";
  const auto bin = ReadBinary(Fixture("blink.bin"));
  TextLog status(panel->uploadStatus);
  TextLog bootStatus(form->PanelProgram->bootloaderStatus);
  std::vector<std::string> memoAtMessagePoint;
  std::string statusAtMessagePoint;
  QTimer::singleShot(0, [&] {
    memoAtMessagePoint = MemoLines(*panel->Memo1);
    statusAtMessagePoint = panel->uploadStatus->text().toStdString();
    AnswerDialogs(Fixture("counter.hex"));  // would be answered if a dialog opened
    Click(panel->Upload);
    Click(panel->reloadButton);
    form->PanelProgram->ProgramHex->click();
  });
  panel->uploadStatus->setText("x");
  status.texts.clear();

  Click(panel->reloadButton);

  EXPECT_EQ(fileDialogs, 0);
  EXPECT_EQ(status.texts, kStatusRun);
  EXPECT_TRUE(bootStatus.texts.empty());
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  EXPECT_EQ(statusAtMessagePoint, " ");
  EXPECT_EQ(memoAtMessagePoint, MemoLines(*panel->Memo1));
  ASSERT_FALSE(memoAtMessagePoint.empty());
  EXPECT_EQ(memoAtMessagePoint.back(), "0000 ");
}

TEST_F(UploadPanelTest, AReadErrorShowsTheErrorBoxAndProgramsNothing) {
  // Linux's /proc/self/mem is a regular file whose first read fails (address 0 is unmapped).
  const std::string path = "/proc/self/mem";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) GTEST_SKIP() << "no " << path << " here";
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));  // an image that must not go in
  form->Timer1->start();
  const auto before = sim->Flash();
  CurrentHexFile = path;

  AnswerDialogs("");
  Click(panel->reloadButton);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_NE(boxes[0].text.find(path), std::string::npos) << boxes[0].text;
  // The reason in German, as the rest of the window speaks.
  EXPECT_NE(boxes[0].text.find("Lesefehler in \"" + path + "\": Ein-/Ausgabefehler"),
            std::string::npos)
      << boxes[0].text;
  EXPECT_EQ(sim->Flash(), before);
  EXPECT_EQ(erases, 0);
  EXPECT_EQ(panel->uploadStatus->text(), " ");
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_FALSE(sim->Powered());
  EXPECT_FALSE(sim->Dtr());
  EXPECT_FALSE(sim->BreakOn());
  // The load had begun: the memo holds what was read before the error, here nothing.
  EXPECT_TRUE(panel->Memo1->document()->isEmpty());
}

// Data past the chip's 1024 bytes would wrap round onto the first pages, and a file that gives
// the flash no byte would only erase the chip: either is refused after the listing, with a
// box that says how far the file reaches or what it seems to be, and the chip keeps its
// program (the fixture's flash of 0x00).
TEST_F(UploadPanelTest, FilesThatAreNoProgramForTheChipAreRefusedAndEraseNothing) {
  std::ofstream("high.hex") << ":10FFF000000102030405060708090A0B0C0D0E0F08\r\n:00000001FF\r\n";
  std::ofstream("just_past.hex") << ":020000000C945E\r\n:0104000011EA\r\n:00000001FF\r\n";
  std::ofstream("upload.py") << "import sys\n\nprint(sys.argv[1])\n";
  std::ofstream("empty.hex") << "";
  std::ofstream("end_only.hex") << ":00000001FF\r\n";
  const std::string untouched = " Die Datei wird nicht programmiert, der Chip bleibt, wie er ist.";
  const struct {
    std::string file;
    std::string text;              // after the quoted file name
    const char* listed = nullptr;  // the listing's first record, as read before the refusal
  } cases[] = {
      {Fixture("attiny25_table.hex"),
       " enthält Daten bis zur Adresse 0x055F, jenseits der 1024 Bytes Flash des ATtiny13 "
       "(0x0000 bis 0x03FF)." +
           untouched},
      {"high.hex", " enthält Daten bis zur Adresse 0xFFFF, jenseits der 1024 Bytes Flash",
       "FFF0  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"just_past.hex", " enthält Daten bis zur Adresse 0x0400, jenseits der 1024 Bytes Flash"},
      {Fixture("blink.elf"),
       " enthält keine Daten für den Flash. Das ist eine ELF-Datei, keine Hex-Datei: bitte die "
       ".hex-Datei wählen, die der Build daneben erzeugt." +
           untouched},
      {"upload.py",
       " enthält keine Daten für den Flash. Das ist Text, aber kein Intel-HEX (keine Zeile "
       "beginnt mit \":\")." +
           untouched},
      {"empty.hex", " enthält keine Daten für den Flash. Die Datei ist leer."},
      {"end_only.hex",
       " enthält keine Daten für den Flash. Die Intel-HEX-Datei enthält keinen Datensatz mit "
       "Daten."},
  };
  const auto before = sim->Flash();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::filesystem::absolute(c.file).string();
    boxes.clear();
    AnswerDialogs(path);
    Click(panel->Upload);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // The box names the file as Qt writes paths, with forward slashes on Windows too.
    const std::string shown = QDir::fromNativeSeparators(QString::fromStdString(path)).toStdString();
    EXPECT_EQ(boxes[0].text.substr(0, shown.size() + 2 + c.text.size()),
              "\"" + shown + "\"" + c.text);
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(sim->Flash(), before);
    EXPECT_EQ(panel->uploadStatus->text(), " ");
    if (c.listed) {
      EXPECT_EQ(MemoLines(*panel->Memo1)[1], c.listed);
    }
    // "Reload" reads the file again and refuses it again.
    boxes.clear();
    Click(panel->reloadButton);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(erases, 0);
  }
}

// The toolkit's own dialogs speak German too: the file dialog's buttons and labels, a memo's
// context menu.
TEST_F(UploadPanelTest, TheToolkitsDialogsAndMenusAreGerman) {
  if (!HaveToolkitTranslations()) GTEST_SKIP() << "Qt's German catalog is not installed";
  QStringList shown;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Without the mnemonics' "&", which the platform theme may or may not add.
    for (auto* button : dialog->findChildren<QPushButton*>()) shown << button->text().remove('&');
    for (auto* label : dialog->findChildren<QLabel*>()) shown << label->text().remove('&');
    dialog->reject();
  });
  Click(panel->Upload);
  EXPECT_TRUE(shown.contains(QStringLiteral("Abbrechen"))) << shown.join('|').toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Öffnen"))) << shown.join('|').toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Dateiname:"))) << shown.join('|').toStdString();

  std::unique_ptr<QMenu> menu(form->PanelTerminal->MemoTextOut->createStandardContextMenu());
  QStringList items;
  for (QAction* action : menu->actions())
    items << action->text().section(QLatin1Char('\t'), 0, 0).remove('&');
  EXPECT_TRUE(items.contains(QStringLiteral("Einfügen"))) << items.join('|').toStdString();
}

// --- The bootloader button ------------------------------------------------------------------

struct BootCase {
  const char* name;
  bool initHex;    // "Init.hex" in the working directory (blink.hex copied there)
  bool chipThere;  // the board's supply reaches the chip
  std::vector<std::string> status;
  bool programmed;
};

void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

class BootloaderButtonTest : public UploadPanelTest,
                             public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootloaderButtonTest, ProgramsInitHexWhenItIsThere) {
  const BootCase c = GetParam();
  const auto bin = ReadBinary(Fixture("blink.bin"));
  if (c.initHex) std::filesystem::copy_file(Fixture("blink.hex"), kBootloaderFile);
  sim->supplyConnected = c.chipThere;
  sim->SetResHeldToGround(true, ClockMs());
  ProgramPanel* program = form->PanelProgram;
  program->bootloaderStatus->setText("x");
  TextLog status(program->bootloaderStatus);
  int peak = 0;
  QObject::connect(program->ProgressBar1, &QProgressBar::valueChanged,
                   [&peak](int v) { peak = std::max(peak, v); });
  const auto before = sim->Flash();

  program->ProgramHex->click();  // the panel is never shown by a tab

  EXPECT_EQ(status.texts, c.status);
  const int pages = static_cast<int>((bin.size() + 31) / 32);
  if (c.programmed) {
    EXPECT_EQ(sim->Flash(), FlashHolding(bin));
    EXPECT_EQ(pagesWritten, pages);
    EXPECT_EQ(peak, pages);
    EXPECT_EQ(program->ProgressBar1->maximum(), pages);
  } else {
    EXPECT_EQ(sim->Flash(), before);
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(peak, 0);
  }
  EXPECT_EQ(program->ProgressBar1->value(), 0);
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootloaderButtonTest,
    ::testing::Values(BootCase{"InitHex", true, true, kStatusRun, true},
                      BootCase{
                          "InitHexNoChip", true, false, {" ", "  ........  ", "   Fehler"}, false},
                      BootCase{"NoInitHex", false, true, {" "}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobin::testing
