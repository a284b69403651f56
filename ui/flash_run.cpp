#include "ui/flash_run.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QToolTip>
#include <algorithm>

#include "chip/format.h"
#include "hex/file_kind.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "serial/port.h"
#include "ui/chip_texts.h"
#include "ui/german_texts.h"

namespace quobin {

namespace {

bool handlerActive = false;

constexpr int kEmptyBarMaximum = 1;

QString Caption(QWidget* window) {
  return window ? window->window()->windowTitle() : QString();
}

}  // namespace

void LineEditStatus::ShowStatus(const std::string& text) {
  edit_.setText(QString::fromStdString(text));
}

void ProgressBarProgress::SetMaximum(int maximum) {
  bar_.setRange(0, maximum > 0 ? maximum : kEmptyBarMaximum);
}

void ProgressBarProgress::SetPosition(int position) {
  bar_.setValue(std::clamp(position, bar_.minimum(), bar_.maximum()));
}

void ProcessPendingMessages() {
  QCoreApplication::processEvents();
}

namespace {

// A tooltip line of about this many characters reads well; never wider than the screen.
constexpr int kTipLineChars = 72;
constexpr int kTipScreenMargin = 40;  // pixels kept free at the screen's edges

// Shows the field's cause where it is seen: at once after a failed run, and when hovered.
class CauseTip final : public QObject {
 public:
  explicit CauseTip(QLineEdit& field) : QObject(&field), field_(field) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &field_) return false;
    if (event->type() == QEvent::ToolTipChange) {
      if (!field_.toolTip().isEmpty() && field_.text() == QString::fromLatin1(kStatusFailed))
        Show(field_.mapToGlobal(QPoint(0, field_.height())), kCauseShownMs);
      return false;
    }
    if (event->type() == QEvent::ToolTip && !field_.toolTip().isEmpty()) {
      Show(static_cast<QHelpEvent*>(event)->globalPos(), -1);
      return true;
    }
    return false;
  }

 private:
  void Show(const QPoint& at, int ms) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = field_.screen();
    const QFontMetrics metrics(QToolTip::font());
    int width = metrics.averageCharWidth() * kTipLineChars;
    if (screen) width = std::min(width, screen->availableGeometry().width() - kTipScreenMargin);
    QToolTip::showText(at, WrappedToWidth(field_.toolTip(), metrics, width), &field_, QRect(), ms);
  }

  QLineEdit& field_;
};

}  // namespace

void ShowCausesAtOnce(QLineEdit& statusField) {
  statusField.installEventFilter(new CauseTip(statusField));
}

QString WrappedToWidth(const QString& text, const QFontMetrics& metrics, int maxWidth) {
  QStringList lines;
  for (const QString& given : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : given.split(QLatin1Char(' '))) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && metrics.horizontalAdvance(longer) > maxWidth) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

void PortBackForRun(const std::function<void()>& openPortAgain) {
  if (PortDevice() != nullptr && PortVanished() == 0) return;
  if (openPortAgain) openPortAgain();
  // The open raises RTS (the board's supply); the run starts, as after the quieting, with every
  // line off.
  PortSetRts(0);
  PortSetDtr(0);
  PortSetTxd(0);
}

ProgrammingHandlerRun::ProgrammingHandlerRun() : owner_(!handlerActive) {
  handlerActive = true;
}

ProgrammingHandlerRun::~ProgrammingHandlerRun() {
  if (owner_) handlerActive = false;
}

bool ProgrammingHandlerActive() {
  return handlerActive;
}

bool RefusedDuringProgramming(QAbstractButton& box) {
  if (!handlerActive) return false;
  const QSignalBlocker quiet(box);
  box.setChecked(!box.isChecked());
  return true;
}

