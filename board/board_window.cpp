/*
 * Shows a simulated board in a Qt window and sends the user's clicks back to it. A timer takes a
 * BoardView from the BoardLink every 50 ms, and Show writes it into the widgets and adds its log
 * entries as German text. Nothing here touches the BoardHost directly: buttons, check box, sliders
 * and menu post small actions through the link, and these receive the host later on the serving
 * thread. The constructor has to build every group of widgets before its first Show, because Show
 * uses their pointers unchecked.
 */
#include "board/board_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "board/board_link.h"
#include "chip/format.h"
#include "gui/circuit.h"
#include "gui/toolkit_german.h"

namespace quobin::board {

namespace {

constexpr int kRefreshMs = 50;  // 20 pictures a second: a 250 ms blink shows crisply
constexpr int kLogLines = 5000;
constexpr int kSliderSteps = 500;  // 0.01 V a step over 0 to 5 V
constexpr double kSliderVolts = 5.0;

// Where the circuit drawing has its two LEDs (the triangles' centres), in its own pixels.
constexpr QPointF kLed1At{378, 232};
constexpr QPointF kLed2At{376, 112};

// The texts are UTF-8 bytes, so the caller has to decode them with fromUtf8 for the umlaut to
// survive. The empty text after the switch is reached only by a value outside the listed states.
const char* StateText(sim::ChipState state) {
  switch (state) {
    case sim::ChipState::NoPower:
      return "keine Spannung";
    case sim::ChipState::Reset:
      return "Reset";
    case sim::ChipState::Programming:
      return "Programmierung";
    case sim::ChipState::Running:
      return "läuft";
  }
  return "";
}

// --- The log in German ---------------------------------------------------------------------
// The window renders the board's log entries itself, in German; the headless board prints the
// same entries in English (log_entry.h). Instruction names are the data sheet's and stay.

// Times with a decimal comma, as German writes them.
QString Ms(double ms) {
  return QString::fromStdString(FixedMillisText(ms, 3, TextLanguage::German));
}

// Takes milliseconds and shows microseconds: 0.0025 gives "2,500 µs". asprintf writes a decimal
// point whatever the locale, so the comma is put in afterwards.
QString Us(double ms) {
  return QString::asprintf("%.3f µs", ms * 1000.0).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString Frame(const std::array<std::uint8_t, 4>& f) {
  return QString::fromStdString(HexBytesText(f));
}

// Every cause other than ResReleased reads as the supply going off, so a new LeaveCause would need
// its own branch here.
QString Why(sim::LeaveCause why) {
  return why == sim::LeaveCause::ResReleased ? QStringLiteral("RES freigegeben")
                                             : QStringLiteral("Versorgung aus");
}

// The phrases carry their article because Violation sets them in the middle of a sentence, after
// "während". None yields an empty string, which would leave a gap there.
QString Task(sim::ChipTask task) {
  switch (task) {
    case sim::ChipTask::ChipErase:
      return QStringLiteral("das Löschen des Chips");
    case sim::ChipTask::PageWrite:
      return QStringLiteral("das Schreiben der Seite");
    case sim::ChipTask::EepromWrite:
      return QStringLiteral("das Schreiben ins EEPROM");
    case sim::ChipTask::FuseWrite:
      return QStringLiteral("das Schreiben der Fuses oder Lock-Bits");
    case sim::ChipTask::None:
      break;
  }
  return {};
}

// What the chip objected to.
QString Violation(const sim::ViolationDetail& v) {
  switch (v.kind) {
    case sim::ViolationKind::SckPhaseShort:
      // Each arg call fills the lowest-numbered markers still open, so the order of the calls has
      // to follow %1 to %5: level and duration together, then the bit count, then clock and
      // shortest phase. A clockHz of 1200000 appears as "1,200". The shortest phase is taken from
      // the entry and not worked out from the clock here.
      return QStringLiteral(
                 "SCK %1 für %2 nach %3 Bits eines Befehls: zwei Takte des Chips bei "
                 "%4 MHz dauern %5")
          .arg(v.sckHigh ? QStringLiteral("high") : QStringLiteral("low"), Us(v.phaseMs))
          .arg(v.bits)
          .arg(QString::asprintf("%.3f", v.clockHz / 1e6)
                   .replace(QLatin1Char('.'), QLatin1Char(',')),
               Us(v.shortestMs));
    case sim::ViolationKind::LeftMidFrame:
      return QStringLiteral("%1 mit %2 geschobenen Bits eines Befehls").arg(Why(v.why)).arg(v.bits);
    case sim::ViolationKind::LeftWhileBusy:
      return QStringLiteral("%1, während %2 lief (bis %3)")
          .arg(Why(v.why), Task(v.task), Ms(v.untilMs));
    case sim::ViolationKind::EnableTooEarly:
      return QStringLiteral("Programming Enable %1 nach RES low, 20 ms nötig; übergangen")
          .arg(Ms(v.sinceMs));
    case sim::ViolationKind::EnableWhileBusy:
      return QStringLiteral("Programming Enable, während %1 lief; übergangen").arg(Task(v.task));
    case sim::ViolationKind::OutOfStep:
      return QStringLiteral("Befehl %1 außer Tritt: Programming Enable nicht angenommen")
          .arg(Frame(v.frame));
    case sim::ViolationKind::FrameWhileBusy:
      return QStringLiteral("Befehl %1 bei %2 begonnen, während %3 bis %4 lief; übergangen")
          .arg(Frame(v.frame), Ms(v.startMs), Task(v.task), Ms(v.untilMs));
    case sim::ViolationKind::HighByteBeforeLow:
      return QStringLiteral("High-Byte von Wort %1 vor seinem Low-Byte geladen").arg(v.word);
    case sim::ViolationKind::UnknownInstruction:
      return QStringLiteral("Befehl %1 kennt dieses Chipmodell nicht").arg(Frame(v.frame));
  }
  return {};
}

// An instruction the tool shifted in: the data sheet's name, German around its operands.
QString InstructionName(const Instruction& in) {
  return QString::fromStdString(
      InstructionText(in.name, in.high, in.number, in.value, TextLanguage::German));
}

QString EventText(const sim::BoardEvent& e) {
  switch (e.kind) {
    case sim::BoardEventKind::PowerOn:
      return QStringLiteral("Versorgung an");
    case sim::BoardEventKind::PowerOff:
      return QStringLiteral("Versorgung aus");
    case sim::BoardEventKind::Reset:
      return QStringLiteral("Reset");
    case sim::BoardEventKind::Running:
      return QStringLiteral("Chip läuft");
    case sim::BoardEventKind::ProgrammingMode:
      return QStringLiteral("Programmiermodus");
    case sim::BoardEventKind::ChipErased:
      return QStringLiteral("Chip gelöscht");
    case sim::BoardEventKind::PageWritten:
      return QStringLiteral("Seite %1 geschrieben").arg(e.page);
    case sim::BoardEventKind::Violation:
      return QStringLiteral("Verstoß: ") + Violation(e.violation);
  }
  return {};
}

// The kind decides which fields of the entry are read: event for Board, instruction for
// Instruction, number, value, on, detail or seed for others. A new kind needs a case here, or its
// log line shows a time with no text.
QString What(const LogEntry& entry) {
  using Kind = LogEntry::Kind;
  switch (entry.kind) {
    case Kind::Board:
      return EventText(entry.event);
    case Kind::Instruction:
      return QStringLiteral("Befehl %1: %2")
          .arg(Frame(entry.instruction.frame), InstructionName(entry.instruction));
    case Kind::FirmwareCommand:
      return QStringLiteral("Firmware-Befehl %1").arg(entry.number);
    case Kind::FirmwareValue:
      return QStringLiteral("Firmware-Befehl %1, Wert %2").arg(entry.number).arg(entry.value);
    case Kind::FirmwareCalibration:
      return QStringLiteral("Firmware-Befehl 255 (Oszillator-Kalibrierung)");
    case Kind::FirmwareIgnored:
      return QStringLiteral("Firmware übergeht Byte %1").arg(entry.number);
    case Kind::Led:
      // Number 1 is the green LED; any other number is shown as the red one.
      return (entry.number == 1 ? QStringLiteral("LED1 (grün)") : QStringLiteral("LED2 (rot)")) +
             (entry.on ? QStringLiteral(" an") : QStringLiteral(" aus"));
    case Kind::Tool:
      return entry.on ? QStringLiteral("PC-Programm verbunden")
                      : QStringLiteral("PC-Programm getrennt");
    case Kind::RunningUploaded:
      return QStringLiteral("hochgeladenes Programm läuft");
    case Kind::RunningLoaded:
      return QStringLiteral("mitgegebenes Programm läuft");
    case Kind::RunningFirmware:
      return QStringLiteral("Interface-Firmware läuft");
    case Kind::DumpFailed:
      // This detail is decoded in the system's local 8-bit encoding, while the adapter's detail
      // below is taken as UTF-8.
      return QStringLiteral("Abbild nicht geschrieben: ") +
             QString::fromLocal8Bit(entry.detail.c_str());
    case Kind::Adapter:
      return QStringLiteral("Adapter %1, Startwert %2")
          .arg(QString::fromStdString(entry.detail))
          .arg(entry.seed);
  }
  return {};
}

}  // namespace

// The time is padded on the left to 13 characters so that the texts line up in a column. A longer
// time is not cut; it pushes its own text to the right.
QString GermanLogText(const LogEntry& entry) {
  // Right-aligned in ten places, as the English lines are.
  return Ms(entry.timeMs).rightJustified(13) + QStringLiteral("  ") + What(entry);
}

namespace {

void SetLevel(QLabel* label, const char* name, bool on) {
  label->setText(QString::fromUtf8(name) + (on ? ": an" : ": aus"));
  label->setStyleSheet(on ? "background:#8e8; padding:2px" : "background:#ddd; padding:2px");
}

}  // namespace

// The circuit of the start panel with the LEDs lit or dark.
class BoardPicture final : public QWidget {
 public:
  // The bitmap is made for the screen's pixel ratio, which can be asked here because the QWidget
  // base is already constructed. The fixed size keeps the widget's coordinates equal to the
  // drawing's, on which the two LED positions rely.
  explicit BoardPicture(QWidget* parent)
      : QWidget(parent), circuit_(CircuitBitmap(devicePixelRatioF())) {
    setFixedSize(kCircuitWidth, kCircuitHeight);
  }
  // Show calls this on every refresh, so unchanged LEDs return early and the picture is repainted
  // only when one of them switches.
  void SetLeds(bool led1, bool led2) {
    if (led1 == led1_ && led2 == led2_) return;
    led1_ = led1;
    led2_ = led2;
    update();
  }
  bool Led1() const { return led1_; }
  bool Led2() const { return led2_; }

