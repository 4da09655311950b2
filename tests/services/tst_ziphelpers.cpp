// ZIP helpers: stored entries in order, names, the empty archive, bad input, the safe-name check, certificates.
#include "testutil.h"
#include "ziphelpers.h"

#include <QTemporaryDir>
#include <QtTest>

class TestZipHelpers : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsOrderAndContent()
    {
        const QList<ZipEntry> entries = {{QString::fromUtf8("Подписи/договор №7.pdf.sig"), QByteArray("\x30\x82\x00", 3)},
                                         {"b.txt", QByteArray(70000, 'b')},
                                         {"a.txt", QByteArray()},
                                         {QString::fromUtf8("Ёлка.xml"), "<x/>"}};
        const QByteArray archive = zipList(entries);

        // An independent reader: every entry stored (method 0), names and order as given.
        QTemporaryDir dir;
        const QString path = dir.filePath("out.zip");
        QVERIFY(testutil::writeFile(path, archive));
        const auto py = testutil::run("/usr/bin/python3",
                                      {"-c",
                                       "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                                       "[print(i.filename,i.compress_type,i.file_size) for i in z.infolist()]",
                                       path});
        QCOMPARE(py.exitCode, 0);
        QCOMPARE(QString::fromUtf8(py.out), QString::fromUtf8("Подписи/договор №7.pdf.sig 0 3\nb.txt 0 70000\n"
                                                             "a.txt 0 0\nЁлка.xml 0 4\n"));
        const auto listing = testutil::run("unzip", {"-Z1", path});
        QCOMPARE(QString::fromUtf8(listing.out),
                 QString::fromUtf8("Подписи/договор №7.pdf.sig\nb.txt\na.txt\nЁлка.xml\n"));

        QVector<ZipEntry> read;
        QCOMPARE(unzipAll(archive, &read), 4);
        QCOMPARE(read.toList(), entries);
        QCOMPARE(unzipFirst(archive), entries.first().second);
    }

    void zipOneHoldsOneEntry()
    {
        QVector<ZipEntry> read;
        QCOMPARE(unzipAll(zipOne(QString::fromUtf8("Квитанция.txt"), "ok"), &read), 1);
        QCOMPARE(read.first(), qMakePair(QString::fromUtf8("Квитанция.txt"), QByteArray("ok")));
    }

    void emptyListGivesEndRecordOnly()
    {
        const QByteArray archive = zipList({});
        QCOMPARE(archive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        QVector<ZipEntry> read;
        QCOMPARE(unzipAll(archive, &read), 0);
    }

    void unzipAllAppendsToWhatIsThere()
    {
        QVector<ZipEntry> read = {{"x", "1"}, {"y", "2"}};
        QCOMPARE(unzipAll(zipList({{"a", "A"}, {"b", "B"}, {"c", "C"}}), &read), 5);
        QCOMPARE(read.at(1), qMakePair(QString("y"), QByteArray("2")));
        QCOMPARE(read.at(2), qMakePair(QString("a"), QByteArray("A")));
        QCOMPARE(read.at(4), qMakePair(QString("c"), QByteArray("C")));

        // Not an archive: nothing appended, the previous size comes back.
        QCOMPARE(unzipAll("%PDF-1.4 certainly not a zip archive", &read), 5);
        QCOMPARE(unzipAll(QByteArray(), &read), 5);
        QCOMPARE(read.size(), 5);
    }

    void unzipFirstFailureIsLogged()
    {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".+"));
        QVERIFY(unzipFirst("not a zip").isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".+"));
        QVERIFY(unzipFirst(zipList({})).isEmpty());
    }

    void safeEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "file.sig" << true;
        QTest::newRow("subfolder") << "a/b/c.txt" << true;
        QTest::newRow("cyrillic") << QString::fromUtf8("Папка/файл.txt") << true;
        QTest::newRow("dots in name") << "a..b/..c/d.." << true;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("absolute") << "/etc/x" << false;
        QTest::newRow("parent inside") << "a/../../x" << false;
        QTest::newRow("parent at end") << "a/.." << false;
        QTest::newRow("drive") << "C:\\x" << false;
        QTest::newRow("drive relative") << "c:x" << false;
        QTest::newRow("backslash parent") << "a\\..\\..\\x" << false;
        QTest::newRow("backslash root") << "\\x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nul") << QString("a") + QChar(0) + QString("b") << false;
    }

    void safeEntryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeEntryName(name), safe);
    }

    void certificateSummaries()
    {
        const CertificateSummary user = certificateSummaryFromFile(testutil::pki("user.cer"));
        QCOMPARE(user.organization, QString::fromUtf8("ООО Ромашка"));
        const auto end = testutil::openssl(
            {"x509", "-in", testutil::pki("user.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        QCOMPARE(user.validTo.toString(Qt::ISODate).toLatin1(), end.out.mid(end.out.indexOf('=') + 1, 10));

        const CertificateSummary bad = certificateSummary("garbage");
        QVERIFY(!bad.validTo.isValid());
        QVERIFY(bad.organization.isEmpty());
        QVERIFY(!certificateSummary(QByteArray()).validTo.isValid());

        const QString missing = QDir::temp().filePath(QString::fromUtf8("нет/такого.cer"));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Error on file load " + missing));
        QVERIFY(!certificateSummaryFromFile(missing).validTo.isValid());
    }
};

QTEST_MAIN(TestZipHelpers)
#include "tst_ziphelpers.moc"