HexLoadOutcome LoadHexForProgramming(QWidget* window, const std::string& path,
                                     HexLoadListener* listener) {
  // A named pipe, a device or a folder passes the file dialog but is no hex file: say so, as
  // nothing else would show why nothing was loaded.
  if (!path.empty() && !MayOpenAsHexFile(path)) {
    QMessageBox::warning(
        window, Caption(window),
        QStringLiteral("\"%1\" ist keine gewöhnliche Datei und wird nicht geladen.")
            .arg(QFile::decodeName(path.c_str())));
    return HexLoadOutcome::NotOpened;
  }
  try {
    if (!LoadHexFile(path, listener)) return HexLoadOutcome::NotOpened;
  } catch (const HexReadError& error) {
    QMessageBox::critical(window, Caption(window),
                          QStringLiteral("Lesefehler in \"%1\": %2")
                              .arg(QFile::decodeName(error.path().c_str()),
                                   ReadErrorReason(error.error(), error.reason())));
    return HexLoadOutcome::ReadError;
  }
  const HexLoadStats& stats = LastHexLoadStats();
  const QString file = QFile::decodeName(path.c_str());
  const QString untouched =
      QStringLiteral(" Die Datei wird nicht programmiert, der Chip bleibt, wie er ist.");
  if (stats.DataBytes() == 0) {
    QString kind;
    switch (GuessFileKindOfFile(path)) {
      case FileKind::Empty:
        kind = QStringLiteral("Die Datei ist leer.");
        break;
      case FileKind::Elf:
        kind = QStringLiteral(
            "Das ist eine ELF-Datei, keine Hex-Datei: bitte die .hex-Datei wählen, die der Build "
            "daneben erzeugt.");
        break;
      case FileKind::Binary:
        kind = QStringLiteral("Sie enthält Binärdaten, keinen Intel-HEX-Text.");
        break;
      case FileKind::Text:
        kind = QStringLiteral("Das ist Text, aber kein Intel-HEX (keine Zeile beginnt mit \":\").");
        break;
      case FileKind::HexWithoutData:
        kind = QStringLiteral("Die Intel-HEX-Datei enthält keinen Datensatz mit Daten.");
        break;
    }
    // One pass over the arguments, so that a file name holding "%2" stays as it is.
    QMessageBox::warning(window, Caption(window),
                         QStringLiteral("\"%1\" enthält keine Daten für den Flash. %2%3")
                             .arg(file, kind, untouched));
    return HexLoadOutcome::Refused;
  }
  if (stats.highestAddress >= kFlashBytes) {
    // Written, the pages past the flash would wrap round onto the first ones.
    QMessageBox::warning(
        window, Caption(window),
        QStringLiteral("\"%1\" enthält Daten bis zur Adresse %2, jenseits der %3 Bytes Flash "
                       "des ATtiny13 (0x0000 bis %4).%5")
            .arg(file, Hex4Text(stats.highestAddress), QString::number(kFlashBytes),
                 Hex4Text(static_cast<int>(kFlashBytes) - 1), untouched));
    return HexLoadOutcome::Refused;
  }
  return HexLoadOutcome::Loaded;
}

namespace {

QString AfterStepText(RunStep step) {
  return step.kind == RunStep::Kind::Page ? QStringLiteral("nach Seite %1").arg(step.number)
                                          : QStringLiteral("vor der ersten Seite");
}

}  // namespace

QString PortUnfitText(const PortReport& port, bool predicted) {
  return QString::fromStdString(PortFaultWords(port, predicted, TextLanguage::German));
}

QString SlowPortRunText(const PortReport& port) {
  if (!port.resHeld && !port.ctsFromReports) return {};
  QString text =
      QStringLiteral("Langsamer Port: ein Leitungsaufruf je Änderung, CTS nur für Antworten.");
  if (port.ctsFromReports) {
    text += QStringLiteral(
                " CTS kommt aus den Statusmeldungen des Adapters (alle %1 ms), jedes Antwortbit "
                "wartet auf eine neuere Meldung.")
                .arg(QString::number(port.reportPeriodMs, 'g'));
  }
  if (port.resHeld)
    text += QStringLiteral(" ") +
            QString::fromStdString(ResReleaseNote(port.atGround, TextLanguage::German));
  return text;
}

QString ReentryFailedText(const QString& where, const QString& why) {
  return QStringLiteral(
             "Der Chip hat %1 den Programmiermodus verlassen, der Wiedereinstieg scheiterte: %2")
      .arg(where, why);
}