 protected:
  // The circuit goes down first and the LEDs on top of it. Smoothing is switched on after the
  // image, as only the circles need it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(QPointF(0, 0), circuit_);
    p.setRenderHint(QPainter::Antialiasing);
    Paint(p, kLed1At, led1_, QColor(40, 220, 40));
    Paint(p, kLed2At, led2_, QColor(240, 40, 40));
  }

 private:
  static void Paint(QPainter& p, QPointF at, bool lit, QColor colour) {
    if (lit) {
      // The gradient's radius equals the circle's, 14 pixels, and its outer colour is the same hue
      // with alpha 0, so the glow fades out exactly at the rim and shows no edge. Changing one
      // radius means changing the other.
      QRadialGradient glow(at, 14);
      QColor inner = colour;
      inner.setAlpha(220);
      QColor outer = colour;
      outer.setAlpha(0);
      glow.setColorAt(0, inner);
      glow.setColorAt(1, outer);
      p.setPen(Qt::NoPen);
      p.setBrush(glow);
      p.drawEllipse(at, 14, 14);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(120, 120, 120, 200));  // a dark LED: its colour greyed out
      p.drawEllipse(at, 6, 6);
    }
  }

  QImage circuit_;
  bool led1_ = false;
  bool led2_ = false;
};

// A BoardLink cannot be copied, as it holds a mutex and an atomic, so link_ refers to the caller's
// object, which must outlive the window: the timer and every input use it. The widgets belong to
// their Qt parents and are not deleted by hand.
BoardWindow::BoardWindow(BoardLink& link, const QString& portName, QWidget* parent)
    : QMainWindow(parent), link_(link) {
  LoadToolkitTranslations();  // the log's context menu, as the tool's window has it
  setWindowTitle("Quobin Vantrel – simulierte Platine an " + portName);
  AddBoardMenu();

  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right, 1);

  picture_ = new BoardPicture(central);
  left->addWidget(picture_);
  left->addWidget(MakeInputs(central));
  left->addWidget(MakeVoltages(central));
  left->addStretch(1);
  right->addWidget(MakeStatus(central));
  right->addWidget(MakePages(central));
  right->addWidget(MakeLog(central), 1);

  setCentralWidget(central);
  // Gives every label a text and colour before the first timer tick: no supply, all lines off, all
  // pages erased. It has to follow the Make calls, which create the widgets it fills.
  Show(BoardView{});

  // Each tick refreshes before it looks at Stopped, so the tick that closes the window has still
  // shown a last view.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] {
    Refresh();
    if (link_.Stopped()) close();
  });
  timer_->start(kRefreshMs);
}

