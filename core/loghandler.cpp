#include "loghandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<qint64> s_limit{DesktopLogFileLimit};

// The open log of this process and the last message it wrote, so that a message written again right after
// itself is counted instead of written. Its lock is a std::mutex, whose locking a ThreadSanitizer build sees (that of
// QMutex happens inside Qt, out of its sight).
struct LogFile
{
    std::mutex mutex;
    int fd = -1;
    QString path;
    QtMsgType lastType = QtDebugMsg;
    QByteArray lastFunction;
    int lastLine = 0;
    QString lastText;
    qint64 sizeAfterLast = -1;  // the file's size right after the last line was written
    int repeats = 0;            // repeats of the last line not written yet
    qint64 stampSecond = -1;    // the second since the epoch that stamp shows
    QString stamp;
};

LogFile& logFile()
{
    // Never destroyed: messages may come from other objects' destructors at exit.
    static LogFile* file = new LogFile;
    return *file;
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

// The file open for appending: opened again when another process removed it, removed first when it has grown
// past the limit. Called with the mutex held.
bool openFile(LogFile& log)
{
    const QString path = logFilePath();
    struct stat info = {};
    if (log.fd >= 0 && (path != log.path || ::fstat(log.fd, &info) != 0 || info.st_nlink == 0)) {
        ::close(log.fd);
        log.fd = -1;
    }
    if (log.fd >= 0 && info.st_size > s_limit) {
        ::close(log.fd);
        log.fd = -1;
        QFile::remove(path);
    }
    if (log.fd < 0) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (QFileInfo(path).size() > s_limit)
            QFile::remove(path);
        log.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        log.path = path;
    }
    return log.fd >= 0;
}

qint64 currentSize(const LogFile& log)
{
    struct stat info = {};
    if (log.fd < 0 || ::fstat(log.fd, &info) != 0 || info.st_nlink == 0)
        return -1;
    return info.st_size;
}

QString formatStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// The local time of a line, worked out again only when the second changes: the conversion to local time reads
// the time zone under a lock of the C library that every thread shares. Called with the mutex held.
const QString& currentStamp(LogFile& log)
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != log.stampSecond) {
        log.stamp = formatStamp(QDateTime::fromSecsSinceEpoch(second));
        log.stampSecond = second;
    }
    return log.stamp;
}

QString formatLine(QtMsgType type, const QMessageLogContext& context, const QString& text, const QString& stamp)
{
    QString line = QStringLiteral("[%1] ").arg(stamp);
    QLatin1String level;
    switch (type) {
    case QtDebugMsg:
        level = QLatin1String("INFO");
        break;
    case QtWarningMsg:
        level = QLatin1String("WARNING");
        break;
    case QtCriticalMsg:
        level = QLatin1String("CRITICAL");
        break;
    case QtFatalMsg:
        level = QLatin1String("FATAL");
        break;
    default:
        return line;
    }
    const QString function = QString::fromUtf8(context.function ? context.function : "");
    return line + QStringLiteral("[%1 (%2)]%3: %4").arg(function, QString::number(context.line), level, text);
}

void writeLine(LogFile& log, QtMsgType type, const QByteArray& function, int line, const QString& text)
{
    if (!openFile(log))
        return;
    const QMessageLogContext context(nullptr, line, function.constData(), nullptr);
    writeAll(log.fd, (formatLine(type, context, text, currentStamp(log)) + QLatin1Char('\n')).toUtf8());
}

// Writes how often the last line came again since it was written. Called with the mutex held.
void writeRepeats(LogFile& log)
{
    if (log.repeats == 0)
        return;
    const int repeats = log.repeats;
    log.repeats = 0;
    writeLine(log, log.lastType, log.lastFunction, log.lastLine,
              QStringLiteral("%1 (повторов: %2)").arg(log.lastText).arg(repeats));
    log.sizeAfterLast = -1;
}

void writeRepeatsAtExit()
{
    LogFile& log = logFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    writeRepeats(log);
}

}  // namespace

void setLogFileLimit(qint64 bytes)
{
    s_limit = bytes;
}

QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& text, const QDateTime& time)
{
    return formatLine(type, context, text, formatStamp(time));
}

// Worked out once for the application's names: every message of a run goes to the same file.
QString logFilePath()
{
    static std::mutex mutex;
    static QString names;
    static QString path;
    const QString current =
        QCoreApplication::organizationName() + QLatin1Char('\n') + QCoreApplication::applicationName();
    std::lock_guard<std::mutex> lock(mutex);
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
    // Written while the application object goes, when its names and the locale are still there.
    static const bool atExit = (qAddPostRoutine(writeRepeatsAtExit), true);
    Q_UNUSED(atExit)
    LogFile& log = logFile();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        const QByteArray function(context.function ? context.function : "");
        // The same message again while its line is still the file's last one: counted, written once later.
        if (type != QtFatalMsg && type == log.lastType && context.line == log.lastLine && text == log.lastText
            && function == log.lastFunction && log.sizeAfterLast >= 0 && currentSize(log) == log.sizeAfterLast) {
            ++log.repeats;
        } else {
            writeRepeats(log);
            writeLine(log, type, function, context.line, text);
            log.lastType = type;
            log.lastFunction = function;
            log.lastLine = context.line;
            log.lastText = text;
            log.sizeAfterLast = currentSize(log);
        }
    }
    if (type == QtFatalMsg) {
        // What the program printed so far is not lost with the abort.
        std::fflush(nullptr);
        std::abort();
    }
}