QString EntryFailureText(const SessionResult& r) {
  QString why;
  switch (r.failure) {
    case FlashFailure::PortNotOpen:
      why = PortNotOpenText(r.portOpenFailure);
      break;
    case FlashFailure::LineCallsRefused:
      why = QStringLiteral(
                "Der Port nimmt keine Steuerleitungen an (%1): ohne DTR, RTS, Break "
                "und CTS lässt sich kein Chip programmieren (ein USB-CDC-Gerät ohne "
                "Break-Unterstützung verweigert den Break).")
                .arg(LineCallReason(r.lineCallErrno, r.lineCallError));
      break;
    case FlashFailure::NoEcho:
      if (r.port.ctsStill) {
        why = QStringLiteral(
                  "Keine Antwort vom Chip: CTS blieb während Programming Enable %1, ein "
                  "Adapter, der CTS nicht weitergibt, oder keine Platine am Port, keine "
                  "Versorgung oder RES nicht auf Masse.")
                  .arg(r.port.ctsLevel ? QStringLiteral("an") : QStringLiteral("aus"));
        break;
      }
      if (r.port.ctsFromReports && r.echo != 0 && r.echo != 0xFF) {
        // A board that is there, read through readings older than the clock edges.
        why = QStringLiteral(
                  "Die Antwort des Chips kam verstümmelt an (0x%1 statt 0x53): der Adapter "
                  "meldet CTS aus seinen Statusmeldungen (alle %2 ms), und Lesungen, die älter "
                  "sind als die Taktflanke, verfälschen sie. Veraltetes CTS, keine fehlende "
                  "Platine.")
                  .arg(r.echo & 0xFF, 2, 16, QLatin1Char('0'))
                  .arg(QString::number(r.port.reportPeriodMs, 'g'));
        break;
      }
      why = QStringLiteral(
                "Keine Antwort vom Chip (%1): keine Platine am Port, keine Versorgung "
                "oder RES nicht auf Masse.")
                .arg(r.echo == 0      ? QStringLiteral("CTS blieb aus")
                     : r.echo == 0xFF ? QStringLiteral("CTS blieb an")
                                      : QStringLiteral("0x%1 statt 0x53")
                                            .arg(r.echo & 0xFF, 2, 16, QLatin1Char('0')));
      break;
    case FlashFailure::WrongSignature:
      why = QStringLiteral(
                "Signatur %1 statt %2 (ATtiny13): ein anderer Chip im Sockel oder "
                "einer, der nicht antwortet.")
                .arg(SignatureHexText(r.signature), SignatureHexText(kAttiny13Signature));
      break;
    // The window's profiles do not shorten the phases: these come from quobin-flash's runs,
    // worded here for a window that ever shows them.
    case FlashFailure::ClockUnknown:
      why = QStringLiteral("Die Low-Fuse 0x%1 wählt einen externen Takt unbekannter Frequenz.")
                .arg(r.lowFuse & 0xFF, 2, 16, QLatin1Char('0'));
      break;
    case FlashFailure::PhaseTooShort:
      why = QStringLiteral("Die Phasen sind zu kurz für den Takt des Chips (Low-Fuse 0x%1).")
                .arg(r.lowFuse & 0xFF, 2, 16, QLatin1Char('0'));
      break;
    case FlashFailure::PortUnfit:
      why = PortUnfitText(r.port);
      if (!r.duringRecovery) why += QStringLiteral(" Nichts wurde gelöscht.");
      // What the window offers such a port: the check names the way that works, if any.
      why += QStringLiteral(" „Anschluss prüfen“ im Menü „Chip“ sagt, was dieser Port braucht.");
      break;
    default:
      break;
  }
  return why;
}

QString FlashFailureText(const FlashResult& r) {
  QString why;
  switch (r.failure) {
    case FlashFailure::None:
    case FlashFailure::AlreadyRunning:
      return {};
    case FlashFailure::PortVanished:
      why = QStringLiteral("Der Port ist weg, %1 von %2 Seiten geschrieben (Adapter abgezogen?).")
                .arg(r.pagesWritten)
                .arg(r.pages);
      break;
    case FlashFailure::LostAtEnd:
      why = QStringLiteral(
                "Der Chip antwortete am Ende nicht mehr (Signatur %1): er hat den "
                "Programmiermodus verlassen.")
                .arg(SignatureHexText(r.signature));
      break;
    case FlashFailure::LostMidRun:
      why = QStringLiteral("Der Chip hat %1 immer wieder den Programmiermodus verlassen.")
                .arg(AfterStepText(r.failedAt));
      break;
    case FlashFailure::PageSpoiled:
      why = QStringLiteral("Seite %1 behielt Bits auf 0, auch nach erneutem Löschen.")
                .arg(r.failedAt.number);
      break;
    case FlashFailure::BusyTooLong:
      why = QStringLiteral("Der Chip war %1 nach %2 ms noch beschäftigt.")
                .arg(AfterStepText(r.failedAt), DecimalText(r.busyMs, 1));
      break;
    default:
      why = EntryFailureText(r);
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished)
    why = ReentryFailedText(AfterStepText(r.failedAt), why);
  return why;
}

void ShowRunOutcome(QLineEdit& statusField, const FlashResult& result) {
  statusField.setToolTip(result ? SlowPortRunText(result.port) : FlashFailureText(result));
}

}  // namespace quobin
