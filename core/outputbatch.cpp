#include "outputbatch.h"

#include "outputfile.h"
#include "randomid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Temporary names: hidden (folder listings skip them), with the writer's process id for the leftover check.
const QString TempPrefix = QStringLiteral(".nimbo-batch-");
const QString TempSuffix = QStringLiteral(".part");

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// The file a write to `path` lands in: symbolic links followed as QSaveFile follows them (also a dangling one).
QString resolvedTarget(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink() && depth < 40; ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// Calls fn(fd) on an open read-only descriptor of the path; false when it cannot be opened or fn fails.
template <typename Fn>
bool withDescriptor(const QString& path, int flags, Fn fn)
{
    const int fd = ::open(encoded(path).constData(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fn(fd);
    ::close(fd);
    return ok;
}

}  // namespace

OutputBatch::~OutputBatch()
{
    for (const Entry& entry : qAsConst(m_entries))
        ::unlink(encoded(entry.temp).constData());
}

bool OutputBatch::add(const QString& path, const QByteArray& data, QString* error)
{
    const QString target = resolvedTarget(path);
    struct stat existing;
    const bool exists = ::stat(encoded(target).constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return writeOutputFile(path, data, error);
    if (exists && ::access(encoded(target).constData(), W_OK) != 0) {
        if (error)
            *error = systemError(errno);
        return false;
    }

    const QString folder = QFileInfo(target).absolutePath();
    const QString temp = folder + QLatin1Char('/') + TempPrefix + QString::number(::getpid()) + QLatin1Char('-')
                         + randomId() + TempSuffix;
    const int fd = ::open(encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    bool ok = writeAll(fd, data);
    if (ok && exists)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    const int code = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(encoded(temp).constData());
        if (error)
            *error = systemError(code);
        return false;
    }
    m_entries.append({path, target, folder, temp});
    m_pending.insert(target, temp);
    return true;
}

QString OutputBatch::pending(const QString& path) const
{
    const auto found = m_pending.constFind(resolvedTarget(path));
    return found == m_pending.constEnd() ? QString() : found.value();
}

bool OutputBatch::commit(QStringList* failed)
{
    if (failed)
        failed->clear();
    // One sync per file system makes every temporary file durable before any of them takes a target's name. Where
    // that sync fails, each file of that folder is synced on its own, and one that cannot be is not put in place.
    QSet<QString> folders;
    for (const Entry& entry : qAsConst(m_entries))
        folders.insert(entry.folder);
    QSet<dev_t> synced;
    QSet<QString> unsynced;
    for (const QString& folder : qAsConst(folders)) {
        const bool ok = withDescriptor(folder, O_DIRECTORY, [&synced](int fd) {
            struct stat info;
            if (::fstat(fd, &info) != 0)
                return false;
            if (synced.contains(info.st_dev))
                return true;
            if (::syncfs(fd) != 0)
                return false;
            synced.insert(info.st_dev);
            return true;
        });
        if (!ok)
            unsynced.insert(folder);
    }

    bool ok = true;
    for (const Entry& entry : qAsConst(m_entries)) {
        const bool durable = !unsynced.contains(entry.folder)
                             || withDescriptor(entry.temp, 0, [](int fd) { return ::fdatasync(fd) == 0; });
        if (!durable || ::rename(encoded(entry.temp).constData(), encoded(entry.target).constData()) != 0) {
            ::unlink(encoded(entry.temp).constData());
            ok = false;
            if (failed)
                failed->append(entry.path);
        }
    }
    m_entries.clear();
    m_pending.clear();
    // The new names are durable once each folder is synced.
    for (const QString& folder : qAsConst(folders))
        withDescriptor(folder, O_DIRECTORY, [](int fd) { return ::fsync(fd) == 0; });
    return ok;
}

void OutputBatch::removeLeftovers(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({TempPrefix + QStringLiteral("*") + TempSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool numeric = false;
        const qint64 pid = name.mid(TempPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&numeric);
        // A writer that still runs keeps its files; a process id that no longer exists left them behind.
        if (numeric && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(encoded(QDir(folder).filePath(name)).constData());
    }
}
