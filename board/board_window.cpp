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
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "board/board_link.h"
#include "ui/circuit.h"
#include "ui/german_texts.h"

namespace quobin::board {

namespace {

constexpr int kRefreshMs = 50;  // 20 pictures a second: a 250 ms blink shows crisply
constexpr int kLogLines = 5000;
constexpr int kSliderSteps = 500;  // 0.01 V a step over 0 to 5 V
constexpr double kSliderVolts = 5.0;

// Where the circuit drawing has its two LEDs (the triangles' centres), in its own pixels.
constexpr QPointF kLed1At{378, 232};
constexpr QPointF kLed2At{376, 112};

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
// The board reports its events in English words (its headless output, which scripts read,
// keeps them); the window shows them in German. A line the tables do not know is shown as it
// came.

struct Rule {
  const char* english;  // a whole line (or part), as a regular expression
  const char* german;   // with \1, \2 ... for what the groups caught
};

QString Apply(const Rule* rules, std::size_t count, const QString& text) {
  for (std::size_t i = 0; i < count; ++i) {
    const QRegularExpression pattern(
        QStringLiteral("^(?:%1)$").arg(QString::fromUtf8(rules[i].english)));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) continue;
    QString german = QString::fromUtf8(rules[i].german);
    for (int group = match.lastCapturedIndex(); group >= 1; --group) {
      german.replace(QStringLiteral("\\%1").arg(group), match.captured(group));
    }
    return german;
  }
  return text;
}

template <std::size_t N>
QString Apply(const Rule (&rules)[N], const QString& text) {
  return Apply(rules, N, text);
}

// What the chip was doing or why it left programming, inside a violation's text.
constexpr Rule kChipWords[] = {
    {"chip erase", "das Löschen des Chips"},
    {"page write", "das Schreiben der Seite"},
    {"RES released", "RES freigegeben"},
    {"supply off", "Versorgung aus"},
};

QString ChipWords(const QString& text) {
  return Apply(kChipWords, text);
}

// What the chip objected to. Instruction names are the data sheet's and stay as they are.
QString Violation(const QString& text) {
  static const QRegularExpression shifted(
      QStringLiteral("^(.*) with (\\d+) bits of a frame shifted in$"));
  static const QRegularExpression leftBusy(
      QStringLiteral("^(.*) while the (.*) was running \\(until (.*)\\)$"));
  static const QRegularExpression enableBusy(
      QStringLiteral("^Programming Enable while the (.*) was running; ignored$"));
  static const QRegularExpression frameBusy(QStringLiteral(
      "^frame (.*) started at (.*) while the (.*) was running until (.*); ignored$"));
  QRegularExpressionMatch m;
  if ((m = shifted.match(text)).hasMatch()) {
    return ChipWords(m.captured(1)) +
           QStringLiteral(" mit %1 geschobenen Bits eines Befehls").arg(m.captured(2));
  }
  if ((m = enableBusy.match(text)).hasMatch()) {
    return QStringLiteral("Programming Enable, während %1 lief; übergangen")
        .arg(ChipWords(m.captured(1)));
  }
  if ((m = frameBusy.match(text)).hasMatch()) {
    return QStringLiteral("Befehl %1 bei %2 begonnen, während %3 bis %4 lief; übergangen")
        .arg(m.captured(1), m.captured(2), ChipWords(m.captured(3)), m.captured(4));
  }
  if ((m = leftBusy.match(text)).hasMatch()) {
    return QStringLiteral("%1, während %2 lief (bis %3)")
        .arg(ChipWords(m.captured(1)), ChipWords(m.captured(2)), m.captured(3));
  }
  constexpr Rule kOthers[] = {
      {"Programming Enable (.*) after RES went low, 20 ms needed; ignored",
       "Programming Enable \\1 nach RES low, 20 ms nötig; übergangen"},
      {"frame (.*) out of step: Programming Enable not accepted",
       "Befehl \\1 außer Tritt: Programming Enable nicht angenommen"},
      {"frame (.*) is no instruction this chip model knows",
       "Befehl \\1 kennt dieses Chipmodell nicht"},
  };
  return Apply(kOthers, text);
}

// An instruction the tool shifted in: the data sheet's name, German around it.
QString Instruction(const QString& text) {
  constexpr Rule kInstructions[] = {
      {"Load Program Memory Page, low byte of word (\\d+): (.*)",
       "Load Program Memory Page, Low-Byte von Wort \\1: \\2"},
      {"Load Program Memory Page, high byte of word (\\d+): (.*)",
       "Load Program Memory Page, High-Byte von Wort \\1: \\2"},
      {"Read Program Memory, low byte of word (\\d+)",
       "Read Program Memory, Low-Byte von Wort \\1"},
      {"Read Program Memory, high byte of word (\\d+)",
       "Read Program Memory, High-Byte von Wort \\1"},
      {"Write EEPROM Memory, address (\\d+): (.*)", "Write EEPROM Memory, Adresse \\1: \\2"},
      {"Read EEPROM Memory, address (\\d+)", "Read EEPROM Memory, Adresse \\1"},
      {"unknown instruction", "unbekannter Befehl"},
  };
  return Apply(kInstructions, text);
}

constexpr Rule kEvents[] = {
    {"power on", "Versorgung an"},
    {"power off", "Versorgung aus"},
    {"reset", "Reset"},
    {"chip running", "Chip läuft"},
    {"programming mode", "Programmiermodus"},
    {"chip erased", "Chip gelöscht"},
    {"page (\\d+) written", "Seite \\1 geschrieben"},
    {"flash dump failed: (.*)", "Flash-Abbild nicht geschrieben: \\1"},
    {"running uploaded program", "hochgeladenes Programm läuft"},
    {"running interface firmware", "Interface-Firmware läuft"},
    {"LED1 \\(green\\) on", "LED1 (grün) an"},
    {"LED1 \\(green\\) off", "LED1 (grün) aus"},
    {"LED2 \\(red\\) on", "LED2 (rot) an"},
    {"LED2 \\(red\\) off", "LED2 (rot) aus"},
    {"tool connected", "PC-Programm verbunden"},
    {"tool disconnected", "PC-Programm getrennt"},
    {"firmware command 255 \\(oscillator calibration\\)",
     "Firmware-Befehl 255 (Oszillator-Kalibrierung)"},
    {"firmware command (\\d+) value (\\d+)", "Firmware-Befehl \\1, Wert \\2"},
    {"firmware command (\\d+)", "Firmware-Befehl \\1"},
    {"firmware ignores byte (\\d+)", "Firmware übergeht Byte \\1"},
};

}  // namespace

