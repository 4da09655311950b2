// The update check: the updater's arguments, the install run after exit code 2, a missing updater, a hung check
// ended when the program leaves.
#include "appsettings.h"
#include "testutil.h"
#include "updatetask.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

class TestUpdateTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A stand-in updater that writes down every run's arguments and exits with the code it is given.
        m_updater = m_dir.filePath("update stub");
        // Each argument is written in brackets, one line per run, and the exit code comes from
        // STUB_EXIT; the space in the stub's path means runs reach it only when that path is
        // passed whole.
        QVERIFY(testutil::writeFile(m_updater,
                                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$STUB_LOG\"; "
                                    "done\necho >> \"$STUB_LOG\"\nexit \"$STUB_EXIT\"\n"));
        // Owner-only rights with the execute bit, so the script runs directly.
        QFile::setPermissions(m_updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("STUB_LOG", m_dir.filePath("runs.log").toUtf8());
    }

    void init()
    {
        // Each test starts with an empty log and the stub as updater, whatever the previous test
        // set.
        QFile::remove(m_dir.filePath("runs.log"));
        qputenv("NIMBO_UPDATER", m_updater.toUtf8());
    }

    void runs_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QByteArray>("runs");
        const QByteArray check = "[-quickcheck][-justcheck][-noerr]\n";
        QTest::newRow("no update") << 0 << true << check;
        QTest::newRow("update, check only") << 2 << false << check;
        // Exit code 2 with installing allowed adds a second run with -skipinfo; other codes, and a
        // check-only task, stop after the check.
        QTest::newRow("update, install") << 2 << true << check + "[-skipinfo]\n";
        QTest::newRow("other code") << 3 << true << check;
    }

    void runs()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, install);
        QFETCH(QByteArray, runs);
        qputenv("STUB_EXIT", QByteArray::number(exitCode));
        UpdateTask task(install);
        // -1 before the run; afterwards it holds the updater's exit code.
        QCOMPARE(task.result.load(), -1);
        task.start();
        QVERIFY(task.wait(30000));
        QCOMPARE(task.result.load(), exitCode);
        QCOMPARE(testutil::readFile(m_dir.filePath("runs.log")), runs);
    }

    void missingUpdater()
    {
        qputenv("NIMBO_UPDATER", m_dir.filePath("no such updater").toUtf8());
        UpdateTask task(true);
        task.start();
        QVERIFY(task.wait(30000));
        // An updater that cannot be started leaves the result at -1.
        QCOMPARE(task.result.load(), -1);
    }

    // A check that never ends is ended a few seconds after the program asks the task to stop; an installation the
    // user started is waited for.
    void hungCheckIsEndedWhenAskedToStop()
    {
        const QString hung = m_dir.filePath("hung updater");
        // exec replaces the shell with sleep, so the written pid is the very process the task has
        // to end.
        QVERIFY(testutil::writeFile(hung, "#!/bin/sh\necho $$ > \"$STUB_LOG\"\nexec sleep 600\n"));
        QFile::setPermissions(hung, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("NIMBO_UPDATER", hung.toUtf8());
        UpdateTask task(true);
        task.start();
        QVERIFY(QTest::qWaitFor([&] { return !testutil::readFile(m_dir.filePath("runs.log")).isEmpty(); }, 10000));
        // Still running after 300 ms, so the check really hangs.
        QVERIFY(!task.wait(300));

        QElapsedTimer timer;
        timer.start();
        task.requestInterruption();
        QVERIFY(task.wait(10000));
        QVERIFY2(timer.elapsed() < 3500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(task.result.load(), -1);
        const QByteArray pid = testutil::readFile(m_dir.filePath("runs.log")).trimmed();
        // No /proc entry for that pid: the updater process is gone, not left behind.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
    }

    void updaterLocation()
    {
        qunsetenv("NIMBO_UPDATER");
        // Lookup order: NIMBO_UPDATER first, then the Updater/program setting, then update beside
        // the program.
        QCOMPARE(UpdateTask::updaterPath(), QCoreApplication::applicationDirPath() + "/update");
        openAppSettings()->setValue("Updater/program", m_updater);
        QCOMPARE(UpdateTask::updaterPath(), m_updater);
        qputenv("NIMBO_UPDATER", "/opt/other/update");
        QCOMPARE(UpdateTask::updaterPath(), QString("/opt/other/update"));
    }

private:
    QTemporaryDir m_dir;
    QString m_updater;
};

QTEST_MAIN(TestUpdateTask)
#include "tst_updatetask.moc"
