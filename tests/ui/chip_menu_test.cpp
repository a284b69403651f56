// The "Chip" menu through the window, offscreen, with the simulated board behind the port: its
// items in their place, each run's status texts, progress and outcome, the file it writes, its
// refusal while another run holds the lines, a board that goes away in the middle, and the two
// choices for the Upload button with their own settings file.
#include "ui/chip_menu.h"

#include <QAction>
#include <QDialog>
#include <QMenuBar>

#include "hex/hex_records.h"
#include "link/adapter_device.h"
#include "link/adapter_model.h"
#include "tests/hardening/fault_devices.h"
#include "tests/isp/ftdi_run_fixture.h"
#include "tests/support/slow_port.h"
#include "tests/ui/upload_fixture.h"
#include "ui/chip_settings.h"
#include "ui/chip_texts.h"
#include "ui/flash_run.h"
#include "ui/ftdi_run.h"
#include "ui/german_texts.h"

namespace quobin::testing {
namespace {

// RES held at GND: longer than any run keeps DTR off outside its restart.
constexpr double kResHeldMs = 100;

class ChipMenuTest : public UploadPanelTest {
 protected:
  void SetUp() override {
    UploadPanelTest::SetUp();
    menu = form->Chip1;
  }

  // Answers every modal dialog as it shows: file dialogs with the next of `paths` typed into
  // the name box, message boxes and the info dialog by noting their text and closing them.
  void AnswerAll(std::vector<std::string> paths) {
    delete watchdog;
    watchdog = new QTimer;
    watchdog->setInterval(0);
    QObject::connect(watchdog, &QTimer::timeout, [this, paths]() mutable {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (dialog == answering) return;  // its answer is on the way
        ++fileDialogs;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name || paths.empty()) {
          dialog->reject();
          return;
        }
        dialogPreset = name->text().toStdString();
        name->setText(QString::fromStdString(paths.front()));
        paths.erase(paths.begin());
        // From a timer of its own: a question the dialog asks (replace the file?) is then
        // answered by this one.
        answering = dialog;
        QObject::connect(dialog, &QDialog::finished, [this] { answering = nullptr; });
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->icon(), box->text().toStdString()});
        // The file dialog's question whether to replace a file is answered yes.
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
          yes->click();
        } else {
          box->accept();
        }
      } else if (modal && modal->objectName() == QStringLiteral("ChipInfoDialog")) {
        auto* text = modal->findChild<QPlainTextEdit*>(QStringLiteral("ChipInfoText"));
        infoTexts.push_back(text ? text->toPlainText().toStdString() : "<no text>");
        static_cast<QDialog*>(modal)->accept();
      }
    });
    watchdog->start();
  }

  void Upload(const std::string& hex) {
    AnswerAll({hex});
    Click(panel->Upload);
    ASSERT_EQ(panel->uploadStatus->text(), "   ok");
  }

  std::string LastBox() const { return boxes.empty() ? "<none>" : boxes.back().text; }
  std::string Tip() const { return panel->uploadStatus->toolTip().toStdString(); }

  ChipMenu* menu = nullptr;
  std::vector<std::string> infoTexts;
  QFileDialog* answering = nullptr;  // the file dialog whose answer is given
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The bytes of an Intel HEX file, read by the hex records reader, from address 0.
std::vector<std::uint8_t> HexFileBytes(const std::string& path) {
  HexData data;
  std::string error;
  EXPECT_TRUE(ReadHexData(path, data, error)) << error;
  std::vector<std::uint8_t> bytes;
  for (const auto& [address, value] : data.bytes) {
    EXPECT_EQ(address, bytes.size()) << "a gap in " << path;
    bytes.push_back(value);
  }
  return bytes;
}

TEST_F(ChipMenuTest, TheItemsStandInTheirOrderWithTheChoicesOff) {
  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Prüfen", "Auslesen …", "Informationen",
                                             "EEPROM schreiben …", "EEPROM auslesen …",
                                             "Anschluss prüfen", "-", "Nach dem Hochladen prüfen",
                                             "Schnell hochladen", "FTDI-Bitbang"}));
  EXPECT_TRUE(menu->verifyAfterUploadItem->isCheckable());
  EXPECT_FALSE(menu->verifyAfterUploadItem->isChecked());
  EXPECT_FALSE(menu->fastUploadItem->isChecked());
  EXPECT_FALSE(menu->ftdiBitbangItem->isChecked());
}

