#include "outputtemporary.h"

#include "randomid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

// Hidden (folder listings skip them), with the writer's process id for the one who finds them. A file that stands for
// itself is made under the name of a new one, locked, and only then takes the name of a temporary output: such a
// file is locked from the moment it bears that name.
const QString TempPrefix = QStringLiteral(".nimbo-batch-");
const QString TempSuffix = QStringLiteral(".part");
const QString NewSuffix = QStringLiteral(".new");

// A new file this young may be one whose writer has made it and not yet locked it.
const time_t FreshSeconds = 2;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The name of the file whose lock stands for this one's: "<prefix><pid>-<id>-<n><suffix>" belongs to
// "<prefix><pid>-<id><suffix>"; empty for a file that stands for itself.
QString ownerName(const QString& name)
{
    if (!name.endsWith(TempSuffix))
        return QString();
    const QString stem = name.mid(TempPrefix.size(), name.size() - TempPrefix.size() - TempSuffix.size());
    const QStringList parts = stem.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return QString();
    return TempPrefix + parts.at(0) + QLatin1Char('-') + parts.at(1) + TempSuffix;
}

// An open descriptor holding the lock of the regular file at `path`, or -1 when a live writer holds it, it is gone,
// or its file system keeps no locks.
int lockIfFree(const QString& path)
{
    // A writer's lock is exclusive, and some file systems lock only what is open for writing.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool lockedByWriter(const QString& path)
{
    const int fd = lockIfFree(path);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return QFileInfo::exists(path);
}

// True the first time a folder is named in this process.
bool firstTimeIn(const QString& folder)
{
    static std::mutex mutex;
    static QSet<QString> seen;
    std::lock_guard<std::mutex> lock(mutex);
    const QString key = QFileInfo(folder).absoluteFilePath();
    if (seen.contains(key))
        return false;
    seen.insert(key);
    return true;
}

}  // namespace

QString outputTarget(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink() && depth < 40; ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

int createOutputTemporary(const QString& folder, QString* temp, const QString& owner)
{
    if (firstTimeIn(folder))
        removeOutputLeftovers(folder);
    if (!owner.isEmpty()) {
        // The owner's lock stands for the file from the moment it is made, so it takes its final name at once.
        *temp = owner.left(owner.size() - TempSuffix.size()) + QLatin1Char('-') + randomId() + TempSuffix;
        return ::open(encoded(*temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    const QString base =
        folder + QLatin1Char('/') + TempPrefix + QString::number(::getpid()) + QLatin1Char('-') + randomId();
    const QByteArray made = encoded(base + NewSuffix);
    *temp = base + TempSuffix;
    const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Where the file system keeps no locks, nobody else can take the file's lock either, so none removes it.
    ::flock(fd, LOCK_EX);
    if (::rename(made.constData(), encoded(*temp).constData()) != 0) {
        const int failure = errno;
        ::unlink(made.constData());
        ::close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

void removeOutputLeftovers(const QString& folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({TempPrefix + QStringLiteral("*") + TempSuffix, TempPrefix + QStringLiteral("*") + NewSuffix},
                      QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const int fd = lockIfFree(path);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        const QString owner = ownerName(name);
        const bool stale = ::fstat(fd, &held) == 0
                           && (name.endsWith(TempSuffix) || std::time(nullptr) - held.st_mtime >= FreshSeconds)
                           && (owner.isEmpty() || !lockedByWriter(dir.filePath(owner)))
                           && ::lstat(encoded(path).constData(), &named) == 0 && named.st_ino == held.st_ino
                           && named.st_dev == held.st_dev;
        if (stale)
            ::unlink(encoded(path).constData());
        ::close(fd);
    }
}