void BoardWindow::AddBoardMenu() {
  QMenu* boardMenu = menuBar()->addMenu("&Platine");
  // The click only queues the action and returns. The inner lambda captures nothing from the
  // window, since it runs on another thread.
  boardMenu->addAction("&Interface-Firmware wiederherstellen", this,
                       [this] { link_.Post([](BoardHost& host) { host.RestoreFirmware(); }); });
  boardMenu->addSeparator();
  boardMenu->addAction("&Beenden", this, &QWidget::close);
}

QWidget* BoardWindow::MakeInputs(QWidget* parent) {
  auto* inputs = new QGroupBox("Taster und Reset", parent);
  auto* inputRow = new QHBoxLayout(inputs);
  s1_ = new QPushButton("S1", inputs);
  s2_ = new QPushButton("S2", inputs);
  resGnd_ = new QCheckBox("RES - GND", inputs);
  // Press and release are posted as two separate actions instead of one click, so that a button
  // can be held down on the board. The value of which is copied into each action, which outlives
  // this loop.
  for (auto [button, which] :
       {std::pair{s1_, sim::AvrProgram::Button::S1}, std::pair{s2_, sim::AvrProgram::Button::S2}}) {
    connect(button, &QPushButton::pressed, this, [this, which] {
      link_.Post([which](BoardHost& host) { host.SetButton(which, true); });
    });
    connect(button, &QPushButton::released, this, [this, which] {
      link_.Post([which](BoardHost& host) { host.SetButton(which, false); });
    });
    inputRow->addWidget(button);
  }
  // toggled also fires when code changes the box, which is why Show blocks the signal while it
  // updates it.
  connect(resGnd_, &QCheckBox::toggled, this,
          [this](bool held) { link_.Post([held](BoardHost& host) { host.SetResHeld(held); }); });
  inputRow->addWidget(resGnd_);
  return inputs;
}

