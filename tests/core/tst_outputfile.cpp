// Output files: regular targets are replaced whole, pipes and links to them are written into and stay what they are.
#include "fiforeader.h"
#include "filesync.h"
#include "outputbatch.h"
#include "outputfile.h"
#include "outputtemporary.h"
#include "testutil.h"
#include "writefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

class TestOutputFile : public QObject
{
    Q_OBJECT

private slots:
    void regularTargets_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing file") << true << false;
        QTest::newRow("link to a file") << true << true;
    }

    void regularTargets()
    {
        QFETCH(bool, existing);
        QFETCH(bool, viaLink);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("выход.sig"));
        if (existing) {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QCOMPARE(old.write(QByteArray(1000, 'x')), qint64(1000));
        }
        const QString target = viaLink ? dir.filePath(QStringLiteral("link")) : file;
        if (viaLink)
            QVERIFY(QFile::link(file, target));

        QVERIFY(writeOutputFile(target, "new"));
        QCOMPARE(QFileInfo(target).isSymLink(), viaLink);
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("new"));
        // Nothing but the target (and the link) is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), viaLink ? 2 : 1);
    }

    void pipes_data()
    {
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("FIFO") << false;
        QTest::newRow("link to a FIFO") << true;
    }

    void pipes()
    {
        QFETCH(bool, viaLink);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        testutil::FifoReader reader(fifo);
        QVERIFY(reader.made());
        const QString target = viaLink ? dir.filePath(QStringLiteral("link")) : fifo;
        if (viaLink)
            QVERIFY(QFile::link(fifo, target));

        const QByteArray data(300000, 'p');  // more than a pipe buffer holds
        QVERIFY(writeOutputFile(target, data));
        QCOMPARE(reader.result(), data);
        QVERIFY(reader.stillFifo());
        QCOMPARE(QFileInfo(target).isSymLink(), viaLink);
    }

    void cleanup() { failFileSyncs(0); }

    // Real failures of the file system, each named by its reason; the folder keeps nothing of the attempt.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "нет/файла" << false << "Папка не найдена";
        QTest::newRow("a folder's path") << "" << false << "По этому пути находится папка";
        QTest::newRow("name too long") << QString(300, QChar(0x044F)) + ".sig" << false << "Слишком длинное имя файла";
        QTest::newRow("read-only folder") << "выход.sig" << true << "Нет прав на запись в папку";
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(bool, readOnlyFolder);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("папка"));
        QVERIFY(QDir().mkdir(folder));
        std::unique_ptr<testutil::ReadOnlyFolder> readOnly;
        if (readOnlyFolder) {
            readOnly.reset(new testutil::ReadOnlyFolder(folder));
            if (!readOnly->made())
                QSKIP("this file system cannot refuse the superuser a folder");
        }
        const QString target = name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
        QString error;
        QVERIFY(!writeOutputFile(target, "x", &error));
        QCOMPARE(error, reason);
        OutputFile out(target);
        error.clear();
        QVERIFY(!(out.open(&error) && out.commit(&error)));
        QCOMPARE(error, reason);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    }

    // A device that takes no more (a full disk) fails the write; nothing claims it was written.
    void fullDevice()
    {
        QString error;
        QVERIFY(!writeOutputFile(QStringLiteral("/dev/full"), QByteArray(100000, 'f'), &error));
        QCOMPARE(error, QStringLiteral("Нет места на диске"));
        OutputFile out(QStringLiteral("/dev/full"));
        QVERIFY(out.open());
        out.device()->write("small");
        error.clear();
        QVERIFY(!out.commit(&error));
        QCOMPARE(error, QStringLiteral("Нет места на диске"));
    }

    // A disk that fails to make the data durable (an I/O error, a network share over its quota): the write is a
    // failure, the temporary file goes and the old output stays byte for byte.
    void failedSyncKeepsOldOutput_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("I/O error") << EIO << "Ошибка ввода-вывода: диск неисправен или отключён";
        QTest::newRow("quota") << EDQUOT << "Нет места на диске";
    }

    void failedSyncKeepsOldOutput()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("отчёт.xml.sig"));
        QByteArray old;
        for (int i = 0; i < 70000; ++i)
            old.append(char(i * 7 + i / 256));
        QVERIFY(testutil::writeFile(target, old));
        const QString fresh = dir.filePath(QStringLiteral("новый.sig"));
        failFileSyncs(code);

        QString error;
        QVERIFY(!writeOutputFile(target, "new content", &error));
        QCOMPARE(error, reason);

        OutputFile streamed(target);
        QVERIFY(streamed.open());
        streamed.device()->write(QByteArray(200000, 's'));
        error.clear();
        QVERIFY(!streamed.commit(&error));
        QCOMPARE(error, reason);

        error.clear();
        QVERIFY(!writeOutputFile(fresh, "never durable", &error));
        QCOMPARE(error, reason);

        OutputBatch batch;
        QVERIFY(batch.add(target, "batch content"));
        QStringList failed;
        QVERIFY(!batch.commit(&failed));
        QCOMPARE(failed, QStringList{target});

        QCOMPARE(testutil::readFile(target), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"отчёт.xml.sig"});

        // Once the disk syncs again the same write goes through.
        failFileSyncs(0);
        QVERIFY(writeOutputFile(target, "new content"));
        QCOMPARE(testutil::readFile(target), QByteArray("new content"));
    }

    // A replaced file keeps the permissions it had; an uncommitted output leaves no trace.
    void permissionsAndAbandonedOutputs()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.sig"));
        QVERIFY(testutil::writeFile(target, "old"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(writeOutputFile(target, "new"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        {
            OutputFile out(target);
            QVERIFY(out.open());
            out.device()->write("abandoned");
        }
        QCOMPARE(testutil::readFile(target), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"out.sig"});
    }

    // A writer killed in the middle of its output leaves a temporary file as large as what it wrote. The next write
    // into that folder removes what writers no longer running left, and nothing a live writer holds: not the
    // output of a live process, nor its batch, whatever process id the names bear.
    void leftoversOfKilledWriters()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("r.der"));
        QVERIFY(testutil::writeFile(target, "old"));

        const pid_t killed = fork();
        QVERIFY(killed >= 0);
        if (killed == 0) {
            OutputFile out(target);
            if (out.open() && out.device()->write(QByteArray(300000, 'k')) == 300000)
                kill(getpid(), SIGKILL);
            _exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(killed, &status, 0), killed);
        QVERIFY(WIFSIGNALED(status));
        const QStringList dead = hiddenFiles(dir.path());
        QCOMPARE(dead.size(), 1);
        QCOMPARE(QFileInfo(dir.filePath(dead.first())).size(), qint64(300000));

        int ready[2];
        int release[2];
        QVERIFY(pipe(ready) == 0 && pipe(release) == 0);
        const pid_t live = fork();
        QVERIFY(live >= 0);
        if (live == 0) {
            OutputFile out(dir.filePath(QStringLiteral("live.der")));
            OutputBatch batch;
            const bool made = out.open() && out.device()->write("live") == 4
                              && batch.add(dir.filePath(QStringLiteral("batch.sig")), "batch");
            char answer = made ? '1' : '0';
            char go = 0;
            const bool told = write(ready[1], &answer, 1) == 1 && read(release[0], &go, 1) == 1;
            _exit(told && made && out.commit() && batch.commit() ? 0 : 4);
        }
        char answer = 0;
        QCOMPARE(read(ready[0], &answer, 1), ssize_t(1));
        QCOMPARE(answer, '1');

        // A leftover whose name bears the id of a running process (this one), and a live writer's file whose name
        // bears an id no process here has (as one of another machine on a shared folder would).
        const QString reused = dir.filePath(".nimbo-batch-" + QString::number(getpid()) + "-0123abcd.part");
        const QString foreign = dir.filePath(QStringLiteral(".nimbo-batch-2147483646-4567cdef.part"));
        QVERIFY(testutil::writeFile(reused, "dead"));
        QVERIFY(testutil::writeFile(foreign, "live"));
        const int held = ::open(QFile::encodeName(foreign).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        // A file being made is let be while it is fresh; one made long ago is what a writer killed then left.
        const QString justMade = dir.filePath(QStringLiteral(".nimbo-batch-1-89abcdef.new"));
        const QString madeLongAgo = dir.filePath(QStringLiteral(".nimbo-batch-1-fedcba98.new"));
        QVERIFY(testutil::writeFile(justMade, ""));
        QVERIFY(testutil::writeFile(madeLongAgo, ""));
        const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(madeLongAgo).constData(), old, 0), 0);
        QStringList kept = hiddenFiles(dir.path());
        for (const QString& gone : dead + QStringList{QFileInfo(reused).fileName(), QFileInfo(madeLongAgo).fileName()})
            kept.removeOne(gone);
        QCOMPARE(kept.size(), 5);  // the live process's output, its batch's file and the one standing for it

        QVERIFY(writeOutputFile(target, "new"));
        QCOMPARE(hiddenFiles(dir.path()), kept);
        QCOMPARE(testutil::readFile(target), QByteArray("new"));

        QCOMPARE(write(release[1], "x", 1), ssize_t(1));
        QCOMPARE(waitpid(live, &status, 0), live);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(testutil::readFile(dir.filePath(QStringLiteral("live.der"))), QByteArray("live"));
        QCOMPARE(testutil::readFile(dir.filePath(QStringLiteral("batch.sig"))), QByteArray("batch"));
        ::close(held);
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            ::close(fd);
        QCOMPARE(hiddenFiles(dir.path()), QStringList({QFileInfo(justMade).fileName(), QFileInfo(foreign).fileName()}));
    }
};

QTEST_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
