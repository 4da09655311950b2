// The temporary certificate copies behind the reports' "подробнее" links: one private folder per process.
#pragma once

#include <QString>

namespace certcopyfiles {

// The process's folder of certificate copies: made on first use in the system temporary folder, readable by the
// owner only (mode 0700), and removed with every copy in it when the program ends. Empty when it cannot be made.
QString folder();

// Writes the certificate's DER into the folder as randomId + ".tmp"; the copy's path, or empty when it cannot be
// written. The copy stays until the program ends or its reader deletes it.
QString save(const unsigned char* der, unsigned long size);

// For a program that prints its reports and never shows their links (the console): save writes nothing and
// returns an empty path, so a report goes without its links, as when a copy cannot be written.
void skipCopies();

}  // namespace certcopyfiles
