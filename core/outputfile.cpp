#include "outputfile.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

// True when the path names an existing node (links followed) that is not a regular file.
bool isSpecialTarget(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool writeDirect(const QString& path, const QByteArray& data, QString* error)
{
    // Unbuffered, so a short write (a full device, a closed pipe) is seen here and not lost in a late flush.
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

bool writeReplacing(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

}  // namespace

bool writeOutputFile(const QString& path, const QByteArray& data, QString* error)
{
    if (isSpecialTarget(path))
        return writeDirect(path, data, error);
    return writeReplacing(path, data, error);
}

OutputFile::OutputFile(const QString& path) : m_path(path) {}

OutputFile::~OutputFile() = default;

bool OutputFile::open(QString* error)
{
    if (isSpecialTarget(m_path)) {
        m_file.reset(new QFile(m_path));
        if (m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return true;
    } else {
        m_file.reset(new QSaveFile(m_path));
        if (m_file->open(QIODevice::WriteOnly))
            return true;
    }
    if (error)
        *error = m_file->errorString();
    return false;
}

QIODevice* OutputFile::device() const
{
    return m_file.get();
}

bool OutputFile::commit(QString* error)
{
    QSaveFile* save = qobject_cast<QSaveFile*>(m_file.get());
    const bool ok = save ? save->commit() : m_file->error() == QFileDevice::NoError;
    if (!ok && error)
        *error = m_file->errorString();
    return ok;
}
