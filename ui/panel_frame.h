// A panel: a frame that shows its caption centred (as a toolkit panel does) and that can
// carry a raised outer bevel. Panels are created with the bevel; FormCreate takes it off.
#pragma once

#include <QFrame>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quobin {

class PanelFrame : public QFrame {
  Q_OBJECT
 public:
  PanelFrame(const QString& objectName, const QString& caption, QWidget* parent);

  const QString& Caption() const { return caption_; }
  // true: a raised one-pixel bevel; false: none.
  void SetOuterBevel(bool raised);
  bool HasOuterBevel() const { return frameShape() != QFrame::NoFrame; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// Places a widget at the given left, top, width and height of its parent.
void Place(QWidget* widget, int left, int top, int width, int height);

// The controls of the panels, made with their name as object name, at their place. A font
// of `fontPixels` is "MS Sans Serif" of that character height (SansFont); 0 keeps the
// window's font (the 8-point face).
// A label sizes itself to its text.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  int fontPixels = 0);
QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption);
QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& text, int fontPixels = 0);
// A memo wraps long lines at its width and has no scroll bars; Enter starts a new line.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, int left, int top, int width,
                         int height, const QString& text, bool readOnly = false);
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption, bool ticked = false, int fontPixels = 0);
// Range 0 to 10, at 0, no text.
QProgressBar* MakeProgressBar(QWidget* parent, const char* name, int left, int top, int width,
                              int height);
QGroupBox* MakeGroupBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption);

}  // namespace quobin
