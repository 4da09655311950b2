// Many output files written with one durability cost: every file to a temporary file first, then all committed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>

class DescriptorWriter;
class OutputFile;
class OutputOwner;
class QIODevice;

// The outputs of one batch (a folder command, a multi-file worker). Each `add` writes its data to a hidden
// temporary file in the target's folder and leaves the target untouched. `commit` makes all of them durable (each
// file's data synced, several at a time), renames each over its target in the order added and syncs each target
// folder once.
// A process killed before or during `commit` leaves every existing target either as it was or wholly replaced,
// never a partial file under a target's name; its temporary files stay until the next writer into that folder
// finds them (removeOutputLeftovers). While the batch lives, one locked temporary file in each of its folders
// stands for its closed ones.
// Targets are resolved as OutputFile resolves them: links are followed, an existing target must be writable and
// keeps its permissions. An existing target that is not a regular file (a FIFO, a device) is written into at once
// (writeOutputFile), as renaming over it would replace the node.
class OutputBatch
{
public:
    OutputBatch();
    // Temporary files not committed are removed.
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Writes the data for `path`; false, with the reason in *error (writeFailureReason), when it cannot be written.
    // *opened tells whether the output could be opened, so that what failed was the writing.
    bool add(const QString& path, const QByteArray& data, QString* error = nullptr, bool* opened = nullptr);

    // The same for data written in parts: begin hands out the device its data is written to (null, with the
    // reason in *error, when the output cannot be opened); finish ends it, false with the reason when a write
    // failed. One output is written at a time; an output begun and not finished is dropped by the next begin,
    // commit or the destructor.
    QIODevice* begin(const QString& path, QString* error = nullptr);
    bool finish(QString* error = nullptr);
    // Why a write to the begun output's device failed (writeFailureReason); empty while none has.
    QString writeFailure() const;

    // The temporary file holding what was added for `path` and not yet committed; empty when there is none. A
    // reader of the batch's own outputs reads that file to see the content the target will have.
    QString pending(const QString& path) const;

    // Commits every added file; false when any could not be put in place. *failed receives the target paths
    // (as given to add) that kept their old state, *reasons why each (writeFailureReason), in the same order. The
    // batch is empty afterwards.
    bool commit(QStringList* failed = nullptr, QStringList* reasons = nullptr);

private:
    struct Entry
    {
        QString path;    // as given to add
        QString target;  // links resolved
        QString folder;  // the target's folder, where the temporary file is
        QString temp;
    };
    void dropOpen();

    QList<Entry> m_entries;
    // The locked temporary file of each folder that the batch's files there name as their owner.
    QHash<QString, std::shared_ptr<OutputOwner>> m_owners;
    QHash<QString, QString> m_pending;  // resolved target -> its latest temporary file
    // The output begun and not yet finished: written directly (not a regular file) or to its temporary file.
    std::unique_ptr<OutputFile> m_direct;
    std::unique_ptr<DescriptorWriter> m_writer;
    Entry m_open;
    int m_fd = -1;
    bool m_keepMode = false;
    mode_t m_mode = 0;
};
