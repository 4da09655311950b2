// A file read as it was when it was opened: shortened while it is read, its reading fails with the reason; grown or
// left alone, it reads as any file does.
#include "steadyfile.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSteadyFile : public QObject
{
    Q_OBJECT

private slots:
    void changedWhileRead_data();
    void changedWhileRead();
    void readError();
};

void TestSteadyFile::changedWhileRead_data()
{
    QTest::addColumn<qint64>("readFirst");  // bytes read before the file changes
    QTest::addColumn<qint64>("newSize");    // its size then; -1: unchanged
    QTest::addColumn<bool>("fails");
    QTest::newRow("unchanged") << qint64(100000) << qint64(-1) << false;
    QTest::newRow("shortened before the first read") << qint64(0) << qint64(50000) << true;
    QTest::newRow("shortened to where it was read") << qint64(100000) << qint64(100000) << true;
    QTest::newRow("shortened past where it was read") << qint64(100000) << qint64(150000) << true;
    QTest::newRow("emptied") << qint64(0) << qint64(0) << true;
    QTest::newRow("grown") << qint64(100000) << qint64(300000) << false;
}

void TestSteadyFile::changedWhileRead()
{
    QFETCH(qint64, readFirst);
    QFETCH(qint64, newSize);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("подпись.sig"));
    QByteArray bytes(200000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    {
        QFile out(name);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    SteadyFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray read = file.read(readFirst);
    QCOMPARE(read, bytes.left(int(readFirst)));
    if (newSize >= 0)
        QVERIFY(QFile::resize(name, newSize));
    // Read as the checks read: in blocks, to the end.
    QByteArray block(65536, '\0');
    qint64 got = 0;
    while ((got = file.read(block.data(), block.size())) > 0)
        read.append(block.constData(), int(got));
    QCOMPARE(got, fails ? qint64(-1) : qint64(0));
    QCOMPARE(file.readFailure(), fails ? QStringLiteral("файл стал короче, пока его читали") : QString());
    if (!fails)
        QCOMPARE(read.left(bytes.size()), bytes);
}

// A read the system refuses is a read failure too, with the system's reason.
void TestSteadyFile::readError()
{
    // The first page of a process's memory is never mapped: reading it fails with EIO.
    SteadyFile memory(QStringLiteral("/proc/self/mem"));
    QVERIFY(memory.open(QIODevice::ReadOnly));
    char byte = 0;
    QCOMPARE(memory.read(&byte, 1), qint64(-1));
    QVERIFY(!memory.readFailure().isEmpty());
}

QTEST_GUILESS_MAIN(TestSteadyFile)
#include "tst_steadyfile.moc"