QString GermanLogLine(const std::string& line) {
  // "  12.345 ms  what happened": the time, then the event.
  static const QRegularExpression timed(QStringLiteral("^(\\s*\\d+\\.\\d+ ms  )(.*)$"));
  static const QRegularExpression violation(QStringLiteral("^violation: (.*)$"));
  static const QRegularExpression instruction(QStringLiteral("^instruction ([0-9A-F ]+): (.*)$"));
  static const QRegularExpression point(QStringLiteral("(\\d)\\.(\\d+ ms)"));
  const QString text = QString::fromStdString(line);
  const QRegularExpressionMatch parts = timed.match(text);
  if (!parts.hasMatch()) return text;
  const QString event = parts.captured(2);
  QString german;
  QRegularExpressionMatch m;
  if ((m = violation.match(event)).hasMatch()) {
    german = QStringLiteral("Verstoß: ") + Violation(m.captured(1));
  } else if ((m = instruction.match(event)).hasMatch()) {
    german = QStringLiteral("Befehl %1: %2").arg(m.captured(1), Instruction(m.captured(2)));
  } else {
    german = Apply(kEvents, event);
  }
  // Times with a decimal comma, as German writes them.
  QString shown = parts.captured(1) + german;
  shown.replace(point, QStringLiteral("\\1,\\2"));
  return shown;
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
  explicit BoardPicture(QWidget* parent)
      : QWidget(parent), circuit_(CircuitBitmap(devicePixelRatioF())) {
    setFixedSize(kCircuitWidth, kCircuitHeight);
  }
  void SetLeds(bool led1, bool led2) {
    if (led1 == led1_ && led2 == led2_) return;
    led1_ = led1;
    led2_ = led2;
    update();
  }
  bool Led1() const { return led1_; }
  bool Led2() const { return led2_; }

 protected:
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

BoardWindow::BoardWindow(BoardLink& link, const QString& portName, QWidget* parent)
    : QMainWindow(parent), link_(link) {
  LoadToolkitTranslations();  // the log's context menu, as the tool's window has it
  setWindowTitle("Quobin Vantrel – simulierte Platine an " + portName);

  QMenu* boardMenu = menuBar()->addMenu("&Platine");
  boardMenu->addAction("&Interface-Firmware wiederherstellen", this,
                       [this] { link_.Post([](BoardHost& host) { host.RestoreFirmware(); }); });
  boardMenu->addSeparator();
  boardMenu->addAction("&Beenden", this, &QWidget::close);

  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right, 1);

  picture_ = new BoardPicture(central);
  left->addWidget(picture_);

  // Push-buttons and the reset link.
  auto* inputs = new QGroupBox("Taster und Reset", central);
  auto* inputRow = new QHBoxLayout(inputs);
  s1_ = new QPushButton("S1", inputs);
  s2_ = new QPushButton("S2", inputs);
  resGnd_ = new QCheckBox("RES - GND", inputs);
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
  connect(resGnd_, &QCheckBox::toggled, this,
          [this](bool held) { link_.Post([held](BoardHost& host) { host.SetResHeld(held); }); });
  inputRow->addWidget(resGnd_);
  left->addWidget(inputs);

  // Voltages at the analog inputs.
  auto* analog = new QGroupBox("Spannungen", central);
  auto* analogGrid = new QGridLayout(analog);
  for (int i = 0; i < 2; ++i) {
    const int channel = i + 2;
    adc_[i] = new QSlider(Qt::Horizontal, analog);
    adc_[i]->setRange(0, kSliderSteps);
    adcValue_[i] = new QLabel("0,00 V", analog);
    analogGrid->addWidget(new QLabel(QString("ADC%1").arg(channel), analog), i, 0);
    analogGrid->addWidget(adc_[i], i, 1);
    analogGrid->addWidget(adcValue_[i], i, 2);
    connect(adc_[i], &QSlider::valueChanged, this, [this, i, channel](int v) {
      const double volts = v * kSliderVolts / kSliderSteps;
      adcValue_[i]->setText(QLocale(QLocale::German).toString(volts, 'f', 2) + " V");
      link_.Post([channel, volts](BoardHost& host) { host.SetAnalogInput(channel, volts); });
    });
  }
  left->addWidget(analog);
  left->addStretch(1);

  // Lines and chip.
  auto* status = new QGroupBox("Leitungen und Chip", central);
  auto* statusGrid = new QGridLayout(status);
  for (int i = 0; i < 4; ++i) {
    lines_[i] = new QLabel(status);
    statusGrid->addWidget(lines_[i], 0, i);
  }
  chipState_ = new QLabel(status);
  program_ = new QLabel(status);
  statusGrid->addWidget(new QLabel("Chip:", status), 1, 0);
  statusGrid->addWidget(chipState_, 1, 1);
  statusGrid->addWidget(program_, 1, 2, 1, 2);
  right->addWidget(status);

  auto* flash = new QGroupBox("Flash-Seiten", central);
  auto* pageGrid = new QGridLayout(flash);
  pageGrid->setSpacing(2);
  constexpr int kPagesPerRow = 16;
  for (int p = 0; p < static_cast<int>(pages_.size()); ++p) {
    pages_[p] = new QLabel(QString::number(p), flash);
    pages_[p]->setAlignment(Qt::AlignCenter);
    pages_[p]->setFixedSize(24, 18);
    pageGrid->addWidget(pages_[p], p / kPagesPerRow, p % kPagesPerRow);
  }
  auto* legend =
      new QLabel("weiß: gelöscht   grau: beschrieben   grün: in diesem Lauf geschrieben", flash);
  pageGrid->addWidget(legend, 2, 0, 1, kPagesPerRow);
  right->addWidget(flash);

  auto* logBox = new QGroupBox("Protokoll", central);
  auto* logLayout = new QVBoxLayout(logBox);
  log_ = new QPlainTextEdit(logBox);
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(kLogLines);
  log_->setMinimumWidth(420);
  logLayout->addWidget(log_);
  right->addWidget(logBox, 1);

  setCentralWidget(central);
  Show(BoardView{});

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] {
    Refresh();
    if (link_.Stopped()) close();
  });
  timer_->start(kRefreshMs);
}

