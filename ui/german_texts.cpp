#include "ui/german_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cerrno>

namespace quobin {

namespace {

constexpr const char* kToolkitCatalog = "qtbase_de";

struct Catalog {
  bool tried = false;
  bool installed = false;
};

Catalog& TheCatalog() {
  static Catalog catalog;
  return catalog;
}

}  // namespace

void LoadToolkitTranslations() {
  Catalog& catalog = TheCatalog();
  if (catalog.tried || QCoreApplication::instance() == nullptr) return;
  catalog.tried = true;
  // Owned by the application object, which outlives every window.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QString::fromLatin1(kToolkitCatalog),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    catalog.installed = QCoreApplication::installTranslator(translator);
  }
  if (!catalog.installed) delete translator;
}

bool HaveToolkitTranslations() {
  return TheCatalog().installed;
}

QString ReadErrorReason(int error, const std::string& fallback) {
  switch (error) {
    case EIO:
      return QStringLiteral("Ein-/Ausgabefehler");
    case EACCES:
    case EPERM:
      return QStringLiteral("Zugriff verweigert");
    case ENOENT:
      return QStringLiteral("Datei nicht gefunden");
    case EISDIR:
      return QStringLiteral("Ist ein Ordner");
    case ENXIO:
    case ENODEV:
      return QStringLiteral("Gerät nicht vorhanden");
    case ENOMEM:
      return QStringLiteral("Nicht genug Speicher");
    case ETIMEDOUT:
      return QStringLiteral("Zeitüberschreitung");
#ifdef ESTALE  // a network file system's error, which not every C library names
    case ESTALE:
      return QStringLiteral("Datei auf dem Netzlaufwerk nicht mehr gültig");
#endif
    case EINTR:
      return QStringLiteral("Lesen unterbrochen");
    case ENOSPC:
      return QStringLiteral("Kein Platz mehr auf dem Datenträger");
    case EOVERFLOW:
    case EFBIG:
      return QStringLiteral("Datei zu groß");
    default:
      return QString::fromLocal8Bit(fallback.c_str());
  }
}

}  // namespace quobin
