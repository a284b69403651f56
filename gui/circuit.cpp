#include "gui/circuit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>

namespace quobin {

namespace {

// The drawing's labels are set in DejaVu Sans: regular, bold (the part names) and oblique (the
// signal names). Where the program ships those files in a "fonts" folder beside it (the
// Windows folder), they are registered from there, so that the labels do not fall back to
// whatever face a system without DejaVu Sans offers; elsewhere the system's face is used.
constexpr const char* kProgramFontDir = "/fonts/";
constexpr const char* kLabelFaceFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
                                           "DejaVuSans-Oblique.ttf"};

void LoadLabelFaces() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  const QString dir = QCoreApplication::applicationDirPath() + QString::fromUtf8(kProgramFontDir);
  for (const char* file : kLabelFaceFiles) {
    const QString path = dir + QString::fromUtf8(file);
    if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
  }
}

}  // namespace

QImage CircuitBitmap(qreal scale) {
  if (scale < 1.0) scale = 1.0;
  LoadLabelFaces();
  QImage image(qRound(kCircuitWidth * scale), qRound(kCircuitHeight * scale),
               QImage::Format_RGB888);
  image.fill(Qt::white);
  QSvgRenderer renderer(QStringLiteral(":/gui/circuit.svg"));
  if (renderer.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
  }
  image.setDevicePixelRatio(scale);
  return image;
}

}  // namespace quobin
