// Batches of output files: nothing under a target's name changes before the commit, a killed writer leaves its
// targets as they were, and the temporary files it leaves are cleaned by the next run.
#include "filesync.h"
#include "outputbatch.h"
#include "outputtemporary.h"
#include "testutil.h"
#include "writefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::readFile;
using testutil::writeFile;

namespace {

QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

QStringList allFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class TestOutputBatch : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesTargetsAlone();
    void commitReplacesLikeSaveFile();
    void failures();
    void unsyncedFilesKeepTheirTargets();
    void discardedBatchLeavesNothing();
    void outputsWrittenInParts();
};

// A child process writes a batch over an existing output and a new one, then is killed before its commit.
void TestOutputBatch::killedWriterLeavesTargetsAlone()
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("старый.sig"));
    const QString fresh = dir.filePath(QStringLiteral("новый.sig"));
    QVERIFY(writeFile(existing, "старая подпись"));

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        OutputBatch batch;
        const bool added = batch.add(existing, QByteArray(100000, 'n')) && batch.add(fresh, QByteArray(5000, 'f'));
        // Killed between writing and renaming; a batch that could not even be written ends otherwise.
        if (added)
            kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    QCOMPARE(readFile(existing), QByteArray("старая подпись"));
    QVERIFY(!QFileInfo::exists(fresh));
    // Its two files and the one that stood for them while it lived.
    const QStringList leftovers = hiddenFiles(dir.path());
    QCOMPARE(leftovers.size(), 3);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("старый.sig")});

    // The next run's clean-up removes what the dead writer left and keeps a running writer's files.
    OutputBatch running;
    QVERIFY(running.add(fresh, "живой"));
    removeOutputLeftovers(dir.path());
    QCOMPARE(hiddenFiles(dir.path()).size(), 2);
    for (const QString& name : hiddenFiles(dir.path()))
        QVERIFY(!leftovers.contains(name));
    QVERIFY(running.commit());
    QCOMPARE(allFiles(dir.path()), QStringList({QStringLiteral("новый.sig"), QStringLiteral("старый.sig")}));
    QCOMPARE(readFile(fresh), QByteArray("живой"));
}

void TestOutputBatch::commitReplacesLikeSaveFile()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("a.sig"));
    const QString kept = dir.filePath(QStringLiteral("b.sig"));
    const QString linked = dir.filePath(QStringLiteral("c.sig"));
    const QString link = dir.filePath(QStringLiteral("link.sig"));
    QVERIFY(writeFile(kept, "old b"));
    QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(writeFile(linked, "old c"));
    QVERIFY(QFile::link(linked, link));

    OutputBatch batch;
    QVERIFY(batch.add(plain, "new a"));
    QVERIFY(batch.add(kept, "new b"));
    QVERIFY(batch.add(link, "new c"));
    // Before the commit the targets are as they were; the new contents wait in the pending files.
    QVERIFY(!QFileInfo::exists(plain));
    QCOMPARE(readFile(kept), QByteArray("old b"));
    QCOMPARE(readFile(batch.pending(kept)), QByteArray("new b"));
    QCOMPARE(readFile(batch.pending(linked)), QByteArray("new c"));
    QVERIFY(batch.pending(dir.filePath(QStringLiteral("other"))).isEmpty());

    QStringList failed{QStringLiteral("stale")};
    QVERIFY(batch.commit(&failed));
    QVERIFY(failed.isEmpty());
    QCOMPARE(readFile(plain), QByteArray("new a"));
    QCOMPARE(readFile(kept), QByteArray("new b"));
    QCOMPARE(QFileInfo(kept).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(linked), QByteArray("new c"));
    QVERIFY(hiddenFiles(dir.path()).isEmpty());
    QVERIFY(batch.pending(kept).isEmpty());
}

