/*
 * Tests the file log written by logMessageHandler and the line layout made by formatLogLine. The
 * log lies under XDG_CONFIG_HOME beside the settings of the organisation and application named in
 * initTestCase, which logFilePath depends on. init() deletes the file and restores the desktop
 * size limit, so each test starts from no log. The tests cover repeat counting, recovery when
 * another process removes the file or appends to it, local time stamps that follow TZ changes, and
 * removal of an oversized file before writing. readLog reads the file back and writeLog fills it
 * ahead of a size test.
 */
#include "loghandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

class TestLogHandler : public QObject
{
    Q_OBJECT

private:
    // Returns empty when the log does not exist.
    QByteArray readLog()
    {
        QFile file(logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the folder and fills the log with exactly `size` 'x' bytes as the starting state of
    // sizeLimit.
    void writeLog(qint64 size)
    {
        QDir().mkpath(QFileInfo(logFilePath()).absolutePath());
        QFile file(logFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QByteArray(int(size), 'x')) == size);
    }

private slots:
    void initTestCase()
    {
        // logFilePath is built from these names, so they are set before any test.
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
    }

    void init()
    {
        QFile::remove(logFilePath());
        setLogFileLimit(DesktopLogFileLimit);
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug") << int(QtDebugMsg) << "[05.03.2020 14:07:09] [f (12)]INFO: X";
        QTest::newRow("warning") << int(QtWarningMsg) << "[05.03.2020 14:07:09] [f (12)]WARNING: X";
        QTest::newRow("critical") << int(QtCriticalMsg) << "[05.03.2020 14:07:09] [f (12)]CRITICAL: X";
        QTest::newRow("fatal") << int(QtFatalMsg) << "[05.03.2020 14:07:09] [f (12)]FATAL: X";
        // An info message gives only the time stamp and a space: neither the context nor the text
        // is written.
        QTest::newRow("info") << int(QtInfoMsg) << "[05.03.2020 14:07:09] ";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        const QMessageLogContext context("file.cpp", 12, "f", "default");
        const QDateTime time(QDate(2020, 3, 5), QTime(14, 7, 9));
        QCOMPARE(formatLogLine(QtMsgType(type), context, QStringLiteral("X"), time), expected);
    }

    void appendsUtf8LinesBesideTheSettings()
    {
        QVERIFY(logFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology/"));
        // Installed only around the two messages, so no other output reaches the file.
        qInstallMessageHandler(logMessageHandler);
        qCritical() << "Ошибка один";
        qDebug("second");
        qInstallMessageHandler(nullptr);
        const QList<QByteArray> lines = readLog().split('\n');
        // Two lines and the empty piece after the last newline make three parts.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(2).isEmpty());
        QRegularExpression first(
            QStringLiteral("^\\[\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\] "
                           "\\[.*appendsUtf8LinesBesideTheSettings.* \\(\\d+\\)\\]CRITICAL: Ошибка один$"));
        QVERIFY2(first.match(QString::fromUtf8(lines.at(0))).hasMatch(), lines.at(0).constData());
        QVERIFY(lines.at(1).endsWith("]INFO: second"));
    }

    // A message repeated right after itself is written once, then once more with its count when another comes.
    void repeatsAreCounted()
    {
        const QMessageLogContext context("file.cpp", 7, "probe", "default");
        // Of 1000 identical messages, the first is written and the other 999 are counted; the
        // warning then writes that count line before its own.
        for (int i = 0; i < 1000; ++i)
            logMessageHandler(QtCriticalMsg, context, QStringLiteral("Connection refused"));
        logMessageHandler(QtWarningMsg, context, QStringLiteral("other"));
        const QList<QByteArray> lines = readLog().split('\n');
        // Three lines and the empty piece after the last newline make four parts.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).endsWith("[probe (7)]CRITICAL: Connection refused"));
        QVERIFY2(lines.at(1).endsWith("[probe (7)]CRITICAL: Connection refused (повторов: 999)"), lines.at(1));
        QVERIFY(lines.at(2).endsWith("[probe (7)]WARNING: other"));
    }

    // The file kept open is given up when another process removes it or writes after our line.
    void sharedFile()
    {
        const QMessageLogContext context("file.cpp", 1, "f", "default");
        logMessageHandler(QtWarningMsg, context, QStringLiteral("one"));
        // The file is removed under the handler; the next message must land in a new file at the
        // same path.
        QVERIFY(QFile::remove(logFilePath()));
        logMessageHandler(QtWarningMsg, context, QStringLiteral("one"));
        QVERIFY(readLog().endsWith("[f (1)]WARNING: one\n"));
        QFile other(logFilePath());
        QVERIFY(other.open(QIODevice::Append));
        other.write("from the other program\n");
        other.close();
        logMessageHandler(QtWarningMsg, context, QStringLiteral("one"));
        // After the other program's line, our next line must come third, after that line.
        QVERIFY(readLog().endsWith("program\n" + readLog().split('\n').at(2) + "\n"));
        QVERIFY(readLog().split('\n').at(2).endsWith("WARNING: one"));
    }

    // A line carries the local time of its writing: the next second's line shows that second, in the zone of then.
    void stampFollowsTheClockAndTheZone()
    {
        const QMessageLogContext context("file.cpp", 1, "f", "default");
        // Polls every 20 ms until the wall-clock second changes, so the two messages fall in
        // different seconds.
        auto nextSecond = []() {
            const qint64 second = QDateTime::currentSecsSinceEpoch();
            while (QDateTime::currentSecsSinceEpoch() == second)
                QThread::msleep(20);
        };
        const QByteArray zone = qgetenv("TZ");
        // POSIX TZ strings: "UTC-10" is ten hours ahead of UTC, so the second stamp must read 10 h
        // plus 1–2 s later than the first.
        qputenv("TZ", "UTC0");
        nextSecond();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        logMessageHandler(QtWarningMsg, context, QStringLiteral("utc"));
        nextSecond();
        qputenv("TZ", "UTC-10");
        logMessageHandler(QtWarningMsg, context, QStringLiteral("east"));
        // Puts TZ back as it was, unsetting it when it had not been set.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);

        const QList<QByteArray> lines = readLog().split('\n');
        QCOMPARE(lines.size(), 3);
        auto stamp = [](const QByteArray& line) {
            // Both stamps are read as UTC, so their difference is the difference of the printed
            // texts: 12:00:00 then 22:00:01 gives 36001 s.
            QDateTime time = QDateTime::fromString(QString::fromUtf8(line.mid(1, 19)), "dd.MM.yyyy hh:mm:ss");
            time.setTimeSpec(Qt::UTC);
            return time;
        };
        const QDateTime utc = stamp(lines.at(0));
        const QDateTime east = stamp(lines.at(1));
        QVERIFY2(utc.isValid() && east.isValid(), lines.at(0) + lines.at(1));
        QVERIFY2(qAbs(before.secsTo(utc)) <= 1, lines.at(0));
        QVERIFY2(utc.secsTo(east) >= 10 * 3600 + 1 && utc.secsTo(east) <= 10 * 3600 + 2, lines.at(1));
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("deleted");
        // A file at the limit is kept and one byte over is deleted: 1000000 vs 1000001 bytes for
        // the desktop limit, 2048 vs 2049 for the console limit.
        QTest::newRow("desktop over") << DesktopLogFileLimit << qint64(1000001) << true;
        QTest::newRow("desktop at limit") << DesktopLogFileLimit << qint64(1000000) << false;
        QTest::newRow("console over") << ConsoleLogFileLimit << qint64(2049) << true;
        QTest::newRow("console at limit") << ConsoleLogFileLimit << qint64(2048) << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(bool, deleted);
        setLogFileLimit(limit);
        writeLog(size);
        const QMessageLogContext context("file.cpp", 1, "f", "default");
        logMessageHandler(QtWarningMsg, context, QStringLiteral("next"));
        const QByteArray log = readLog();
        // A deleted file starts again with a line's '['; a kept one still has its 'x' bytes ahead
        // of the new line.
        QVERIFY(log.endsWith("[f (1)]WARNING: next\n"));
        if (deleted)
            QVERIFY(log.startsWith('['));
        else
            QVERIFY(log.size() > size && log.startsWith(QByteArray(int(size), 'x')));
    }
};

QTEST_GUILESS_MAIN(TestLogHandler)
#include "tst_loghandler.moc"
