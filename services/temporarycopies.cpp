// Private temporary copies of signed content.
#include "temporarycopies.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

// QTemporaryDir makes the folder with mode 0700 under an unpredictable name.
TemporaryCopies::TemporaryCopies() : m_dir(QDir::tempPath() + QStringLiteral("/nimbo-XXXXXX")) {}

bool TemporaryCopies::isValid() const
{
    return m_dir.isValid();
}

// Names that are empty, "." or "..", or that hold "/" or NUL could leave the subfolder or be cut
// short, so they are refused. Each accepted call makes a new numbered subfolder ("1", "2", ...),
// so copies with the same name never collide.
QString TemporaryCopies::newPath(const QString& fileName)
{
    if (!m_dir.isValid() || fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return QString();
    const QString folder = m_dir.filePath(QString::number(++m_count));
    if (!QDir().mkdir(folder))
        return QString();
    return folder + QLatin1Char('/') + fileName;
}

QString TemporaryCopies::add(const QString& fileName, const QByteArray& data)
{
    const QString path = newPath(fileName);
    if (path.isEmpty())
        return QString();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it only on commit, so a returned path never
    // names a partial file; a short write gives an empty result.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return QString();
    return file.fileName();
}

QString TemporaryCopies::addFile(const QString& fileName, const QString& source)
{
    if (source.isEmpty())
        return add(fileName, QByteArray());
    const QString path = newPath(fileName);
    // The source is moved only after a subfolder was made for it.
    return !path.isEmpty() && QFile::rename(source, path) ? path : QString();
}
