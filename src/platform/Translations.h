#pragma once

// Qt's own texts (the standard dialogs' buttons, labels and menus) in the program's language,
// Japanese, from the translations Qt installs (Debian: qt6-translations-l10n).

// Installs Qt's Japanese translations into the running application once; false when they are
// not installed, and Qt's dialogs then stay in English.
bool InstallQtTranslations();
