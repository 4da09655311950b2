#include "stagedoutput.h"

#include "descriptorwriter.h"
#include "filesync.h"
#include "outputfile.h"
#include "outputowner.h"
#include "outputtemporary.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

}  // namespace

StagedOutput::StagedOutput(const QString& path) : m_path(path) {}

StagedOutput::~StagedOutput()
{
    discard();
}

bool StagedOutput::open(QString* error)
{
    discard();
    const QString target = outputTarget(m_path);
    struct stat existing;
    // A name that cannot be looked up (too long, under a file) can take no output.
    if (::stat(encoded(target).constData(), &existing) != 0 && errno != ENOENT)
        return fail(errno, error);
    const QString folder = QFileInfo(target).absolutePath();
    m_owner = OutputOwner::in(folder);
    if (!m_owner)
        return fail(errno, error);
    m_fd = createOutputTemporary(folder, &m_temp, m_owner->path());
    if (m_fd < 0) {
        m_temp.clear();
        return fail(errno, error);
    }
    m_writer.reset(new DescriptorWriter(m_fd));
    return true;
}

QIODevice* StagedOutput::device() const
{
    return m_writer.get();
}

QString StagedOutput::writeFailure() const
{
    return m_writer && m_writer->failure() != 0 ? writeFailureReason(m_writer->failure()) : QString();
}

bool StagedOutput::finish(QString* error)
{
    if (m_fd < 0)
        return fail(EBADF, error);
    if (!m_writer->writePending())
        return fail(m_writer->failure(), error);
    // The data is on the disk before the file can take the target's name.
    if (syncFileData(m_fd) != 0)
        return fail(errno, error);
    m_writer.reset();
    const int fd = m_fd;
    m_fd = -1;
    // From here on the owner's lock stands for the file's own.
    return ::close(fd) == 0 || fail(errno, error);
}

bool StagedOutput::deliver(const QString& path, QString* error)
{
    if (m_fd >= 0 || m_temp.isEmpty())
        return fail(EBADF, error);
    const QString target = outputTarget(path);
    struct stat existing;
    const bool exists = ::stat(encoded(target).constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno, error);
    struct stat folder;
    struct stat here;
    if (::stat(encoded(QFileInfo(target).absolutePath()).constData(), &folder) != 0
        || ::stat(encoded(m_temp).constData(), &here) != 0)
        return fail(errno, error);
    // No rename reaches another file system, and renaming over a pipe or a device would replace the node.
    if ((exists && !S_ISREG(existing.st_mode)) || folder.st_dev != here.st_dev)
        return copyTo(path, error);
    if (exists) {
        if (::access(encoded(target).constData(), W_OK) != 0) {
            const int refusal = errno;
            discard();
            if (error)
                *error = existingFileRefusal(refusal);
            return false;
        }
        if (::chmod(encoded(m_temp).constData(), existing.st_mode & 07777) != 0)
            return fail(errno, error);
    }
    if (::rename(encoded(m_temp).constData(), encoded(target).constData()) != 0)
        return fail(errno, error);
    m_temp.clear();
    m_owner.reset();
    // The new name is durable once the folder is synced; the output is in place whatever this gives.
    const int fd = ::open(encoded(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool StagedOutput::copyTo(const QString& path, QString* error)
{
    const int in = ::open(encoded(m_temp).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(errno, error);
    OutputFile copy(path);
    bool copied = copy.open(error);
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (copied) {
        const ssize_t got = ::read(in, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            copied = false;
            if (error)
                *error = writeFailureReason(errno);
        }
        if (got <= 0)
            break;
        copy.device()->write(block.constData(), got);
    }
    ::close(in);
    // A failed write of the copy is reported by its commit, with its reason.
    copied = copied && copy.commit(error);
    discard();
    return copied;
}

bool StagedOutput::fail(int systemError, QString* error)
{
    discard();
    if (error)
        *error = writeFailureReason(systemError);
    return false;
}

void StagedOutput::discard()
{
    m_writer.reset();
    // Removed while a lock still stands for it.
    if (!m_temp.isEmpty())
        ::unlink(encoded(m_temp).constData());
    m_temp.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_owner.reset();
}
