#include "outputfile.h"

#include "descriptorwriter.h"
#include "filesync.h"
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

bool writeOutputFile(const QString& path, const QByteArray& data, QString* error)
{
    OutputFile out(path);
    if (!out.open(error))
        return false;
    // A failed write is reported by commit, with its reason.
    out.device()->write(data);
    return out.commit(error);
}

OutputFile::OutputFile(const QString& path) : m_path(path) {}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(QString* error)
{
    discard();
    m_target = outputTarget(m_path);
    const QByteArray target = encoded(m_target);
    struct stat existing;
    const bool exists = ::stat(target.constData(), &existing) == 0;
    // A name that cannot be looked up (too long, under a file) can take no output.
    if (!exists && errno != ENOENT)
        return fail(errno, error);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A pipe or device is written into, as renaming over it would replace the node.
        m_fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_fd < 0)
            return fail(errno, error);
    } else {
        if (exists && ::access(target.constData(), W_OK) != 0) {
            if (error)
                *error = existingFileRefusal(errno);
            return false;
        }
        m_fd = createOutputTemporary(QFileInfo(m_target).absolutePath(), &m_temp);
        if (m_fd < 0) {
            m_temp.clear();
            return fail(errno, error);
        }
        // An existing file keeps its permissions.
        if (exists && ::fchmod(m_fd, existing.st_mode & 07777) != 0)
            return fail(errno, error);
    }
    m_writer.reset(new DescriptorWriter(m_fd));
    return true;
}

QIODevice* OutputFile::device() const
{
    return m_writer.get();
}

QString OutputFile::writeFailure() const
{
    return m_writer && m_writer->failure() != 0 ? writeFailureReason(m_writer->failure()) : QString();
}

bool OutputFile::commit(QString* error)
{
    if (m_fd < 0)
        return fail(EBADF, error);
    if (!m_writer->writePending())
        return fail(m_writer->failure(), error);
    // The data is on the disk before the file takes the target's name.
    if (!m_temp.isEmpty() && syncFileData(m_fd) != 0)
        return fail(errno, error);
    // A second descriptor keeps the temporary file's lock until it has its name: closed, it would be free for
    // another run to take for a dead writer's leftover.
    const int held = m_temp.isEmpty() ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    const int fd = m_fd;
    m_fd = -1;
    int failure = ::close(fd) == 0 ? 0 : errno;
    if (failure == 0 && !m_temp.isEmpty() && ::rename(encoded(m_temp).constData(), encoded(m_target).constData()) != 0)
        failure = errno;
    if (held >= 0)
        ::close(held);
    if (failure != 0)
        return fail(failure, error);
    if (m_temp.isEmpty())
        return true;
    m_temp.clear();
    // The new name is durable once the folder is synced; the output is in place whatever this gives.
    const int folder =
        ::open(encoded(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool OutputFile::fail(int systemError, QString* error)
{
    discard();
    if (error)
        *error = writeFailureReason(systemError);
    return false;
}

void OutputFile::discard()
{
    m_writer.reset();
    // Removed while its lock is still held.
    if (!m_temp.isEmpty())
        ::unlink(encoded(m_temp).constData());
    m_temp.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