// The place a further action on the chip takes: after the others, before the two choices; it
// runs under the guard, with the upload panel shown and the lines quieted first.
TEST_F(ChipMenuTest, AFurtherActionStandsBeforeTheChoicesAndRunsUnderTheGuard) {
  bool guarded = false;
  int tabDuringRun = -1;
  QAction* added =
      menu->AddChipAction(QStringLiteral("Weiteres"), QStringLiteral("Weiteres1"), [&] {
        guarded = ProgrammingHandlerActive();
        tabDuringRun = form->TabControl1->currentIndex();
      });
  const auto actions = menu->actions();
  const auto at = actions.indexOf(added);
  ASSERT_EQ(at, 6);
  EXPECT_TRUE(actions[at + 1]->isSeparator());
  form->TabControl1->setCurrentIndex(2);
  panel->uploadStatus->setText("x");
  added->trigger();
  EXPECT_TRUE(guarded);
  EXPECT_EQ(tabDuringRun, 1);
  EXPECT_EQ(panel->uploadStatus->text(), " ");
  EXPECT_FALSE(ProgrammingHandlerActive());
}

// "Anschluss prüfen": the port's verdict in words a person can act on, the status field "   ok"
// where an upload can program the board and "   Fehler" where it cannot, nothing sent to the
// chip. A port whose calls take 0.8 ms programs the board only with RES held (at GND, or by a
// larger C1, whose value it names, with a decimal comma where it has one); one that refuses the
// break (the cdc-acm model) cannot clock the chip at any speed.
TEST_F(ChipMenuTest, ThePortCheckSaysWhetherAndHowTheBoardCanBeProgrammed) {
  auto slow = std::make_shared<testing::SlowPortModel>();
  slow->lineCallMs = slow->ctsCallMs = 0.8;
  const struct {
    std::function<std::unique_ptr<SerialDevice>()> port;
    const char* status;
    const char* says;
  } cases[] = {
      {[this] { return std::make_unique<sim::SimBoard>(sim); }, "   ok",
       "Über diesen Port lässt sich die Platine programmieren."},
      {[this, slow] {
         return std::make_unique<testing::SlowPort>(std::make_unique<sim::SimBoard>(sim), slow);
       },
       "   Fehler",
       "Über diesen Port lässt sich die Platine nur mit RES auf GND (Brücke wie für den "
       "Bootloader) oder einem C1 von mindestens 1 µF programmieren, 1 KB in etwa "},
      {[this] {
         return BehindAdapter(*adapter::FindModel("cdc-acm"), 1,
                              std::make_unique<sim::SimBoard>(sim));
       },
       "   Fehler", "das Gerät verweigert eine Steuerleitung (Vorgang nicht unterstützt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    SetDeviceResolver([&c](const std::string&) { return c.port(); });
    form->com3Item->trigger();
    boxes.clear();
    AnswerAll({});
    menu->portCheckItem->trigger();
    EXPECT_EQ(panel->uploadStatus->text().toStdString(), c.status);
    EXPECT_TRUE(Has(LastBox(), c.says)) << LastBox();
    EXPECT_TRUE(Has(Tip(), c.says)) << Tip();
    EXPECT_EQ(erases, 0);
  }
}

// "Prüfen" after an upload: a chip that holds the file agrees; one with a worn cell, which the
// Upload button alone does not read back, is named at the first byte that differs.
TEST_F(ChipMenuTest, VerifyAgreesOrNamesTheFirstDifference) {
  struct Case {
    bool stuck;
    std::string status, box, tip;
  };
  const Case cases[] = {
      {false, "   ok", "Chip und Datei stimmen überein (5 Seiten geprüft).", ""},
      // counter.bin holds 0xF9 at 0x0040; its bit 2 stuck at 1 reads 0xFD.
      {true, "   Fehler", "Erster Unterschied bei 0x0040: Chip 0xFD, Datei 0xF9.",
       "Erster Unterschied bei 0x0040: Chip 0xFD, Datei 0xF9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck);
    if (c.stuck) sim->SetStuckBit(0x40, 2, true);
    Upload(Fixture("counter.hex"));
    // Connections made for this case only: they end with `scope`.
    QObject scope;
    std::vector<std::string> texts;
    QObject::connect(panel->uploadStatus, &QLineEdit::textChanged, &scope,
                     [&](const QString& t) { texts.push_back(t.toStdString()); });
    int peak = 0;
    std::vector<bool> dtrAtProgress;
    QObject::connect(panel->ProgressBar2, &QProgressBar::valueChanged, &scope, [&](int v) {
      peak = std::max(peak, v);
      if (v > 0) dtrAtProgress.push_back(sim->Dtr());
    });
    const int writes = pagesWritten;
    form->TabControl1->setCurrentIndex(0);  // the run shows the upload panel again
    menu->verifyItem->trigger();
    EXPECT_EQ(texts, (std::vector<std::string>{" ", "  ........  ", c.status}));
    EXPECT_EQ(LastBox(), c.box);
    EXPECT_EQ(Tip(), c.tip);
    EXPECT_EQ(pagesWritten, writes);  // nothing erased or written
    EXPECT_EQ(form->TabControl1->currentIndex(), 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(peak, c.stuck ? 2 : 5);  // the page of 0x0040 is the third
    EXPECT_EQ(std::count(dtrAtProgress.begin(), dtrAtProgress.end(), false), 0);
  }
}

TEST_F(ChipMenuTest, VerifyWithNoFileLoadedSaysSoAndRunsNothing) {
  panel->uploadStatus->setText("x");
  TextLog status(panel->uploadStatus);
  AnswerAll({});
  menu->verifyItem->trigger();
  EXPECT_TRUE(Has(LastBox(), "keine Hex-Datei geladen")) << LastBox();
  EXPECT_EQ(status.texts, (std::vector<std::string>{" "}));
}

// "Auslesen …": the file holds the chip's whole flash; when the run fails, a file that was
// there stays as it was and no partial file is left beside it.
TEST_F(ChipMenuTest, ReadFlashSavesTheWholeFlashOrLeavesTheFileAlone) {
  Upload(Fixture("counter.hex"));
  const std::string path = DirPath() + "/read.hex";
  AnswerAll({path});
  menu->readFlashItem->trigger();
  EXPECT_EQ(dialogPreset, "flash.hex");
  EXPECT_EQ(panel->uploadStatus->text(), "   ok");
  const auto bytes = HexFileBytes(path);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(sim->Flash().begin(), sim->Flash().end()));
  EXPECT_TRUE(Has(LastBox(), "1024 Bytes")) << LastBox();

  std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
  sim->supplyConnected = false;
  AnswerAll({path});
  menu->readFlashItem->trigger();
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_TRUE(Has(Tip(), "Keine Antwort vom Chip")) << Tip();
  EXPECT_TRUE(Has(LastBox(), "die Datei bleibt, wie sie war")) << LastBox();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

TEST_F(ChipMenuTest, InformationNamesThePartFusesAndCalibrationOrAnotherPart) {
  AnswerAll({});
  menu->infoItem->trigger();
  ASSERT_EQ(infoTexts.size(), 1u);
  const std::string& info = infoTexts[0];
  for (const char* part : {"Signatur 1E 90 07: Atmel, 1 KB Flash, ATtiny13",
                           "Low-Fuse 0x6A: interner RC-Oszillator "
                           "9,6 MHz, durch 8 geteilt (1,2 MHz)",
                           "High-Fuse 0xFF: keine Brown-out-Erkennung",
                           "Lock-Bits 0xFF: LB2..1 = 11, keine Sperre", "Kalibrierung 0x"})
    EXPECT_TRUE(Has(info, part)) << part << "\n" << info;
  EXPECT_EQ(panel->uploadStatus->text(), "   ok");

  sim->SetSignature({0x1E, 0x91, 0x0A});
  menu->infoItem->trigger();
  ASSERT_EQ(infoTexts.size(), 2u);
  EXPECT_TRUE(Has(infoTexts[1], "Signatur 1E 91 0A: Atmel, 2 KB Flash, ATtiny2313"))
      << infoTexts[1];
  EXPECT_TRUE(Has(infoTexts[1], "kein ATtiny13")) << infoTexts[1];
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_TRUE(Has(Tip(), "Signatur 1E 91 0A statt 1E 90 07")) << Tip();
}

// "EEPROM schreiben …" takes the EEPROM bytes of a hex file (here avr-objcopy's .eep), and
// "EEPROM auslesen …" saves all 64; a file with no EEPROM bytes is refused before any run.
TEST_F(ChipMenuTest, EepromWrittenFromAFileAndReadIntoAnother) {
  const std::string eep = Fixture("eeprom_table.eep");
  const auto wanted = HexFileBytes(eep);
  ASSERT_FALSE(wanted.empty());
  AnswerAll({eep});
  menu->writeEepromItem->trigger();
  EXPECT_EQ(panel->uploadStatus->text(), "   ok");
  EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), sim->Eeprom().begin()));
  EXPECT_TRUE(Has(LastBox(), "geschrieben und zurückgelesen")) << LastBox();

  const std::string saved = DirPath() + "/eeprom-read.hex";
  AnswerAll({saved});
  menu->readEepromItem->trigger();
  EXPECT_EQ(dialogPreset, "eeprom.hex");
  EXPECT_EQ(panel->uploadStatus->text(), "   ok");
  EXPECT_EQ(HexFileBytes(saved),
            std::vector<std::uint8_t>(sim->Eeprom().begin(), sim->Eeprom().end()));

  const std::string empty = DirPath() + "/empty.hex";
  std::ofstream(empty) << ":00000001FF\r\n";
  panel->uploadStatus->setText("x");
  TextLog status(panel->uploadStatus);
  AnswerAll({empty});
  menu->writeEepromItem->trigger();
  EXPECT_TRUE(Has(LastBox(), "keine Daten für das EEPROM")) << LastBox();
  EXPECT_EQ(status.texts, (std::vector<std::string>{" "}));

  // Bytes at 0x3F to 0x41: refused before any run, naming the highest address and the size.
  const std::string past = DirPath() + "/past.hex";
  std::ofstream(past) << ":03003F00AABBCC8D\r\n:00000001FF\r\n";
  const auto before = sim->Eeprom();
  panel->uploadStatus->setText("x");
  status.texts.clear();
  AnswerAll({past});
  menu->writeEepromItem->trigger();
  EXPECT_TRUE(Has(LastBox(), "0x0041") && Has(LastBox(), "64 Bytes")) << LastBox();
  EXPECT_EQ(sim->Eeprom(), before);
  EXPECT_EQ(status.texts, (std::vector<std::string>{" "}));
}

