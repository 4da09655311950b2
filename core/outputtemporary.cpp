#include "outputtemporary.h"

#include "randomid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Hidden (folder listings skip them), with the writer's process id for the leftover check.
const QString TempPrefix = QStringLiteral(".nimbo-batch-");
const QString TempSuffix = QStringLiteral(".part");

}  // namespace

QString outputTarget(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink() && depth < 40; ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

int createOutputTemporary(const QString& folder, QString* temp)
{
    *temp = folder + QLatin1Char('/') + TempPrefix + QString::number(::getpid()) + QLatin1Char('-') + randomId()
            + TempSuffix;
    return ::open(QFile::encodeName(*temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void removeOutputLeftovers(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({TempPrefix + QStringLiteral("*") + TempSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool numeric = false;
        const qint64 pid = name.mid(TempPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&numeric);
        // A writer that still runs keeps its files; a process id that no longer exists left them behind.
        if (numeric && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(QFile::encodeName(QDir(folder).filePath(name)).constData());
    }
}
