// The window speaks German, the toolkit's own dialogs included: Qt's German catalog for its
// file dialog, message box buttons and context menus, and German words for the reasons a file
// could not be read.
#pragma once

#include <QString>
#include <string>

namespace quobin {

// Installs Qt's German catalog (qtbase_de from Qt's translations folder, Debian's
// qt6-translations-l10n) once per process; needs the application object. Without the catalog
// the toolkit's texts stay English. Called before any dialog is created: the dialogs take
// their texts when they are made.
void LoadToolkitTranslations();

// True when the catalog was found and installed (tests).
bool HaveToolkitTranslations();

// The reason of a failed read or close in German, for the common causes (errno values);
// `fallback`, the system's own text, for the others.
QString ReadErrorReason(int error, const std::string& fallback);

}  // namespace quobin