// The board gone in the middle of each run: "   Fehler" and a cause on the tooltip, the lines
// left as after any run, and the window free for the next click.
TEST_F(ChipMenuTest, ABoardGoneMidRunEndsEachActionInFehlerWithACause) {
  Upload(Fixture("counter.hex"));
  const std::string eep = Fixture("eeprom_table.eep");
  struct Case {
    const char* name;
    QAction* item;
    std::vector<std::string> paths;
    const char* cause;
  };
  const Case cases[] = {
      {"verify", menu->verifyItem, {}, "Der Port ist weg, beim Prüfen von Seite"},
      {"read",
       menu->readFlashItem,
       {DirPath() + "/gone.hex"},
       "Der Port ist weg, beim Lesen von Seite"},
      {"info", menu->infoItem, {}, "Der Port ist weg"},
      {"eeprom write", menu->writeEepromItem, {eep}, "mitten in der EEPROM-Sitzung"},
      {"eeprom read",
       menu->readEepromItem,
       {DirPath() + "/gone.eep.hex"},
       "mitten in der EEPROM-Sitzung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The action once as it goes, counting its line calls; then again with the adapter pulled
    // after three quarters of them, when the chip has long been in programming mode.
    auto plan = std::make_shared<VanishPlan>();
    SetDeviceResolver([this, plan](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<VanishingDevice>(std::make_unique<sim::SimBoard>(sim), plan);
    });
    ASSERT_EQ(form->OpenSelectedPort(), 1);
    AnswerAll(c.paths);
    c.item->trigger();
    ASSERT_EQ(panel->uploadStatus->text(), "   ok");
    plan->callsBeforeVanishing = plan->calls * 3 / 4;
    plan->calls = 0;
    ASSERT_EQ(form->OpenSelectedPort(), 1);
    AnswerAll(c.paths);
    c.item->trigger();
    EXPECT_TRUE(plan->vanished);
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    EXPECT_TRUE(Has(Tip(), c.cause)) << Tip();
    EXPECT_FALSE(ProgrammingHandlerActive());
    // The chip saw its supply go with a frame half shifted in: that is the pull, not the tool.
    violations.clear();
  }
}

// A port whose board went after the window opened it, for each action of the menu: the action
// chooses the port once more, as its COM item does. While the board is still away the cause
// says so at that moment in words that fit the action (a reading writes no page); once the
// board is back the action runs without the COM menu.
TEST_F(ChipMenuTest, EachActionOpensAPortThatCameBack) {
  Upload(Fixture("counter.hex"));
  const std::string eep = Fixture("eeprom_table.eep");
  bool present = true;
  std::shared_ptr<VanishPlan> plan;
  SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
    if (!present) {
      errno = ECONNREFUSED;
      return nullptr;
    }
    plan = std::make_shared<VanishPlan>();
    return std::make_unique<VanishingDevice>(std::make_unique<sim::SimBoard>(sim), plan);
  });
  struct Case {
    const char* name;
    QAction* item;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"verify", menu->verifyItem, {}},
      {"read", menu->readFlashItem, {DirPath() + "/back.hex"}},
      {"info", menu->infoItem, {}},
      {"eeprom write", menu->writeEepromItem, {eep}},
      {"eeprom read", menu->readEepromItem, {DirPath() + "/back.eep.hex"}},
      {"port check", menu->portCheckItem, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    present = true;
    ASSERT_EQ(form->OpenSelectedPort(), 1);
    plan->callsBeforeVanishing = plan->calls;
    PortSetRts(1);
    ASSERT_EQ(PortVanished(), 1);
    present = false;
    AnswerAll(c.paths);
    c.item->trigger();
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    EXPECT_EQ(Tip(),
              "COM3 ist jetzt nicht da: " + ComTipText("COM3").toStdString() +
                  ": Verbindung abgelehnt. Sobald er da ist, öffnet ihn „COM3:“ im Menü „COM“.");
    EXPECT_FALSE(form->com3Item->isChecked());

    present = true;
    AnswerAll(c.paths);
    c.item->trigger();
    EXPECT_EQ(panel->uploadStatus->text(), "   ok") << Tip();
    EXPECT_TRUE(form->com3Item->isChecked());
  }
}

