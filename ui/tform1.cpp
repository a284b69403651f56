#include "ui/tform1.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTimer>
#include <QWheelEvent>
#include <string>

#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "ui/chip_menu.h"
#include "ui/chip_settings.h"
#include "ui/com_menu.h"
#include "ui/flash_run.h"
#include "ui/fonts.h"
#include "ui/german_texts.h"
#include "ui/panel_frame.h"
#include "ui/panel_fuses.h"
#include "ui/panel_interface.h"
#include "ui/panel_oszi.h"
#include "ui/panel_ports.h"
#include "ui/panel_program.h"
#include "ui/panel_start.h"
#include "ui/panel_terminal.h"
#include "ui/panel_upload.h"
#include "ui/port_selection.h"
#include "ui/settings_file.h"

namespace quobin {

namespace {

constexpr const char* kCaption = "Quobin Vantrel over RS232";
constexpr int kClientWidth = 492, kClientHeight = 367;
constexpr int kWindowLeft = 355, kWindowTop = 159;
constexpr int kTerminalPollMs = 100;  // Timer1: terminal reception
constexpr int kBoardPollMs = 1000;    // Timer2: interface polling
constexpr int kBaudItemAtStart = 5;   // "9600", the rate the port is opened at
constexpr int kAboutYear = 2026;

// Selections of the tab strip that have a branch. Only 0 to 2 have tabs.
enum Selection { kStart = 0, kUpload = 1, kTerminal = 2, kInterface = 6, kOszi = 7 };

// Switching on a timer that already runs keeps its period going.
void SwitchOn(QTimer* timer) {
  if (!timer->isActive()) timer->start();
}

}  // namespace

// --- TabStrip ------------------------------------------------------------------------------

TabStrip::TabStrip(QWidget* parent) : QTabBar(parent) {
  setExpanding(false);
  setDrawBase(false);
}

void TabStrip::paintEvent(QPaintEvent* event) {
  {
    // The framed area under the tabs, in which the panels lie.
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    int tabsBottom = count() > 0 ? tabRect(0).bottom() + 1 : 0;
    int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    frame.rect = rect().adjusted(0, tabsBottom - overlap, 0, 0);
    frame.shape = shape();
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
  }
  QTabBar::paintEvent(event);
}

void TabStrip::wheelEvent(QWheelEvent* event) {
  event->ignore();  // passed on to the window, which does nothing with it either
}

// --- TForm1 --------------------------------------------------------------------------------

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  LoadToolkitTranslations();  // before the file dialog and the boxes take their texts
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(WindowFont());  // laid out for a text height of 13 px at 96 dpi
  BuildMenu();

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  TabControl1 = new TabStrip(client);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  TabControl1->addTab(QStringLiteral("Start"));
  TabControl1->addTab(QStringLiteral("Upload"));
  TabControl1->addTab(QStringLiteral("Terminal"));
  TabControl1->setCurrentIndex(kStart);
  // Wider and taller than the client area: its right and bottom edges are cut off.
  Place(TabControl1, 0, 8, 497, 377);

  // The timers come first: the terminal is given Timer1 to switch.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTerminalPollMs);
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(kBoardPollMs);

  // The panels reach one another only through these steps. Each looks up its panel when it
  // runs, by which time all eight are made.
  PanelStart = new StartPanel(TabControl1);
  PanelUpload = new UploadPanel({.stopReception = [this] { PanelTerminal->StopReception(); },
                                 .releaseLines = [this] { PanelPorts->ReleaseLines(); },
                                 .openPortAgain = [this] { OpenChosenPortAgain(); }},
                                TabControl1);
  PanelTerminal = new TerminalPanel(
      {.reception = *Timer1, .showCts = [this](bool level) { PanelPorts->ShowCts(level); }},
      TabControl1);
  PanelInterface = new InterfacePanel(TabControl1);
  PanelOszi = new OsziPanel(TabControl1);
  PanelProgram = new ProgramPanel(TabControl1);
  PanelFuses = new FusesPanel(TabControl1);
  PanelPorts = new PortsPanel(TabControl1);

