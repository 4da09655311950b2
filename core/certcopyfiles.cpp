// The private folder of certificate copies: made with mkdtemp, emptied and removed when the process ends.
#include "certcopyfiles.h"

#include "randomid.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace certcopyfiles {

namespace {

// Owns the folder for the life of the process. Removal at exit uses only the C library: it runs among the static
// destructors, after Qt's own may have run.
class Folder
{
public:
    Folder()
    {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/nimbo-certcopies-XXXXXX"));
        if (mkdtemp(pattern.data()))
            m_path = pattern.toStdString();
        else
            qCritical("Cannot create the folder of certificate copies in %s", qUtf8Printable(QDir::tempPath()));
    }

    ~Folder()
    {
        if (m_path.empty())
            return;
        if (DIR* dir = opendir(m_path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    unlink((m_path + '/' + entry->d_name).c_str());
            }
            closedir(dir);
        }
        rmdir(m_path.c_str());
    }

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    QString path() const { return QFile::decodeName(m_path.c_str()); }

private:
    std::string m_path;
};

}  // namespace

QString folder()
{
    static Folder instance;
    return instance.path();
}

namespace {

std::atomic<bool> s_skipped{false};

}  // namespace

QString save(const unsigned char* der, unsigned long size)
{
    if (s_skipped)
        return QString();
    const QString dir = folder();
    if (dir.isEmpty())
        return QString();
    QFile file(dir + QLatin1Char('/') + randomId() + QStringLiteral(".tmp"));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const qint64 length = static_cast<qint64>(size);
    if (file.write(reinterpret_cast<const char*>(der), length) != length || !file.flush()) {
        file.remove();
        return QString();
    }
    return file.fileName();
}

void skipCopies()
{
    s_skipped = true;
}

}  // namespace certcopyfiles