void BoardWindow::Refresh() {
  Show(link_.Take());
}

bool BoardWindow::Led1Shown() const {
  return picture_->Led1();
}
bool BoardWindow::Led2Shown() const {
  return picture_->Led2();
}

void BoardWindow::Show(const BoardView& v) {
  picture_->SetLeds(v.led1, v.led2);
  SetLevel(lines_[0], "DTR", v.dtr);
  SetLevel(lines_[1], "RTS", v.rts);
  SetLevel(lines_[2], "TXD (Break)", v.txdBreak);
  SetLevel(lines_[3], "CTS", v.cts);
  chipState_->setText(QString::fromUtf8(StateText(v.state)));
  program_->setText(v.uploadedProgram ? "hochgeladenes Programm" : "Interface-Firmware");
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const char* style = "background:#fff; border:1px solid #999";
    if (v.pages[p] == BoardView::Programmed) style = "background:#bbb; border:1px solid #777";
    if (v.pages[p] == BoardView::WrittenThisRun) {
      style = "background:#6d6; border:1px solid #383";
    }
    pages_[p]->setStyleSheet(style);
  }
  if (resGnd_->isChecked() != v.resHeld) {
    QSignalBlocker block(resGnd_);
    resGnd_->setChecked(v.resHeld);
  }
  for (const std::string& line : v.lines) log_->appendPlainText(GermanLogLine(line));
}

}  // namespace quobin::board
