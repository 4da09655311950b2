#include "steadyfile.h"

#include <sys/stat.h>

SteadyFile::SteadyFile(const QString& name) : QFile(name) {}

bool SteadyFile::open(OpenMode mode)
{
    m_shortened = false;
    if (!QFile::open(mode))
        return false;
    // Whether it is a regular file and its size, from one look at the open file.
    struct stat status = {};
    m_openedSize = fstat(handle(), &status) == 0 && S_ISREG(status.st_mode) ? qint64(status.st_size) : -1;
    return true;
}

QString SteadyFile::readFailure() const
{
    if (m_shortened)
        return QStringLiteral("файл стал короче, пока его читали");
    return error() == QFileDevice::ReadError ? errorString() : QString();
}

qint64 SteadyFile::readData(char* data, qint64 maxSize)
{
    const qint64 got = QFile::readData(data, maxSize);
    // A regular file gives less than asked only at its end, which is where it was when the file was opened unless
    // the file is shorter now.
    if (got >= 0 && got < maxSize && m_openedSize >= 0 && size() < m_openedSize) {
        m_shortened = true;
        setErrorString(readFailure());
        return -1;
    }
    return got;
}