  BuildChipMenu();

  connect(Timer1, &QTimer::timeout, PanelTerminal, &TerminalPanel::Timer1Timer);
  connect(Timer2, &QTimer::timeout, PanelInterface, &InterfacePanel::Timer2Timer);
  Timer2->start();

  // The tab strip's change event: raised only when the user selects another tab.
  connect(TabControl1, &QTabBar::currentChanged, this, &TForm1::TabControl1Change);

  layout()->setSizeConstraint(QLayout::SetFixedSize);  // fixed border: not resizable
  move(kWindowLeft, kWindowTop);

  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

  Datei = MainMenu1->addMenu(QStringLiteral("Datei"));
  Datei->setObjectName(QStringLiteral("Datei"));
  quitItem = Datei->addAction(QStringLiteral("Beenden"));
  quitItem->setObjectName(QStringLiteral("beenden1"));
  connect(quitItem, &QAction::triggered, this, [this] { beenden1Click(); });

  COM1 = MainMenu1->addMenu(QStringLiteral("COM"));
  COM1->setObjectName(QStringLiteral("COM1"));
  COM1->setToolTipsVisible(true);
  QAction** items[] = {&com1Item, &com2Item, &com3Item, &com4Item, &com5Item,
                       &com6Item, &com7Item, &com8Item, &com9Item};
  for (int n = 1; n <= 9; ++n) {
    QAction* item = COM1->addAction(QStringLiteral("COM%1:").arg(n));
    item->setObjectName(n == 1 ? QStringLiteral("Com11")
                               : QStringLiteral("COM%1").arg(n) + QLatin1Char('1'));
    item->setCheckable(true);
    item->setChecked(false);
    *items[n - 1] = item;
  }
  connect(com1Item, &QAction::triggered, this, [this] { Com11Click(); });
  connect(com2Item, &QAction::triggered, this, [this] { COM21Click(); });
  connect(com3Item, &QAction::triggered, this, [this] { COM31Click(); });
  connect(com4Item, &QAction::triggered, this, [this] { COM41Click(); });
  connect(com5Item, &QAction::triggered, this, [this] { COM51Click(); });
  connect(com6Item, &QAction::triggered, this, [this] { COM61Click(); });
  connect(com7Item, &QAction::triggered, this, [this] { COM71Click(); });
  connect(com8Item, &QAction::triggered, this, [this] { COM81Click(); });
  connect(com9Item, &QAction::triggered, this, [this] { COM91Click(); });
  COM1->addSeparator();
  ComMore = COM1->addMenu(QStringLiteral("Weitere \u2026"));
  ComMore->setObjectName(QStringLiteral("Weitere1"));
  ComMore->setToolTipsVisible(true);
  ComMore->setFont(font());
  // What each name reaches can change while the program runs (a link made in the working
  // directory, a simulated board started, an adapter plugged in), so the tips and the list of
  // ports are renewed whenever the menus open.
  connect(COM1, &QMenu::aboutToShow, this, [this] { UpdateComStatusTips(); });
  connect(ComMore, &QMenu::aboutToShow, this, [this] { FillComMore(); });
  UpdateComStatusTips();

  Hilfe1 = MainMenu1->addMenu(QStringLiteral("Hilfe"));
  Hilfe1->setObjectName(QStringLiteral("Hilfe1"));
  aboutItem = Hilfe1->addAction(QStringLiteral("über..."));
  aboutItem->setObjectName(QStringLiteral("ber1"));
  connect(aboutItem, &QAction::triggered, this, [this] { ber1Click(); });
  // A menu drops down as a window of its own, which takes no font from the window.
  for (QMenu* menu : {Datei, COM1, Hilfe1}) menu->setFont(font());
}

