#include "loghandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<qint64> s_limit{DesktopLogFileLimit};
}

void setLogFileLimit(qint64 bytes)
{
    s_limit = bytes;
}

QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& text, const QDateTime& time)
{
    QString line = QStringLiteral("[%1] ").arg(time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    const QString function = QString::fromUtf8(context.function ? context.function : "");
    const QString number = QString::number(context.line);
    switch (type) {
    case QtDebugMsg:
        line += QStringLiteral("[%1 (%2)]INFO: %3").arg(function, number, text);
        break;
    case QtWarningMsg:
        line += QStringLiteral("[%1 (%2)]WARNING: %3").arg(function, number, text);
        break;
    case QtCriticalMsg:
        line += QStringLiteral("[%1 (%2)]CRITICAL: %3").arg(function, number, text);
        break;
    case QtFatalMsg:
        line += QStringLiteral("[%1 (%2)]FATAL: %3").arg(function, number, text);
        break;
    default:
        break;
    }
    return line;
}

// Worked out once for the application's names: every message of a run goes to the same file.
QString logFilePath()
{
    static QMutex mutex;
    static QString names;
    static QString path;
    const QString current =
        QCoreApplication::organizationName() + QLatin1Char('\n') + QCoreApplication::applicationName();
    QMutexLocker lock(&mutex);
    if (path.isEmpty() || names != current) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName());
        path = QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/log.log");
        names = current;
    }
    return path;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QString line = formatLogLine(type, context, text, QDateTime::currentDateTime());
    const QString path = logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.exists() && file.size() > s_limit)
        file.remove();
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        stream << line << '\n';
        stream.flush();
        file.close();
    }
    if (type == QtFatalMsg) {
        // What the program printed so far is not lost with the abort.
        std::fflush(nullptr);
        std::abort();
    }
}
