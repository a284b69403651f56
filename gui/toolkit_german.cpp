#include "gui/toolkit_german.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

// The port module describes a device in English words ("simulated board ./COM3",
// "/dev/ttyUSB0 (link ./COM2)", "no device (./COM4 is neither a link nor a socket)"); the
// menu's tips say it in German. Paths stay as they are.
}  // namespace quobin
