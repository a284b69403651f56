/*
 * Links a programming run to the window: status text and progress go to Qt widgets, a hex file is
 * loaded and checked before a run, and results become German sentences on the status field's
 * tooltip. One file-wide flag marks a run in progress; the guard object sets it, and handlers that
 * Qt calls while pending events are processed read it to back out. For a cause to pop up, the
 * failed status text must be in the field before the tooltip is set, because the event filter
 * reads the text when the tooltip changes.
 */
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
#include "isp/failure_words.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "serial/port.h"
#include "ui/chip_texts.h"
#include "ui/german_texts.h"

namespace quobin {

namespace {

// A plain bool is enough because competing handlers nest on the GUI thread, inside event
// processing, rather than run in parallel.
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
  // QProgressBar ignores a value outside its range, so an overshoot is clamped to show a full bar:
  // position 20 with maximum 16 gives 16. The range must therefore be set before the position.
  bar_.setValue(std::clamp(position, bar_.minimum(), bar_.maximum()));
}

// Handlers for clicks, keys and timers can run inside this call, so whatever calls it during a run
// must hold a ProgrammingHandlerRun.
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
  // The field is the parent, so it deletes this filter with itself and the reference needs no
  // separate cleanup.
  explicit CauseTip(QLineEdit& field) : QObject(&field), field_(field) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &field_) return false;
    // setToolTip stores the new text before it sends this event, so toolTip() already gives the
    // new cause. Returning false leaves the event to the field as well.
    if (event->type() == QEvent::ToolTipChange) {
      if (!field_.toolTip().isEmpty() && field_.text() == QString::fromLatin1(kStatusFailed))
        Show(field_.mapToGlobal(QPoint(0, field_.height())), kCauseShownMs);
      return false;
    }
    if (event->type() == QEvent::ToolTip && !field_.toolTip().isEmpty()) {
      Show(static_cast<QHelpEvent*>(event)->globalPos(), -1);
      // True stops the event here; otherwise the field would show its own unwrapped tooltip over
      // this one.
      return true;
    }
    return false;
  }

 private:
  void Show(const QPoint& at, int ms) {
    QScreen* screen = QGuiApplication::screenAt(at);
    // screenAt gives null for a point outside every screen, such as below a field at the bottom
    // edge.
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

// Fills each line greedily, word by word. If five characters fit, "ab cd ef" becomes "ab cd" and
// "ef". An empty input line stays as an empty line, while spaces at the start of a line are
// dropped.
QString WrappedToWidth(const QString& text, const QFontMetrics& metrics, int maxWidth) {
  QStringList lines;
  for (const QString& given : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : given.split(QLatin1Char(' '))) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      // The test for an empty line lets an overlong first word through; without it a blank line
      // would come before that word.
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

// owner_ takes the flag's old value before the body sets it, so a nested guard gets false.
ProgrammingHandlerRun::ProgrammingHandlerRun() : owner_(!handlerActive) {
  handlerActive = true;
}

ProgrammingHandlerRun::~ProgrammingHandlerRun() {
  // A nested guard leaves the flag set, since the outer run is still going when it is destroyed.
  if (owner_) handlerActive = false;
}

bool ProgrammingHandlerActive() {
  return handlerActive;
}

bool RefusedDuringProgramming(QAbstractButton& box) {
  if (!handlerActive) return false;
  // Must stand before setChecked, whose toggled signal would otherwise call the refused handler
  // again.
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
    // An empty path skips the file type check and comes here; a false result ends quietly, without
    // a box.
    if (!LoadHexFile(path, listener)) return HexLoadOutcome::NotOpened;
  } catch (const HexReadError& error) {
    QMessageBox::critical(window, Caption(window),
                          QStringLiteral("Lesefehler in \"%1\": %2")
                              .arg(QFile::decodeName(error.path().c_str()),
                                   ReadErrorReason(error.error(), error.reason())));
    return HexLoadOutcome::ReadError;
  }
  // These figures describe the latest load, so they are read after LoadHexFile has succeeded. A
  // refusal below also comes after that load, so callers must go by the outcome before they
  // program anything.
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
  // Addresses count from 0, so one equal to the size is already outside: with the ATtiny13's 1024
  // bytes, 0x03FF passes and 0x0400 is refused.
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

namespace {}  // namespace

QString PortUnfitText(const PortReport& port, bool predicted) {
  return QString::fromStdString(PortFaultWords(port, predicted, TextLanguage::German));
}

QString SlowPortRunText(const PortReport& port) {
  // Either condition is enough for the first sentence; each then adds its own, so a port with both
  // gets all three.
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
  return QString::fromStdString(
      ReentryFailedWords(where.toStdString(), why.toStdString(), TextLanguage::German));
}

// Fills a field just for the two failures named here; for other failures the words are returned
// with their defaults.
FrontEndWords GermanFrontEndWords(const SessionResult& r) {
  FrontEndWords given;
  if (r.failure == FlashFailure::PortNotOpen)
    given.portNotOpen = PortNotOpenText(r.portOpenFailure).toStdString();
  if (r.failure == FlashFailure::LineCallsRefused)
    given.lineCallReason = LineCallReason(r.lineCallErrno, r.lineCallError).toStdString();
  return given;
}

QString EntryFailureText(const SessionResult& r) {
  return QString::fromStdString(
      EntryFailureWords(r, !r.duringRecovery, GermanFrontEndWords(r), TextLanguage::German));
}

QString FlashFailureText(const FlashResult& r) {
  return QString::fromStdString(
      FlashFailureWords(r, ChipRun::Upload, nullptr, GermanFrontEndWords(r), TextLanguage::German));
}

// Setting the tooltip also triggers the filter from ShowCausesAtOnce. After a good run the note
// waits for hovering, and an empty text clears the cause left by an earlier run.
void ShowRunOutcome(QLineEdit& statusField, const FlashResult& result) {
  statusField.setToolTip(result ? SlowPortRunText(result.port) : FlashFailureText(result));
}

}  // namespace quobin
