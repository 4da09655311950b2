// Writing an output file whole: through a temporary file for regular files, directly into pipes and devices.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFileDevice;
class QIODevice;

// Writes `data` as the content of `path`. A new file or an existing regular file (also through a symbolic link) is
// written to a temporary file beside it and renamed over it, so a failure leaves the old content untouched. An
// existing target that is not a regular file (a FIFO, a character device, a link to one) is opened and written
// directly, since renaming over it would replace the node. On failure returns false and, when `error` is given,
// the system's reason.
bool writeOutputFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// The same for an output written in parts: open(), writes to device(), then commit() makes it the content of the
// path (a temporary file renamed over a regular target). An output never committed leaves the target as it was.
class OutputFile
{
public:
    explicit OutputFile(const QString& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(QString* error = nullptr);
    QIODevice* device() const;
    bool commit(QString* error = nullptr);

private:
    QString m_path;
    std::unique_ptr<QFileDevice> m_file;
};