void TestOutputBatch::failures()
{
    QTemporaryDir dir;
    OutputBatch batch;
    QString error;
    QVERIFY(!batch.add(dir.filePath(QStringLiteral("нет/файла")), "x", &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("папка.sig"))));
    QVERIFY(!batch.add(dir.filePath(QStringLiteral("папка.sig")), "x", &error));
    QVERIFY(!error.isEmpty());
    if (geteuid() != 0) {
        const QString readOnly = dir.filePath(QStringLiteral("только чтение.sig"));
        QVERIFY(writeFile(readOnly, "old"));
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
        QVERIFY(!batch.add(readOnly, "new"));
        QCOMPARE(readFile(readOnly), QByteArray("old"));
    }

    // A target that turned into a folder after its data was written keeps the folder; the others are committed.
    const QString lost = dir.filePath(QStringLiteral("lost.sig"));
    const QString good = dir.filePath(QStringLiteral("good.sig"));
    QVERIFY(batch.add(lost, "lost"));
    QVERIFY(batch.add(good, "good"));
    QVERIFY(QDir().mkpath(lost + QStringLiteral("/inside")));
    QStringList failed;
    QVERIFY(!batch.commit(&failed));
    QCOMPARE(failed, QStringList{lost});
    QVERIFY(QFileInfo(lost).isDir());
    QCOMPARE(readFile(good), QByteArray("good"));
    QVERIFY(hiddenFiles(dir.path()).isEmpty());
}

// Files whose data cannot be made durable (a failing disk) do not take their targets' names, each with its reason.
void TestOutputBatch::unsyncedFilesKeepTheirTargets()
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("0.sig"));
    QVERIFY(writeFile(existing, "old"));
    OutputBatch batch;
    QStringList targets;
    for (int i = 0; i < 50; ++i) {
        targets.append(dir.filePath(QString::number(i) + QStringLiteral(".sig")));
        QVERIFY(batch.add(targets.last(), QByteArray::number(i)));
    }
    failFileSyncs(EIO);
    QStringList failed;
    QStringList reasons;
    const bool committed = batch.commit(&failed, &reasons);
    failFileSyncs(0);
    QVERIFY(!committed);
    QCOMPARE(failed, targets);
    QCOMPARE(reasons, QStringList(QVector<QString>(targets.size(), writeFailureReason(EIO)).toList()));
    QCOMPARE(allFiles(dir.path()), QStringList{QStringLiteral("0.sig")});
    QCOMPARE(readFile(existing), QByteArray("old"));

    QVERIFY(batch.add(existing, "new"));
    QVERIFY(batch.commit());
    QCOMPARE(readFile(existing), QByteArray("new"));
}

void TestOutputBatch::discardedBatchLeavesNothing()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("x.sig"));
    QVERIFY(writeFile(target, "old"));
    {
        OutputBatch batch;
        QVERIFY(batch.add(target, "new"));
        QVERIFY(batch.add(dir.filePath(QStringLiteral("y.sig")), "new"));
    }
    QCOMPARE(allFiles(dir.path()), QStringList{QStringLiteral("x.sig")});
    QCOMPARE(readFile(target), QByteArray("old"));
}

// An output written in parts joins the batch when finished; one begun and left is dropped, its target untouched.
void TestOutputBatch::outputsWrittenInParts()
{
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("a.sig"));
    const QString left = dir.filePath(QStringLiteral("b.sig"));
    const QString unfinished = dir.filePath(QStringLiteral("c.sig"));
    QVERIFY(writeFile(left, "old b"));
    {
        OutputBatch batch;
        QIODevice* device = batch.begin(written);
        QVERIFY(device);
        QCOMPARE(device->write("new "), qint64(4));
        QCOMPARE(device->write("a"), qint64(1));
        QVERIFY(batch.finish());
        QCOMPARE(readFile(batch.pending(written)), QByteArray("new a"));
        QVERIFY(batch.begin(left));
        QVERIFY(batch.begin(unfinished)->write("c"));
        QVERIFY(batch.pending(left).isEmpty());
        QVERIFY(batch.commit());
        QCOMPARE(readFile(written), QByteArray("new a"));
        QVERIFY(batch.begin(written));
        QVERIFY(batch.begin(left)->write("x"));
    }
    QCOMPARE(allFiles(dir.path()), (QStringList{QStringLiteral("a.sig"), QStringLiteral("b.sig")}));
    QCOMPARE(readFile(left), QByteArray("old b"));
    QCOMPARE(readFile(written), QByteArray("new a"));

    OutputBatch batch;
    QString error;
    QVERIFY(!batch.begin(dir.filePath(QStringLiteral("нет/файла")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!batch.finish());
}

QTEST_MAIN(TestOutputBatch)
#include "tst_outputbatch.moc"
