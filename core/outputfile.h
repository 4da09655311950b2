// Writing an output file whole: through a temporary file for regular files, directly into pipes and devices.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class DescriptorWriter;

// Writes `data` as the content of `path`. A new file or an existing regular file (also through a symbolic link) is
// written to a temporary file beside it, synced to the disk and renamed over it; a failed write, sync or close
// removes the temporary file and leaves the old content untouched. An existing target that is not a regular file
// (a FIFO, a character device, a link to one) is opened and written directly, since renaming over it would replace
// the node. On failure returns false and, when `error` is given, the reason in the user's words (writeFailureReason).
bool writeOutputFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// The same for an output written in parts: open(), writes to device(), then commit() makes it the content of the
// path. An output never committed, or whose commit fails, leaves the target as it was.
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
    // Why a write to device() failed (writeFailureReason); empty while none has. A writer that gave up on a failed
    // write tells the user this.
    QString writeFailure() const;

private:
    bool fail(int systemError, QString* error);
    void discard();

    QString m_path;
    QString m_target;
    QString m_temp;  // empty when the target is written directly
    int m_fd = -1;
    std::unique_ptr<DescriptorWriter> m_writer;
};
