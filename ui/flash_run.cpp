#include "ui/flash_run.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QString>
#include <algorithm>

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
  try {
    if (!LoadHexFile(path, listener)) return HexLoadOutcome::NotOpened;
  } catch (const HexReadError& error) {
    QMessageBox::critical(window, Caption(window),
                          QStringLiteral("Lesefehler in \"%1\": %2")
                              .arg(QFile::decodeName(error.path().c_str()),
                                   QString::fromLocal8Bit(error.reason().c_str())));
    return HexLoadOutcome::ReadError;
  }
  const std::size_t dropped = LastHexLoadStats().bytesDropped;
  if (dropped > 0) {
    QMessageBox::warning(
        window, Caption(window),
        QStringLiteral("%1 Bytes von \"%2\" liegen oberhalb der Adresse %3 und werden nicht "
                       "programmiert.")
            .arg(dropped)
            .arg(QFile::decodeName(path.c_str()))
            .arg(kFlashImageSize - 1));
  }
  return HexLoadOutcome::Loaded;
}

}  // namespace quobin