// A reading whose port went before it read anything says what it did not do; only the upload
// counts pages written.
TEST(ChipRunFailureText, APortGoneBeforeTheReadingNamesWhatWasNotRead) {
  FlashResult gone;
  gone.failure = FlashFailure::PortVanished;
  gone.pages = 16;
  const ReadReport notBegun;
  for (ChipRun run : {ChipRun::Verify, ChipRun::ReadFlash, ChipRun::Info}) {
    const std::string text = ChipRunFailureText(gone, run, &notBegun).toStdString();
    EXPECT_TRUE(Has(text, "Der Port ist weg, bevor")) << text;
    EXPECT_FALSE(Has(text, "geschrieben")) << text;
  }
  EXPECT_TRUE(
      Has(ChipRunFailureText(gone, ChipRun::Upload).toStdString(), "0 von 16 Seiten geschrieben"));
}

// With "FTDI-Bitbang" the cable is found by the port chosen last, also when its tty did not
// open at the choice: the cable's own failure is the cause, or the run goes through it.
TEST_F(ChipMenuTest, TheCableOfAPortWhoseTtyDidNotOpenGivesItsOwnCause) {
  Upload(Fixture("counter.hex"));
  menu->ftdiBitbangItem->trigger();
  SetDeviceResolver([](const std::string&) -> std::unique_ptr<SerialDevice> {
    errno = ENOENT;
    return nullptr;
  });
  form->com3Item->trigger();
  ASSERT_EQ(PortNumber, 0);
  std::string openedName;
  SetFtdiBusOpener(
      [&](const std::string& name, FtdiOpenFailure& failure) -> std::unique_ptr<FtdiBus> {
        openedName = name;
        failure.kind = FtdiOpenFailure::Kind::kNotFound;
        return nullptr;
      });
  AnswerAll({});
  menu->infoItem->trigger();
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_EQ(openedName, "COM3");
  EXPECT_TRUE(Has(Tip(), "FTDI-Bitbang")) << Tip();
  EXPECT_FALSE(Has(Tip(), "nicht da")) << Tip();

  // RES held at GND, as an FT232R's erratum needs (its refusal has tests in isp/).
  sim->SetResetHoldMs(kResHeldMs);
  auto model = std::make_shared<sim::Ft232rModel>(sim);
  SetFtdiBusOpener([&](const std::string&, FtdiOpenFailure&) -> std::unique_ptr<FtdiBus> {
    return std::make_unique<SharedFtdiBus>(model);
  });
  AnswerAll({});
  menu->verifyItem->trigger();
  EXPECT_EQ(panel->uploadStatus->text(), "   ok") << Tip();
  EXPECT_GT(model->Played().samples, 0);
  SetFtdiBusOpener({});
}

