// The temporary files outputs are written to before they take their target's name, shared by OutputFile and
// OutputBatch.
#pragma once

#include <QString>

// The file a write to `path` lands in: symbolic links followed (also a dangling one).
QString outputTarget(const QString& path);

// Creates a new, empty temporary file in `folder` (hidden, named with this process's id for removeOutputLeftovers)
// and returns its open write-only descriptor, or -1 with errno set. *temp receives its path.
int createOutputTemporary(const QString& folder, QString* temp);

// Removes the temporary files that writers no longer running left in the folder.
void removeOutputLeftovers(const QString& folder);
