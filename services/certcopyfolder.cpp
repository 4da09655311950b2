// The private folder of viewer copies: made with mkdtemp (mode 0700) and removed with everything in it.
#include "certcopyfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

CertCopyFolder::CertCopyFolder() = default;

CertCopyFolder::~CertCopyFolder() = default;

QString CertCopyFolder::copy(const QString& source)
{
    // The folder is made on the first copy; if that fails, m_dir stays empty and the next copy
    // tries again.
    if (!m_dir) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nimbo-certs-XXXXXX"));
        if (!dir->isValid()) {
            qCritical("Cannot create a temporary folder for certificate copies: %s",
                      qUtf8Printable(dir->errorString()));
            return QString();
        }
        m_dir = std::move(dir);
    }
    // completeBaseName drops only the last suffix, so "/x/cert.pem.crt" gives "cert.pem.cer", and
    // sources with the same base name replace each other's copy.
    const QString target = m_dir->filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".cer"));
    // QFile::copy does not overwrite, so an earlier copy of that name is removed first.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        qCritical("Cannot copy the certificate %s to %s", qUtf8Printable(source), qUtf8Printable(target));
        return QString();
    }
    return target;
}

QString CertCopyFolder::path() const
{
    return m_dir ? m_dir->path() : QString();
}