// A chip whose lock bits rule the action out: "   Fehler" with the lock bits named in the box
// and on the tooltip, and no file saved. Mode 3 gives no reading of flash or EEPROM, mode 2
// takes no EEPROM write.
TEST_F(ChipMenuTest, ALockedChipRefusesTheActionNamingItsLockBits) {
  Upload(Fixture("counter.hex"));
  const char* const noReading =
      "Die Lock-Bits 0x00 stehen in Modus 3 (LB1 und LB2 programmiert), der Lesen und Prüfen "
      "sperrt: Das Datenblatt nennt keinen Wert für ein solches Lesen, also wurde nichts ";
  struct Case {
    const char* name;
    std::uint8_t lockBits;
    QAction* item;
    std::string path;  // the file asked for ("": none)
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {"verify", 0xFC, menu->verifyItem, "", {noReading, "verglichen oder gespeichert."}},
      {"read",
       0xFC,
       menu->readFlashItem,
       DirPath() + "/locked.hex",
       {noReading, "verglichen oder gespeichert."}},
      {"eeprom write",
       0xFE,
       menu->writeEepromItem,
       Fixture("eeprom_table.eep"),
       {"Die Lock-Bits 0x02 stehen in Modus 2 (LB1 programmiert), der das Programmieren des "
        "EEPROM sperrt: Nichts wurde geschrieben. Nur ein Chip Erase löscht sie"}},
      {"eeprom read",
       0xFC,
       menu->readEepromItem,
       DirPath() + "/locked.eep.hex",
       {noReading, "gelesen oder gespeichert. Nur ein Chip Erase löscht sie"}},
  };
  const auto eeprom = sim->Eeprom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->SetLockBits(c.lockBits);
    boxes.clear();
    AnswerAll(c.path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.path});
    c.item->trigger();
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    for (const std::string& cause : c.causes) {
      EXPECT_TRUE(Has(Tip(), cause)) << Tip();
      EXPECT_TRUE(Has(LastBox(), cause)) << LastBox();
    }
    if (c.item != menu->writeEepromItem && !c.path.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
    EXPECT_EQ(sim->Eeprom(), eeprom);
  }
}