void TForm1::BuildChipMenu() {
  // Between "COM" and "Hilfe". Its runs show on the upload panel, so it is made after the
  // panels. The port check's item is added to it with Chip1->AddChipAction.
  Chip1 = new ChipMenu({.prepare = [this] { PrepareChipRun(); },
                        .openPortAgain = [this] { OpenChosenPortAgain(); },
                        .status = PanelUpload->uploadStatus,
                        .progress = PanelUpload->ProgressBar2},
                       this);
  Chip1->setFont(font());
  MainMenu1->insertMenu(Hilfe1->menuAction(), Chip1);
}

void TForm1::PrepareChipRun() {
  // The run shows on the upload panel's status field and bar, so that panel is shown, as a
  // click on its tab does (which also stops both timers).
  TabControl1->setCurrentIndex(kUpload);
  PanelUpload->QuietLines();
}

void TForm1::UpdateComStatusTips() {
  const auto items = ComItems();
  const std::vector<platform::PortListing> listed = platform::ListPorts(ComMenuSysfsRoot);
  for (int n = 1; n <= 9; ++n) {
    const QString tip = ComItemTip(n, listed);
    items[n - 1]->setStatusTip(tip);
    items[n - 1]->setToolTip(tip);
  }
}

void TForm1::FillComMore() {
  ComMore->clear();
  const std::vector<platform::PortListing> listed = platform::ListPorts(ComMenuSysfsRoot);
  for (const platform::PortListing& port : listed) {
    QAction* item = ComMore->addAction(QString::fromStdString(port.name) +
                                       (port.number != 0 ? QStringLiteral(":") : QString()));
    const QString tip = port.number != 0 ? ComItemTip(port.number, listed) : UnreachedDeviceTip(port);
    item->setStatusTip(tip);
    item->setToolTip(tip);
    if (port.number == 0) {
      item->setEnabled(false);
      continue;
    }
    item->setObjectName(QStringLiteral("ComMore%1").arg(port.number));
    item->setCheckable(true);
    item->setChecked(port.number == PortNumber && PortDevice() != nullptr);
    const int n = port.number;
    connect(item, &QAction::triggered, this, [this, n] { ComClick(n); });
  }
  if (listed.empty()) ComMore->addAction(QStringLiteral("keine Ports gefunden"))->setEnabled(false);
}

std::array<QAction*, 9> TForm1::ComItems() const {
  return {com1Item, com2Item, com3Item, com4Item, com5Item, com6Item, com7Item, com8Item, com9Item};
}

std::array<PanelFrame*, 8> TForm1::Panels() const {
  return {PanelStart, PanelUpload,  PanelTerminal, PanelInterface,
          PanelOszi,  PanelProgram, PanelFuses,    PanelPorts};
}

void TForm1::FormCreate() {
  PortNumber = 3;
  SettingsPort chosen;
  if (auto line = ReadSettingsFirstLine(kSettingsFileName)) {
    chosen = PortFromSettingsLine(*line);
    PortNumber = chosen.number;
  }
  OpenSelectedPort();  // PortNumber keeps the file's number even when the port did not open
  // A word that names no port ("COM257", "COMx") opens nothing, as a port that is not there;
  // handed to the port module as the name it is, it is what the failed open names.
  if (!chosen.badWord.empty()) PortOpen(chosen.badWord);
  ClockStart();
  CurrentChipSettings = ReadChipSettings(kChipSettingsFileName);
  Chip1->ShowSettings();

  ShowOnly(PanelStart);
  for (PanelFrame* panel : Panels()) panel->SetOuterBevel(false);
  // A selection made by the program raises no change event, so the port is not reopened.
  PanelTerminal->BaudSel->setCurrentIndex(kBaudItemAtStart);
}

