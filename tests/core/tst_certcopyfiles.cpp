// Certificate copies behind the reports' links: one file per save, or none once copies are skipped.
#include "certcopyfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

QString saveText(const QByteArray& der)
{
    return certcopyfiles::save(reinterpret_cast<const unsigned char*>(der.constData()), der.size());
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestCertCopyFiles : public QObject
{
    Q_OBJECT

private slots:
    void copies();
};

void TestCertCopyFiles::copies()
{
    const QByteArray first("\x30\x03\x02\x01\x01", 5);
    const QByteArray second("\x30\x03\x02\x01\x02", 5);

    // Each save is a copy of its own, in the private folder, holding the bytes given.
    const QString a = saveText(first);
    const QString b = saveText(first);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QVERIFY(a != b);
    QCOMPARE(QFileInfo(a).absolutePath(), certcopyfiles::folder());
    QCOMPARE(QFileInfo(certcopyfiles::folder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    QCOMPARE(contents(a), first);

    // Skipped: nothing is written, the path is empty, and the copies made before stay.
    const int files = QDir(certcopyfiles::folder()).entryList(QDir::Files).size();
    certcopyfiles::skipCopies();
    QVERIFY(saveText(second).isEmpty());
    QCOMPARE(QDir(certcopyfiles::folder()).entryList(QDir::Files).size(), files);
    QCOMPARE(contents(b), first);
}

QTEST_GUILESS_MAIN(TestCertCopyFiles)
#include "tst_certcopyfiles.moc"
