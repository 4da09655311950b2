// Output files: regular targets are replaced whole, pipes and links to them are written into and stay what they are.
#include "fiforeader.h"
#include "outputfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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

    void failures()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!writeOutputFile(dir.filePath(QStringLiteral("нет/файла")), "x", &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!writeOutputFile(dir.path(), "x", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(dir.path()).isDir());
    }
};

QTEST_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
