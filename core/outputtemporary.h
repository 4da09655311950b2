// The temporary files outputs are written to before they take their target's name, shared by OutputFile and
// OutputBatch.
#pragma once

#include <QString>

// The file a write to `path` lands in: symbolic links followed (also a dangling one).
QString outputTarget(const QString& path);

// Creates a new, empty temporary file in `folder` (hidden, named with this process's id) and returns its open
// write-only descriptor, or -1 with errno set. *temp receives its path. The descriptor holds a lock on the file for
// as long as it stays open: that lock tells removeOutputLeftovers that the file's writer lives. A file closed before
// it takes its target's name names an `owner` instead, a temporary file of the same folder whose descriptor stays
// open and locked meanwhile (a batch's, an OutputOwner); such a file is not locked itself. The first file a process
// makes in a folder is preceded by removeOutputLeftovers of that folder.
int createOutputTemporary(const QString& folder, QString* temp, const QString& owner = QString());

// Removes the temporary files that writers no longer running left in the folder: those that neither their own
// descriptor nor their owner's holds locked (and a file just being made only once it is no longer fresh). What a
// live writer holds is never touched, whatever process now bears the id in a file's name.
void removeOutputLeftovers(const QString& folder);