QWidget* BoardWindow::MakeVoltages(QWidget* parent) {
  auto* analog = new QGroupBox("Spannungen", parent);
  auto* analogGrid = new QGridLayout(analog);
  for (int i = 0; i < 2; ++i) {
    // Index 0 is channel ADC2 and index 1 is ADC3; the board is given the channel, the arrays use
    // the index.
    const int channel = i + 2;
    adc_[i] = new QSlider(Qt::Horizontal, analog);
    adc_[i]->setRange(0, kSliderSteps);
    // The slider starts at 0 and valueChanged fires only on a change, so the first text is written
    // here and nothing is posted until the user moves the slider.
    adcValue_[i] = new QLabel("0,00 V", analog);
    analogGrid->addWidget(new QLabel(QString("ADC%1").arg(channel), analog), i, 0);
    analogGrid->addWidget(adc_[i], i, 1);
    analogGrid->addWidget(adcValue_[i], i, 2);
    connect(adc_[i], &QSlider::valueChanged, this, [this, i, channel](int v) {
      // Multiplying by the double first avoids an integer division: step 250 gives 250 * 5.0 / 500
      // = 2.5, shown as "2,50 V".
      const double volts = v * kSliderVolts / kSliderSteps;
      adcValue_[i]->setText(QLocale(QLocale::German).toString(volts, 'f', 2) + " V");
      link_.Post([channel, volts](BoardHost& host) { host.SetAnalogInput(channel, volts); });
    });
  }
  return analog;
}

