#include "ui/fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QStringList>
#include <cstdlib>

namespace quobin {

namespace {

// Where Debian's fonts-wine puts the Windows faces. The package ships each bitmap face twice:
// as a .fon resource (sserife.fon, coure.fon) and as a TrueType file that carries the same
// bitmap strikes. Qt registers the .fon files but finds no Unicode glyphs in them (every
// character maps to glyph 0, so text falls back to another face), and a registered .fon
// would shadow the TrueType file; so only the TrueType files are loaded.
// A folder of the program that ships them (the Windows folder: "fonts" beside the program) is
// looked in first.
constexpr const char* kWineFontDir = "/usr/share/wine/fonts/";
constexpr const char* kProgramFontDir = "/fonts/";
constexpr const char* kSansFile = "ms_sans_serif.ttf";
constexpr const char* kCourierFile = "courier.ttf";
constexpr const char* kSansFamily = "MS Sans Serif";
constexpr const char* kCourierFamily = "Courier";

// The strikes of "MS Sans Serif" at 96 dpi, as sserife.fon describes them: the 8-, 10- and
// 12-point faces have lines of 13, 16 and 20 px with an internal leading of 2, 3 and 4 px,
// so characters of 11, 13 and 16 px. The TrueType file carries the same three strikes.
struct Strike {
  int characterHeight;
  int linePixels;  // the strike's size, as Qt selects it
};
constexpr Strike kSansStrikes[] = {{11, 13}, {13, 16}, {16, 20}};
constexpr int kWindowCharacterHeight = 11;  // the 8-point face: a text height of 13 px

// The TrueType file's table directory and its bitmap location table (EBLC): a header of
// 8 bytes, then one 48-byte record per strike, whose 46th byte is the strike's height in
// pixels (ppemY). The records point into the table by offsets from its start, so they can be
// put in any order.
constexpr int kSfntTableCountAt = 4;
constexpr int kSfntTablesAt = 12;
constexpr int kSfntTableRecordBytes = 16;
constexpr int kEblcStrikeCountAt = 4;
constexpr int kEblcStrikesAt = 8;
constexpr int kEblcStrikeBytes = 48;
constexpr int kEblcStrikePpemYAt = 45;

struct Face {
  QString family;      // registered family, empty when the file is missing or unreadable
  QList<int> strikes;  // the line heights Qt knows the face at
};

struct Faces {
  bool loaded = false;
  Face sans;
  Face courier;
};

Faces& TheFaces() {
  static Faces faces;
  return faces;
}

quint32 ReadBig(const QByteArray& data, qsizetype at, int bytes) {
  quint32 value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<quint8>(data[at + i]);
  return value;
}

// Where the EBLC table begins, or -1 when the file has none (or is cut short).
qsizetype FindEblc(const QByteArray& data) {
  if (data.size() < kSfntTablesAt) return -1;
  const int tables = static_cast<int>(ReadBig(data, kSfntTableCountAt, 2));
  for (int i = 0; i < tables; ++i) {
    const qsizetype record = kSfntTablesAt + qsizetype{i} * kSfntTableRecordBytes;
    if (record + kSfntTableRecordBytes > data.size()) return -1;
    if (data.mid(record, 4) != "EBLC") continue;
    const qsizetype at = ReadBig(data, record + 8, 4);
    const qsizetype length = ReadBig(data, record + 12, 4);
    return at + length <= data.size() && length >= kEblcStrikesAt ? at : -1;
  }
  return -1;
}

// Registers `family` from the file once per strike. Qt takes a bitmap face at the size of its
// first strike only, so the face would be known at one size whatever the file holds; each copy
// has another strike first, and Qt then knows the family at every size and picks the strike
// of the wanted one.
Face Register(const char* file, const char* wanted) {
  QFile in(QCoreApplication::applicationDirPath() + QString::fromUtf8(kProgramFontDir) +
           QString::fromUtf8(file));
  if (!in.open(QIODevice::ReadOnly)) {
    in.setFileName(QString::fromUtf8(kWineFontDir) + QString::fromUtf8(file));
    if (!in.open(QIODevice::ReadOnly)) return {};
  }
  const QByteArray data = in.readAll();
  const qsizetype eblc = FindEblc(data);
  int strikes = 1;
  if (eblc >= 0) {
    strikes = static_cast<int>(ReadBig(data, eblc + kEblcStrikeCountAt, 4));
    if (eblc + kEblcStrikesAt + qsizetype{strikes} * kEblcStrikeBytes > data.size()) strikes = 1;
  }
  Face face;
  for (int first = 0; first < strikes; ++first) {
    QByteArray copy = data;
    if (eblc >= 0) {
      const qsizetype a = eblc + kEblcStrikesAt, b = a + qsizetype{first} * kEblcStrikeBytes;
      const QByteArray record = copy.mid(b, kEblcStrikeBytes);
      copy.replace(b, kEblcStrikeBytes, copy.mid(a, kEblcStrikeBytes));
      copy.replace(a, kEblcStrikeBytes, record);
    }
    const int id = QFontDatabase::addApplicationFontFromData(copy);
    if (id < 0) continue;
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (family.compare(QString::fromUtf8(wanted), Qt::CaseInsensitive) != 0) continue;
      face.family = family;
      if (eblc >= 0) {
        face.strikes.append(static_cast<quint8>(copy[eblc + kEblcStrikesAt + kEblcStrikePpemYAt]));
      }
    }
  }
  return face;
}

// The bitmap strikes exist for 96 dpi only: on a screen that scales the layout, Qt draws the
// glyphs at their unscaled size on the scaled spacing, so there the outline faces stand in.
bool ScreenScalesLayout() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr && screen->devicePixelRatio() != 1.0;
}

// Of the strikes the face is known at, the one nearest to `linePixels`.
int NearestStrike(const Face& face, int linePixels) {
  int best = face.strikes.isEmpty() ? linePixels : face.strikes.first();
  for (int strike : face.strikes) {
    if (std::abs(strike - linePixels) < std::abs(best - linePixels)) best = strike;
  }
  return best;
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

QFont WindowFont() {
  return SansFont(kWindowCharacterHeight);
}

QFont SansFont(int characterHeight) {
  LoadWindowFonts();
  QFont font;
  const Face& sans = TheFaces().sans;
  if (!sans.family.isEmpty()) {
    // The strike whose characters come nearest to the height asked for.
    const Strike* chosen = &kSansStrikes[0];
    for (const Strike& strike : kSansStrikes) {
      if (std::abs(strike.characterHeight - characterHeight) <
          std::abs(chosen->characterHeight - characterHeight))
        chosen = &strike;
    }
    font.setFamily(sans.family);
    font.setPixelSize(NearestStrike(sans, chosen->linePixels));
  } else {
    // An outline face's pixel size is its em, about the height of its characters.
    font.setFamilies({QString::fromUtf8(kSansFamily), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(characterHeight);
  }
  return font;
}

QFont CourierFont(int characterHeight) {
  LoadWindowFonts();
  QFont font;
  const Face& courier = TheFaces().courier;
  if (!courier.family.isEmpty()) {
    font.setFamily(courier.family);
    font.setPixelSize(NearestStrike(courier, characterHeight));
  } else {
    font.setFamilies({QString::fromUtf8(kCourierFamily), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
    font.setPixelSize(characterHeight);
  }
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

bool HaveBitmapSans() {
  LoadWindowFonts();
  return !TheFaces().sans.family.isEmpty();
}

bool HaveBitmapCourier() {
  LoadWindowFonts();
  return !TheFaces().courier.family.isEmpty();
}

}  // namespace quobin
