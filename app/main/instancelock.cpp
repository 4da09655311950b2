// The running instance's lock (an advisory lock the system drops with the process) and the hand-over to it.
#include "instancelock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long a later start keeps trying while the running instance starts to listen or stops.
constexpr int HandOverMs = 2000;
// A 20 ms pause within the 2000 ms window allows roughly 100 attempts.
constexpr useconds_t RetryPauseUs = 20000;
// How long one write may wait for the running instance to take the bytes.
constexpr int SendTimeoutS = 5;

enum class LockResult
{
    Taken,
    Busy,
    Unavailable
};

bool isPrivateFolder(const QByteArray& path)
{
    struct stat info
    {
    };
    // Accepts only a real directory (lstat does not follow a symlink) owned by the effective user,
    // with no group or other permission bits.
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & 077) == 0;
}

LockResult lockFile(const QString& path, int* fd)
{
    // O_NOFOLLOW refuses a symlink at the lock path, and O_CLOEXEC keeps started programs from
    // inheriting the descriptor. Mode 0600 applies only when the file is created.
    const int opened = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0)
        return LockResult::Unavailable;
    // A non-blocking exclusive flock. EWOULDBLOCK means another open file holds the lock (Busy);
    // any other error makes locking Unavailable.
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(opened);
        return busy ? LockResult::Busy : LockResult::Unavailable;
    }
    *fd = opened;
    return LockResult::Taken;
}

}  // namespace

InstanceLock::InstanceLock(const QString& key) : m_folder(runtimeFolder()), m_key(key), m_fd(-1) {}

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is absolute and passes the private-folder check.
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QFile::decodeName(runtime);

    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative or unset XDG_CACHE_HOME falls back to ~/.cache.
    if (!cache.startsWith(QLatin1Char('/')))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString parent = cache + QStringLiteral("/FarlonTechnology");
    const QString folder = parent + QStringLiteral("/run");
    QDir().mkpath(parent);
    const QByteArray encoded = QFile::encodeName(folder);
    // mkdir with mode 0700 for the run folder itself. An existing entry is accepted here and
    // checked below.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // A folder of the user made with wider rights is narrowed; one of another user is never used.
    struct stat info
    {
    };
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QString();
    // Narrowing to 0700 failing makes the folder unusable, so an empty string is returned.
    if ((info.st_mode & 077) != 0 && ::chmod(encoded.constData(), 0700) != 0)
        return QString();
    return folder;
}

QString InstanceLock::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_key;
}

QString InstanceLock::lockPath() const
{
    return socketPath() + QStringLiteral(".lock");
}

bool InstanceLock::isHeld() const
{
    return m_fd >= 0;
}

void InstanceLock::release()
{
    // Closing the descriptor drops the flock; the lock file stays on disk.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool InstanceLock::isIntact() const
{
    struct stat held
    {
    };
    struct stat there
    {
    };
    // Intact means the file now at lockPath is the very file held (same device and inode). A
    // removed or replaced lock file fails this check.
    return isHeld() && ::fstat(m_fd, &held) == 0 && ::lstat(QFile::encodeName(lockPath()).constData(), &there) == 0
           && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

bool InstanceLock::retake()
{
    const QString folder = runtimeFolder();
    // Retakes only in the same folder, since the socket path other starts connect to depends on
    // it.
    if (folder.isEmpty() || folder != m_folder)
        return false;
    int fd = -1;
    // While the held file is still at lockPath, this new open file's flock conflicts with the one
    // already held and reports Busy. So retake succeeds only after the file was removed or
    // replaced.
    if (lockFile(lockPath(), &fd) != LockResult::Taken)
        return false;
    // The old descriptor is closed only after the new lock is taken, leaving no moment without a
    // lock.
    release();
    m_fd = fd;
    return true;
}

InstanceLock::HandOver InstanceLock::acquireOrHandOver(const QByteArray& message)
{
    if (isHeld())
        return HandOver::Acquired;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // An empty folder counts as Unavailable.
        const LockResult result = m_folder.isEmpty() ? LockResult::Unavailable : lockFile(lockPath(), &m_fd);
        if (result == LockResult::Taken)
            return HandOver::Acquired;
        if (result == LockResult::Unavailable) {
            qDebug("Unable to create single instance.");
            // Without a usable lock, this start runs as the instance anyway, without the
            // single-instance guard.
            return HandOver::Acquired;
        }
        // Busy means another instance holds the lock, so the request goes to its socket. Until the
        // time runs out, a failed send is retried, because that instance may not listen yet or may
        // be stopping and freeing the lock.
        if (sendToSocket(socketPath(), message))
            return HandOver::Delivered;
        if (timer.elapsed() >= HandOverMs) {
            // errno here is the one sendToSocket preserved from its last attempt.
            qWarning("The running instance did not take the request: %s", std::strerror(errno));
            return HandOver::Undelivered;
        }
        ::usleep(RetryPauseUs);
    }
}

bool sendToSocket(const QString& socketPath, const QByteArray& message)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // sun_path must hold the path plus a terminating NUL. The address is zero-initialised, so the
    // byte after the copied path is NUL.
    if (path.size() >= int(sizeof(address.sun_path))) {
        errno = ENAMETOOLONG;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // With SO_SNDTIMEO, a send blocked for 5 s fails instead of hanging. The result of setsockopt
    // is not checked.
    const timeval limit{SendTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    bool written = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    qint64 offset = 0;
    while (written && offset < message.size()) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE. The loop
        // continues after partial sends until every byte has gone.
        const ssize_t sent = ::send(fd, message.constData() + offset, size_t(message.size() - offset), MSG_NOSIGNAL);
        // A send interrupted by a signal is retried.
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            written = false;
        else
            offset += sent;
    }
    // errno is saved around close, so the caller sees the error of connect or send.
    const int sendError = errno;
    ::close(fd);
    errno = sendError;
    return written;
}
