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
                                   ReadErrorReason(error.error(), error.reason())));
    return HexLoadOutcome::ReadError;
  }
  const std::size_t dropped = LastHexLoadStats().bytesDropped;
  if (dropped > 0) {
    // One pass over all the numbers, so that a file name holding "%2" stays as it is.
    const QString file = QFile::decodeName(path.c_str());
    const QString top = QString::number(kFlashImageSize - 1);
    const QString text = dropped == 1
                             ? QStringLiteral(
                                   "1 Byte von \"%1\" liegt oberhalb der Adresse %2 und wird nicht "
                                   "programmiert.")
                                   .arg(file, top)
                             : QStringLiteral(
                                   "%1 Bytes von \"%2\" liegen oberhalb der Adresse %3 und werden "
                                   "nicht programmiert.")
                                   .arg(QString::number(dropped), file, top);
    QMessageBox::warning(window, Caption(window), text);
  }
  return HexLoadOutcome::Loaded;
}

}  // namespace quobin