// A click on a chip action or a choice at the upload's message point does nothing: no dialog,
// no second run, the choice's tick as it was.
TEST_F(ChipMenuTest, ChipActionsAndChoicesAreRefusedDuringARun) {
  CurrentHexFile = Fixture("blink.hex");
  TextLog status(panel->uploadStatus);
  bool fastTickedAtMessagePoint = true;
  QTimer::singleShot(0, [&] {
    AnswerAll({DirPath() + "/never.hex"});
    for (QAction* item : {menu->verifyItem, menu->readFlashItem, menu->infoItem,
                          menu->writeEepromItem, menu->readEepromItem})
      item->trigger();
    menu->fastUploadItem->trigger();
    fastTickedAtMessagePoint = menu->fastUploadItem->isChecked();
  });
  panel->uploadStatus->setText("x");
  status.texts.clear();
  Click(panel->reloadButton);
  EXPECT_EQ(status.texts, kStatusRun);
  EXPECT_EQ(fileDialogs, 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(infoTexts.empty());
  EXPECT_FALSE(fastTickedAtMessagePoint);
  EXPECT_FALSE(CurrentChipSettings.fastUpload);
  EXPECT_FALSE(std::filesystem::exists(kChipSettingsFileName));
}

// With "Nach dem Hochladen prüfen" the upload reads every page back before "   ok", and a
// byte the chip did not take ends it in "   Fehler" with that byte on the tooltip.
TEST_F(ChipMenuTest, UploadWithReadBackCatchesAWornCell) {
  menu->verifyAfterUploadItem->trigger();
  ASSERT_TRUE(CurrentChipSettings.verifyAfterUpload);
  Upload(Fixture("counter.hex"));
  EXPECT_EQ(Tip(), "");

  sim->SetStuckBit(0x40, 2, true);
  AnswerAll({});
  Click(panel->reloadButton);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_EQ(Tip(), "Erster Unterschied bei 0x0040: Chip 0xFD, Datei 0xF9.");
}

TEST_F(ChipMenuTest, FastUploadLandsTheFile) {
  menu->fastUploadItem->trigger();
  ASSERT_TRUE(CurrentChipSettings.fastUpload);
  const auto bin = ReadBinary(Fixture("counter.bin"));
  Upload(Fixture("counter.hex"));
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
}

// The choices are kept in "Chip.ini", written when they change and read at start-up;
// "Delmic.ini" keeps its one line.
TEST_F(ChipMenuTest, ChoicesAreKeptInTheirOwnFileBesideDelmicIni) {
  menu->fastUploadItem->trigger();
  std::ifstream in(kChipSettingsFileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "NachDemHochladenPruefen=0\r\nSchnellHochladen=1\r\nFtdiBitbang=0\r\n");
  form->close();
  EXPECT_EQ(ReadSettings(), "COM3\r\n");

  ResetChipSettings();
  MakeForm();
  EXPECT_TRUE(form->Chip1->fastUploadItem->isChecked());
  EXPECT_FALSE(form->Chip1->verifyAfterUploadItem->isChecked());
  EXPECT_TRUE(CurrentChipSettings.fastUpload);
}

// With "FTDI-Bitbang" the run goes through the FTDI chip the selected COM name leads to (here
// the FT232R's model on the simulated board), which is given back afterwards; the port is then
// open again as it was. A chip that cannot be opened ends the run in "   Fehler" with the
// reason on the tooltip.
TEST_F(ChipMenuTest, FtdiBitbangRunsGoThroughTheCableAndGiveItBack) {
  menu->ftdiBitbangItem->trigger();
  ASSERT_TRUE(CurrentChipSettings.ftdiBitbang);
  // RES held at GND, as an FT232R's erratum needs (its refusal has tests in isp/).
  sim->SetResetHoldMs(kResHeldMs);
  auto model = std::make_shared<sim::Ft232rModel>(sim);
  std::string openedName;
  SetFtdiBusOpener([&](const std::string& name, FtdiOpenFailure&) -> std::unique_ptr<FtdiBus> {
    openedName = name;
    return std::make_unique<SharedFtdiBus>(model);
  });
  const auto bin = ReadBinary(Fixture("counter.bin"));
  Upload(Fixture("counter.hex"));
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  EXPECT_EQ(openedName, "COM3");
  EXPECT_GT(model->Played().samples, 0);
  EXPECT_TRUE(model->DriverGivenBack());
  EXPECT_NE(dynamic_cast<sim::SimBoard*>(PortDevice()), nullptr) << "the port open again";

  // The board as it comes (RES lets go after 1 ms): the FT232R's erratum is named, with the
  // remedies, and nothing was erased.
  sim->SetResetHoldMs(1.0);
  model = std::make_shared<sim::Ft232rModel>(sim);
  AnswerAll({});
  Click(panel->reloadButton);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  for (const char* part : {"Bitbang-Fehler des FT232R", "RES an GND", "größeren C1", "H-Serie"})
    EXPECT_NE(Tip().find(part), std::string::npos) << Tip();
  EXPECT_EQ(sim->Flash(), FlashHolding(bin)) << "nothing erased";
  // The one frame the board objected to: the probe's read of a chip that had left programming
  // mode (a real chip ignores it).
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations.front().text.find("out of step"), std::string::npos);
  violations.clear();

  SetFtdiBusOpener([](const std::string&, FtdiOpenFailure& failure) -> std::unique_ptr<FtdiBus> {
    failure.kind = FtdiOpenFailure::Kind::kNotFound;
    return nullptr;
  });
  AnswerAll({});
  Click(panel->reloadButton);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_EQ(Tip(), "FTDI-Bitbang: Kein FTDI-Gerät am USB-Bus: ist das Kabel eingesteckt?");
  EXPECT_NE(dynamic_cast<sim::SimBoard*>(PortDevice()), nullptr);
  SetFtdiBusOpener({});
}

