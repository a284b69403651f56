// What the two programming panels share: the status field and progress bar as the sinks of
// the programming sequence, the message processing that lets the window repaint during a
// run, the hex load with its error box, and the guard that keeps a second click from
// starting a run inside the running one.
#pragma once

#include <functional>
#include <string>

#include "hex/hex_image.h"
#include "isp/failure_words.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"

class QAbstractButton;
class QFontMetrics;
class QLineEdit;
class QProgressBar;
class QString;
class QWidget;

namespace quobin {

class LineEditStatus final : public StatusSink {
 public:
  explicit LineEditStatus(QLineEdit& edit) : edit_(edit) {}
  void ShowStatus(const std::string& text) override;

 private:
  QLineEdit& edit_;
};

class ProgressBarProgress final : public ProgressSink {
 public:
  explicit ProgressBarProgress(QProgressBar& bar) : bar_(bar) {}
  // A Qt bar with the range 0 to 0 runs a busy animation; a run of no pages shows an empty
  // bar instead (range 0 to 1 at 0).
  void SetMaximum(int maximum) override;
  void SetPosition(int position) override;

 private:
  QProgressBar& bar_;
};

// Lets pending window events through, so that status texts and the memo repaint.
void ProcessPendingMessages();

// Why a run ended in "   Fehler", in a sentence of the window's language; empty on success.
QString FlashFailureText(const FlashResult& result);
// Why a session could not enter programming mode (no port, no echo, another part, the port's
// timing, the chip's clock), in the same words; empty for a failure of another kind.
QString EntryFailureText(const SessionResult& result);
// `why` for a failure while entering programming mode again after the chip had left it at
// `where` ("nach Seite 3").
QString ReentryFailedText(const QString& where, const QString& why);
// The words of a failure the window gives in German by its own means: the port as it names
// ports, the system's reason for a refused line call.
FrontEndWords GermanFrontEndWords(const SessionResult& result);
// The port's own fault (PortUnfit), as a run measured it or, `predicted`, as the port check
// expects a run to find it.
QString PortUnfitText(const PortReport& port, bool predicted = false);
// After a good run with the slow-port profile: how it went (CTS from status reports) and, with
// RES held, that the program starts once RES is released; empty for any other run.
QString SlowPortRunText(const PortReport& port);
// Puts the cause of a failed run (or nothing, after a good one) on the status field's tooltip;
// the field itself keeps the run's status text.
void ShowRunOutcome(QLineEdit& statusField, const FlashResult& result);

// The first step of a run on the chip, after its dialogs: when no port is open, or the open
// one's device has gone (the board or adapter was not there when the window opened it, or went
// later), `openPortAgain` chooses the chosen port once more, and the lines it raised go off
// again as the run's quieting left them. Does nothing while the port is there.
void PortBackForRun(const std::function<void()>& openPortAgain);

// The status field's cause is seen without hovering: when a run gives the field a cause while
// it shows "   Fehler", the cause shows at once as a tooltip beside the field for
// kCauseShownMs (the field keeps its text); a tooltip of the field shown by hovering is the
// same. Both are broken into lines that fit the screen.
inline constexpr int kCauseShownMs = 10000;
void ShowCausesAtOnce(QLineEdit& statusField);
// `text` broken at spaces into lines no wider than `maxWidth` pixels in `metrics` (a word wider
// than that stands on a line of its own); the lines it had stay.
QString WrappedToWidth(const QString& text, const QFontMetrics& metrics, int maxWidth);

// Held by a programming click handler from its first step to its end. A click that arrives
// while another handler holds it (at one of the run's message points) is ignored: it would
// reload the image under the running sequence and drive the lines in the middle of a page.
class ProgrammingHandlerRun {
 public:
  ProgrammingHandlerRun();
  ~ProgrammingHandlerRun();
  ProgrammingHandlerRun(const ProgrammingHandlerRun&) = delete;
  ProgrammingHandlerRun& operator=(const ProgrammingHandlerRun&) = delete;
  // False when another run held the guard already: the handler returns at once.
  explicit operator bool() const { return owner_; }

 private:
  bool owner_;
};

// True while a programming click handler runs. It is the one guard of every handler that
// reaches the port (clicks, keys, line boxes, the baud box, the tab change, both timers): the
// sequence holds the lines from its first step to its last and lets the window's messages
// through at two points, and a handler that ran there would drive the lines in the middle of
// the sequence, which could then still end in "   ok". Such a handler returns at once.
bool ProgrammingHandlerActive();

// The guard for the handler of a check box: true while a programming handler runs, and the
// box, which the click has already toggled, goes back to the tick it had (without running its
// handler again), so that it still shows the state of its line.
bool RefusedDuringProgramming(QAbstractButton& box);

enum class HexLoadOutcome {
  Loaded,     // the file was read to its end; the image holds it
  NotOpened,  // nothing happened: no listener call, image unchanged
  ReadError,  // the file opened but could not be read: the error box was shown
  Refused,    // read, but no program for the chip: the warning box said why
};

// LoadHexFile with the window's reports: a read or close error after the open shows the
// toolkit's error box (naming the file and the error) over `window`. A file that gives the
// flash no data byte (an ELF file, other text) or has data past the chip's flash is refused
// with a warning box that says what it seems to be or how far it reaches, so that nothing is
// erased for it.
HexLoadOutcome LoadHexForProgramming(QWidget* window, const std::string& path,
                                     HexLoadListener* listener);

}  // namespace quobin
