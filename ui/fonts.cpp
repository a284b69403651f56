#include "ui/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace quobin {

namespace {

// Where Debian's fonts-wine puts the Windows faces. The package ships each bitmap face twice:
// as a .fon resource (sserife.fon, coure.fon) and as a TrueType file that carries the same
// bitmap strikes. Qt registers the .fon files but finds no Unicode glyphs in them (every
// character maps to glyph 0, so text falls back to another face), and a registered .fon
// would shadow the TrueType file; so only the TrueType files are loaded.
constexpr const char* kWineFontDir = "/usr/share/wine/fonts/";
constexpr const char* kSansFile = "ms_sans_serif.ttf";
constexpr const char* kCourierFile = "courier.ttf";
constexpr const char* kSansFamily = "MS Sans Serif";
constexpr const char* kCourierFamily = "Courier";

struct Faces {
  bool loaded = false;
  QString sans;  // registered family, empty when the file is missing or unreadable
  QString courier;
};

Faces& TheFaces() {
  static Faces faces;
  return faces;
}

// Registers one font file and returns the family it provides if it is `wanted`.
QString Register(const char* file, const char* wanted) {
  QString path = QString::fromUtf8(kWineFontDir) + QString::fromUtf8(file);
  if (!QFile::exists(path)) return {};
  int id = QFontDatabase::addApplicationFont(path);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  for (const QString& family : families) {
    if (family.compare(QString::fromUtf8(wanted), Qt::CaseInsensitive) == 0) return family;
  }
  return {};
}

// The bitmap strikes exist for 96 dpi only: on a screen that scales the layout, Qt draws the
// glyphs at their unscaled size on the scaled spacing, so there the outline faces stand in.
bool ScreenScalesLayout() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr && screen->devicePixelRatio() != 1.0;
}

}  // namespace

void LoadWindowFonts() {
  Faces& faces = TheFaces();
  if (faces.loaded) return;
  faces.loaded = true;
  if (ScreenScalesLayout()) return;
  faces.sans = Register(kSansFile, kSansFamily);
  faces.courier = Register(kCourierFile, kCourierFamily);
}

QFont SansFont(int pixels) {
  LoadWindowFonts();
  QFont font;
  const Faces& faces = TheFaces();
  if (!faces.sans.isEmpty()) {
    font.setFamily(faces.sans);
  } else {
    font.setFamilies({QString::fromUtf8(kSansFamily), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(pixels);
  return font;
}

QFont CourierFont(int pixels) {
  LoadWindowFonts();
  QFont font;
  const Faces& faces = TheFaces();
  if (!faces.courier.isEmpty()) {
    font.setFamily(faces.courier);
  } else {
    font.setFamilies({QString::fromUtf8(kCourierFamily), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
  }
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixels);
  return font;
}

bool HaveBitmapSans() {
  LoadWindowFonts();
  return !TheFaces().sans.isEmpty();
}

bool HaveBitmapCourier() {
  LoadWindowFonts();
  return !TheFaces().courier.isEmpty();
}

}  // namespace quobin