// Every action of the menu goes through the cable with "FTDI-Bitbang", the EEPROM ones too,
// and one whose cable cannot be opened names the cable's failure, not the port's.
TEST_F(ChipMenuTest, EachActionGoesThroughTheCableAndNamesACableThatDidNotOpen) {
  Upload(Fixture("counter.hex"));
  menu->ftdiBitbangItem->trigger();
  ASSERT_TRUE(CurrentChipSettings.ftdiBitbang);
  const std::string eep = Fixture("eeprom_table.eep");
  struct Case {
    const char* name;
    QAction* item;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"verify", menu->verifyItem, {}},
      {"read", menu->readFlashItem, {DirPath() + "/cable.hex"}},
      {"info", menu->infoItem, {}},
      {"eeprom write", menu->writeEepromItem, {eep}},
      {"eeprom read", menu->readEepromItem, {DirPath() + "/cable.eep.hex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RES held at GND, as an FT232R's erratum needs (its refusal has tests in isp/).
    sim->SetResetHoldMs(kResHeldMs);
    auto model = std::make_shared<sim::Ft232rModel>(sim);
    SetFtdiBusOpener([&](const std::string&, FtdiOpenFailure&) -> std::unique_ptr<FtdiBus> {
      return std::make_unique<SharedFtdiBus>(model);
    });
    AnswerAll(c.paths);
    c.item->trigger();
    EXPECT_EQ(panel->uploadStatus->text(), "   ok");
    EXPECT_GT(model->Played().samples, 0) << "the run went through the cable";
    EXPECT_TRUE(model->DriverGivenBack());

    SetFtdiBusOpener([](const std::string&, FtdiOpenFailure& failure) -> std::unique_ptr<FtdiBus> {
      failure.kind = FtdiOpenFailure::Kind::kNotFound;
      return nullptr;
    });
    AnswerAll(c.paths);
    c.item->trigger();
    EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
    EXPECT_EQ(Tip(), "FTDI-Bitbang: Kein FTDI-Gerät am USB-Bus: ist das Kabel eingesteckt?");
    EXPECT_TRUE(Has(LastBox(), "FTDI-Bitbang: Kein FTDI-Gerät am USB-Bus")) << LastBox();
  }
  SetFtdiBusOpener({});
}

TEST(ChipSettingsText, ReadsOnlyLinesThatTickAChoice) {
  struct Case {
    const char* text;
    bool verify, fast, ftdi;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"NachDemHochladenPruefen=1\r\nSchnellHochladen=1\r\n", true, true, false},
      {"SchnellHochladen=1", false, true, false},
      {"NachDemHochladenPruefen=yes\nSchnellHochladen=0\n", false, false, false},
      {"COM3\r\nUnbekannt=1\r\n", false, false, false},
      {"FtdiBitbang=1\r\n", false, false, true},
  };
  for (const Case& c : cases) {
    const ChipSettings s = ChipSettingsFromText(c.text);
    EXPECT_EQ(s.verifyAfterUpload, c.verify) << c.text;
    EXPECT_EQ(s.fastUpload, c.fast) << c.text;
    EXPECT_EQ(s.ftdiBitbang, c.ftdi) << c.text;
    EXPECT_EQ(ChipSettingsFromText(ChipSettingsText(s)).fastUpload, c.fast);
    EXPECT_EQ(ChipSettingsFromText(ChipSettingsText(s)).ftdiBitbang, c.ftdi);
  }
}

