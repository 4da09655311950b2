// An output written in full before it is put in place, holding no open file while it waits.
#pragma once

#include <QString>

#include <memory>

class DescriptorWriter;
class OutputOwner;
class QIODevice;

// open(), writes to device(), finish(): the output is then complete and synced in a hidden temporary file in the
// folder of `path` (links followed) and closed, so that a run may hold any number of them. The folder's owner (one
// locked file for all of them, OutputOwner) keeps removeOutputLeftovers off it meanwhile. deliver() gives it the name
// chosen by then: renamed into place on the same file system, copied through a temporary file of its own on another,
// written into an existing node that is not a regular file (a pipe, a device). An output never delivered is removed
// with this object; one left by a killed process goes with the next writer into its folder.
class StagedOutput
{
public:
    explicit StagedOutput(const QString& path);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // False, with the reason in *error (writeFailureReason), when the temporary file cannot be made.
    bool open(QString* error = nullptr);
    QIODevice* device() const;
    // Why a write to device() failed (writeFailureReason); empty while none has.
    QString writeFailure() const;
    // Writes out and syncs what was written and closes the file; false, with the reason, when that failed (the
    // output is then dropped).
    bool finish(QString* error = nullptr);
    // Puts the finished output in place at `path`; an existing file there must be writable and keeps its
    // permissions. On failure the output is dropped and the target left as it was.
    bool deliver(const QString& path, QString* error = nullptr);

private:
    bool copyTo(const QString& path, QString* error);
    bool fail(int systemError, QString* error);
    void discard();

    QString m_path;
    QString m_temp;
    int m_fd = -1;
    std::unique_ptr<DescriptorWriter> m_writer;
    std::shared_ptr<OutputOwner> m_owner;
};
