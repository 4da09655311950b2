// Staged outputs: written whole and closed, any number of them held by one descriptor, safe from the cleaner of
// leftovers while their writer lives, and put in place under the name chosen later.
#include "fiforeader.h"
#include "outputtemporary.h"
#include "stagedoutput.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

QStringList allFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// A finished output for path holding data; null when it could not be staged.
std::unique_ptr<StagedOutput> staged(const QString& path, const QByteArray& data)
{
    auto out = std::make_unique<StagedOutput>(path);
    if (!out->open() || out->device()->write(data) != data.size() || !out->finish())
        return nullptr;
    return out;
}

}  // namespace

class TestStagedOutput : public QObject
{
    Q_OBJECT

private slots:
    // Hundreds of finished outputs hold one descriptor between them; the cleaner of leftovers leaves every one of
    // them; those dropped undelivered vanish, the others take their names, and nothing hidden stays behind.
    void manyOutputsWaitClosed()
    {
        QTemporaryDir dir;
        const int before = openDescriptors();
        std::vector<std::unique_ptr<StagedOutput>> outputs;
        for (int i = 0; i < 500; ++i) {
            outputs.push_back(staged(dir.filePath(QStringLiteral("%1.sig").arg(i)), QByteArray::number(i)));
            QVERIFY(outputs.back());
        }
        QCOMPARE(openDescriptors(), before + 1);
        removeOutputLeftovers(dir.path());
        QCOMPARE(allFiles(dir.path()).size(), 501);

        outputs.resize(250);
        QCOMPARE(allFiles(dir.path()).size(), 251);
        for (int i = 0; i < 250; ++i)
            QVERIFY(outputs[i]->deliver(dir.filePath(QStringLiteral("%1.sig").arg(i))));
        outputs.clear();
        QCOMPARE(openDescriptors(), before);
        const QStringList files = allFiles(dir.path());
        QCOMPARE(files.size(), 250);
        for (const QString& name : files)
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        QCOMPARE(testutil::readFile(dir.filePath(QStringLiteral("249.sig"))), QByteArray("249"));
    }

    // The outputs of a writer killed before it delivered them are what the next writer into that folder removes.
    void killedWriterLeavesNothingForLong()
    {
        QTemporaryDir dir;
        const pid_t killed = fork();
        QVERIFY(killed >= 0);
        if (killed == 0) {
            std::vector<std::unique_ptr<StagedOutput>> outputs;
            for (int i = 0; i < 3; ++i)
                outputs.push_back(staged(dir.filePath(QStringLiteral("%1.enc").arg(i)), QByteArray(70000, 'k')));
            kill(getpid(), SIGKILL);
            _exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(killed, &status, 0), killed);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(allFiles(dir.path()).size(), 4);
        removeOutputLeftovers(dir.path());
        QCOMPARE(allFiles(dir.path()), QStringList());
    }

    // An output written before its name was settled takes the name chosen later, in its folder or another: a new
    // file, or an existing one whose permissions it keeps; on another file system it is copied there; a pipe is
    // written into and stays a pipe. A name it cannot take (a folder) is refused with a reason, and no temporary
    // file stays behind.
    void deliveredUnderTheNameChosenLater()
    {
        QTemporaryDir dir, other;
        const QString first = dir.filePath(QStringLiteral("a.sig"));
        const QString chosen = dir.filePath(QStringLiteral("a (2).sig"));
        QVERIFY(testutil::writeFile(chosen, "old"));
        QVERIFY(QFile::setPermissions(chosen, QFile::ReadOwner | QFile::WriteOwner));
        auto out = staged(first, "new");
        QVERIFY(out && out->deliver(chosen));
        QVERIFY(!QFile::exists(first));
        QCOMPARE(testutil::readFile(chosen), QByteArray("new"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(chosen).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        out = staged(first, "moved");
        QVERIFY(out && out->deliver(other.filePath(QStringLiteral("b.sig"))));
        QCOMPARE(testutil::readFile(other.filePath(QStringLiteral("b.sig"))), QByteArray("moved"));

        // A folder on another file system (a memory disk beside a disk) takes a copy.
        struct stat here, shm;
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/stagedoutput-XXXXXX"));
        if (elsewhere.isValid() && ::stat(QFile::encodeName(dir.path()).constData(), &here) == 0
            && ::stat(QFile::encodeName(elsewhere.path()).constData(), &shm) == 0 && here.st_dev != shm.st_dev) {
            const QString copied = elsewhere.filePath(QStringLiteral("c.sig"));
            QVERIFY(testutil::writeFile(copied, "old"));
            out = staged(first, QByteArray(3 << 20, 'c'));
            QString reason;
            QVERIFY(out);
            QVERIFY2(out->deliver(copied, &reason), qPrintable(reason));
            QCOMPARE(testutil::readFile(copied), QByteArray(3 << 20, 'c'));
            QCOMPARE(allFiles(elsewhere.path()), QStringList{"c.sig"});
        } else {
            qWarning("No folder on another file system here: the copy to one is not tried");
        }

        const QString fifo = other.filePath(QStringLiteral("pipe"));
        testutil::FifoReader reader(fifo);
        QVERIFY(reader.made());
        out = staged(first, "through the pipe");
        QVERIFY(out && out->deliver(fifo));
        QCOMPARE(reader.result(), QByteArray("through the pipe"));
        QVERIFY(reader.stillFifo());

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        out = staged(first, "refused");
        QString reason;
        QVERIFY(out && !out->deliver(dir.filePath(QStringLiteral("folder")), &reason));
        QCOMPARE(reason, QStringLiteral("По этому пути находится папка"));
        out.reset();
        QCOMPARE(allFiles(dir.path()), QStringList{"a (2).sig"});
    }
};

QTEST_MAIN(TestStagedOutput)
#include "tst_stagedoutput.moc"