// The window's EEPROM causes name the byte being written or the reading, never a page.
TEST(EepromFailureText, NamesTheByteOrTheReading) {
  struct Case {
    FlashFailure failure;
    RunStep at;
    bool duringRecovery;
    QString want;
  };
  const Case cases[] = {
      {FlashFailure::LostMidRun, RunStep::EepromByte(0x14), true,
       QStringLiteral("Der Chip hat bei EEPROM-Byte 0x14 %1-mal den Programmiermodus verlassen.")
           .arg(kEepromByteRecoveries + 1)},
      {FlashFailure::LostAtEnd, RunStep::EepromRead(), true,
       QStringLiteral("Der Chip hat beim Lesen %1-mal den Programmiermodus verlassen.")
           .arg(kReadRecoveries + 1)},
      {FlashFailure::NoEcho, RunStep::EepromByte(0x14), true,
       QStringLiteral("Der Chip hat bei EEPROM-Byte 0x14 den Programmiermodus verlassen, der "
                      "Wiedereinstieg scheiterte: Keine Antwort vom Chip (CTS blieb aus): keine "
                      "Platine am Port, keine Versorgung oder RES nicht auf Masse.")},
      {FlashFailure::EepromMismatch, RunStep::EepromByte(4), false,
       QStringLiteral("EEPROM-Byte 0x04 liest 0x00 statt 0x34.")},
  };
  for (const Case& c : cases) {
    EepromResult r;
    r.failure = c.failure;
    r.failedAt = c.at;
    r.duringRecovery = c.duringRecovery;
    r.echo = 0;
    r.written = 0x34;
    r.read = 0x00;
    EXPECT_EQ(EepromFailureText(r), c.want);
  }
}

}  // namespace
}  // namespace quobin::testing
