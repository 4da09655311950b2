// Writing an output file whole: through a temporary file for regular files, directly into pipes and devices.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` as the content of `path`. A new file or an existing regular file (also through a symbolic link) is
// written to a temporary file beside it and renamed over it, so a failure leaves the old content untouched. An
// existing target that is not a regular file (a FIFO, a character device, a link to one) is opened and written
// directly, since renaming over it would replace the node. On failure returns false and, when `error` is given,
// the system's reason.
bool writeOutputFile(const QString& path, const QByteArray& data, QString* error = nullptr);
