// The toolkit's own texts in German (its file dialog, message box buttons and context menus),
// for both windows: the tool's and the simulated board's.
#pragma once

namespace quobin {

// Installs Qt's German catalog (qtbase_de from Qt's translations folder, Debian's
// qt6-translations-l10n) once per process; needs the application object. Without the catalog
// the toolkit's texts stay English. Called before any dialog is created: the dialogs take
// their texts when they are made.
void LoadToolkitTranslations();

// True when the catalog was found and installed (tests).
bool HaveToolkitTranslations();

}  // namespace quobin
