// Qt's own texts (file dialogs, standard buttons, the print dialog) and the dates it formats for the user, in Russian
// whatever the locale of the session: every text of the program is Russian.
#pragma once

#include <QString>

// Installs Qt's Russian translations (qtbase_ru from Qt's translations folder) into the running application and makes
// Russian the default locale. Returns false, leaving Qt's texts as they were, when the translations are not installed.
bool installRussianQtTexts();

// A date in the compiler's __DATE__ form ("Dec  5 2019") as a Russian reader writes it ("5 декабря 2019"); the text
// itself when it is not such a date.
QString russianCompilerDate(const QString& compilerDate);