void TForm1::FormClose() {
  // A settings file that cannot be created is skipped without a message.
  WriteFileAtomically(kSettingsFileName, SettingsLineFor(PortNumber));
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

int TForm1::OpenSelectedPort() {
  PortClose();
  const auto items = ComItems();
  for (QAction* item : items) item->setChecked(false);
  int opened = 0;
  // Out of range nothing is opened; the time-out and RTS would then act on no port. Ports
  // above COM9 have their tick in "Weitere …", set when it opens.
  if (PortNumber >= 1 && PortNumber <= kHighestComPort) {
    opened = PortOpenDefault(PortNumber);
    if (opened == 1 && PortNumber <= 9) items[PortNumber - 1]->setChecked(true);
  }
  return opened;
}

void TForm1::ComClick(int n) {
  // A programming run lets the window's messages through while it holds the lines: a port
  // reopened then would drop DTR and the break in the middle of its sequence, and the run
  // would report success for pages that never reached the chip. The choice is ignored, as a
  // second programming click is, and the item keeps the tick it had.
  if (ProgrammingHandlerActive()) {
    // Undo the toggle of the checkable item; those of "Weitere …" are made anew as it opens.
    if (n <= 9) {
      QAction* item = ComItems()[static_cast<std::size_t>(n - 1)];
      item->setChecked(!item->isChecked());
    }
    return;
  }
  ChooseComItem(n);
}

int TForm1::ChooseComItem(int n) {
  PortNumber = n;
  const int opened = OpenSelectedPort();
  if (opened == 0) PortNumber = 0;
  return opened;
}

int TForm1::OpenChosenPortAgain() {
  const int n = ChosenPortNumber();
  return n >= 1 && n <= kHighestComPort ? ChooseComItem(n) : 0;
}

void TForm1::Com11Click() {
  ComClick(1);
}
void TForm1::COM21Click() {
  ComClick(2);
}
void TForm1::COM31Click() {
  ComClick(3);
}
void TForm1::COM41Click() {
  ComClick(4);
}
void TForm1::COM51Click() {
  ComClick(5);
}
void TForm1::COM61Click() {
  ComClick(6);
}
void TForm1::COM71Click() {
  ComClick(7);
}
void TForm1::COM81Click() {
  ComClick(8);
}
void TForm1::COM91Click() {
  ComClick(9);
}

void TForm1::beenden1Click() {
  close();
}

QString TForm1::AboutText() {
  return QStringLiteral(
             "Quobin Vantrel over RS232 \u2013 Herausgeber: Quobin Vantrel project, %1, "
             "Autor: Quobin Vantrel developers")
      .arg(kAboutYear);
}

void TForm1::ber1Click() {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kCaption), AboutText(), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("AboutBox"));
  box.exec();
}

void TForm1::ShowOnly(PanelFrame* shown) {
  shown->show();
  for (PanelFrame* panel : Panels()) {
    if (panel != shown) panel->hide();
  }
}

void TForm1::TabControl1Change(int index) {
  // During a programming run the window stays on the run's panel: the terminal's and the
  // interface's branches purge the port and drive the lines, and the timers they switch on
  // would read and send in the middle of the sequence. The strip goes back to its tab.
  if (ProgrammingHandlerActive()) {
    const QSignalBlocker quiet(TabControl1);
    TabControl1->setCurrentIndex(tabShown_);
    return;
  }
  switch (index) {
    case kStart:
      ShowOnly(PanelStart);
      Timer1->stop();
      Timer2->stop();
      break;
    case kUpload:
      ShowOnly(PanelUpload);
      Timer1->stop();
      Timer2->stop();
      break;
    case kTerminal:
      ShowOnly(PanelTerminal);
      PanelTerminal->Restart();  // every selection of the terminal starts it afresh
      Timer2->stop();
      break;
    case kInterface:
      ShowOnly(PanelInterface);
      Timer1->stop();
      PortPurge();
      PanelInterface->UntickPortBits();
      SwitchOn(Timer2);
      break;
    case kOszi:
      ShowOnly(PanelOszi);
      QCoreApplication::processEvents();  // so that the panel is painted before the clear
      PanelOszi->ClearOnSelection();
      Timer1->stop();
      Timer2->stop();
      break;
    default:
      break;
  }
  tabShown_ = TabControl1->currentIndex();
}

}  // namespace quobin