QWidget* BoardWindow::MakeStatus(QWidget* parent) {
  auto* status = new QGroupBox("Leitungen und Chip", parent);
  auto* statusGrid = new QGridLayout(status);
  // The labels stay empty here; Show fixes their meaning by index: DTR, RTS, TXD, CTS.
  for (int i = 0; i < 4; ++i) {
    lines_[i] = new QLabel(status);
    statusGrid->addWidget(lines_[i], 0, i);
  }
  chipState_ = new QLabel(status);
  program_ = new QLabel(status);
  statusGrid->addWidget(new QLabel("Chip:", status), 1, 0);
  statusGrid->addWidget(chipState_, 1, 1);
  statusGrid->addWidget(program_, 1, 2, 1, 2);
  return status;
}

QWidget* BoardWindow::MakePages(QWidget* parent) {
  auto* flash = new QGroupBox("Flash-Seiten", parent);
  auto* pageGrid = new QGridLayout(flash);
  pageGrid->setSpacing(2);
  constexpr int kPagesPerRow = 16;
  for (int p = 0; p < static_cast<int>(pages_.size()); ++p) {
    pages_[p] = new QLabel(QString::number(p), flash);
    pages_[p]->setAlignment(Qt::AlignCenter);
    pages_[p]->setFixedSize(24, 18);
    // Pages run row by row: page 17 lands in row 1, column 1.
    pageGrid->addWidget(pages_[p], p / kPagesPerRow, p % kPagesPerRow);
  }
  auto* legend =
      new QLabel("weiß: gelöscht   grau: beschrieben   grün: in diesem Lauf geschrieben", flash);
  // Row 2 is free only as long as the pages fill rows 0 and 1, which is up to 32 pages at 16 a
  // row.
  pageGrid->addWidget(legend, 2, 0, 1, kPagesPerRow);
  return flash;
}

QWidget* BoardWindow::MakeLog(QWidget* parent) {
  auto* logBox = new QGroupBox("Protokoll", parent);
  auto* logLayout = new QVBoxLayout(logBox);
  log_ = new QPlainTextEdit(logBox);
  log_->setReadOnly(true);
  // Past this limit the editor drops its oldest lines, so a long session cannot grow the log
  // without bound.
  log_->setMaximumBlockCount(kLogLines);
  log_->setMinimumWidth(420);
  logLayout->addWidget(log_);
  return logBox;
}

// Take hands over the log entries gathered since the previous Take, so its result has to reach
// Show; a view taken elsewhere and thrown away would leave its lines out of the log.
void BoardWindow::Refresh() {
  Show(link_.Take());
}

// Reports what the picture draws since the last Show, which can lag behind the board until the
// next refresh.
bool BoardWindow::Led1Shown() const {
  return picture_->Led1();
}
bool BoardWindow::Led2Shown() const {
  return picture_->Led2();
}

// Sets all the displayed states anew from the view, but appends to the log, so showing the same
// view twice would repeat its entries.
void BoardWindow::Show(const BoardView& v) {
  picture_->SetLeds(v.led1, v.led2);
  SetLevel(lines_[0], "DTR", v.dtr);
  SetLevel(lines_[1], "RTS", v.rts);
  SetLevel(lines_[2], "TXD (Break)", v.txdBreak);
  SetLevel(lines_[3], "CTS", v.cts);
  chipState_->setText(QString::fromUtf8(StateText(v.state)));
  program_->setText(v.uploadedProgram ? "hochgeladenes Programm" : "Interface-Firmware");
  // One index serves the labels and the view's pages, so pages_ must not be longer than the view's
  // array. Erased is the starting style, and the two tests below replace it.
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const char* style = "background:#fff; border:1px solid #999";
    if (v.pages[p] == BoardView::Programmed) style = "background:#bbb; border:1px solid #777";
    if (v.pages[p] == BoardView::WrittenThisRun) {
      style = "background:#6d6; border:1px solid #383";
    }
    pages_[p]->setStyleSheet(style);
  }
  // The board's state wins over the box. Without the blocker, setChecked would fire toggled and
  // post the value back to the board as though the user had clicked.
  if (resGnd_->isChecked() != v.resHeld) {
    QSignalBlocker block(resGnd_);
    resGnd_->setChecked(v.resHeld);
  }
  for (const LogEntry& entry : v.entries) log_->appendPlainText(GermanLogText(entry));
}

}  // namespace quobin::board
