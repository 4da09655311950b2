// ZIP helpers: stored entries in order, names, the empty archive, bad input, the safe-name check, certificates.
#include "testutil.h"
#include "unpackedarchive.h"
#include "ziphelpers.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An archive of `count` entries of `mb` MB of zero bytes each, deflated, stating `stated` bytes each (-1: the truth).
// Each is made once.
QByteArray deflatedZeros(int count, int mb, qint64 stated = -1)
{
    // Keyed by all three arguments, so each archive is built by the Python script once per run and
    // reused by later rows and tests.
    static QMap<QString, QByteArray> made;
    const QString key = QStringLiteral("%1 %2 %3").arg(count).arg(mb).arg(stated);
    if (made.contains(key))
        return made.value(key);
    QTemporaryDir dir;
    const QString path = dir.filePath("zeros.zip");
    QStringList args = {qEnvironmentVariable("FIXTURES_DIR") + "/make-deflated-zip.py", path, QString::number(count),
                        QString::number(mb)};
    // Only when given is a stated size passed on, for the script to write it in place of the real
    // one.
    if (stated >= 0)
        args << QString::number(stated);
    // A failed script gives an empty array; the folder of the written file goes when dir leaves
    // scope, after the bytes are read.
    if (testutil::run("/usr/bin/python3", args).exitCode != 0)
        return QByteArray();
    made.insert(key, testutil::readFile(path));
    return made.value(key);
}

// The archive with the CRC of its only entry changed, in both headers.
QByteArray withWrongCrc(QByteArray archive)
{
    // PK\x01\x02 starts the central directory record, whose CRC-32 field sits 16 bytes in; the
    // local header's sits at byte 14 when the only entry starts at offset 0.
    const int central = archive.indexOf(QByteArray("PK\x01\x02", 4)) + 16;
    // XOR with 0x5A changes bits in one byte of each CRC, so the two headers still agree with each
    // other but no longer with the data.
    archive[14] = char(archive.at(14) ^ 0x5A);
    archive[central] = char(archive.at(central) ^ 0x5A);
    return archive;
}

// The process's address space now, in bytes.
qint64 addressSpace()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The first field of statm is the total size in pages, so times the page size it gives bytes;
    // 0 when the file cannot be read.
    return statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    // Hidden names are listed too, since staged files begin with a dot; sorting makes the result
    // independent of walk order.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

}  // namespace

class TestZipHelpers : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsOrderAndContent()
    {
        const QList<ZipEntry> entries = {
            {QString::fromUtf8("Подписи/договор №7.pdf.sig"), QByteArray("\x30\x82\x00", 3)},
            {"b.txt", QByteArray(70000, 'b')},
            {"a.txt", QByteArray()},
            {QString::fromUtf8("Ёлка.xml"), "<x/>"}};
        const QByteArray archive = zipList(entries);

        // An independent reader: every entry stored (method 0), names and order as given.
        QTemporaryDir dir;
        const QString path = dir.filePath("out.zip");
        QVERIFY(testutil::writeFile(path, archive));
        // Python's zipfile prints name, compression method and size per entry; method 0 is stored.
        const auto py =
            testutil::run("/usr/bin/python3", {"-c",
                                               "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                                               "[print(i.filename,i.compress_type,i.file_size) for i in z.infolist()]",
                                               path});
        QCOMPARE(py.exitCode, 0);
        QCOMPARE(QString::fromUtf8(py.out), QString::fromUtf8("Подписи/договор №7.pdf.sig 0 3\nb.txt 0 70000\n"
                                                              "a.txt 0 0\nЁлка.xml 0 4\n"));
        // unzip -Z1 lists only the names, one per line, as a second outside reader.
        const auto listing = testutil::run("unzip", {"-Z1", path});
        QCOMPARE(QString::fromUtf8(listing.out),
                 QString::fromUtf8("Подписи/договор №7.pdf.sig\nb.txt\na.txt\nЁлка.xml\n"));

        QVector<ZipEntry> read;
        // Read back by the helpers themselves: the same pairs in the same order, and unzipFirst
        // gives the first entry's data.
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
        // An empty list gives the 22-byte end of central directory record alone: its signature
        // followed by all-zero counts, sizes and offsets.
        QCOMPARE(archive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        QVector<ZipEntry> read;
        QCOMPARE(unzipAll(archive, &read), 0);
    }

    void unzipAllAppendsToWhatIsThere()
    {
        QVector<ZipEntry> read = {{"x", "1"}, {"y", "2"}};
        // The return is the vector's size after appending, not the number appended: 2 present plus
        // 3 read gives 5.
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
        // Each ignoreMessage expects one critical message of any text, and QtTest fails the test
        // when it is not logged, so both calls must log their failure.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".+"));
        QVERIFY(unzipFirst("not a zip").isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".+"));
        // An archive without entries has no first entry and fails the same way.
        QVERIFY(unzipFirst(zipList({})).isEmpty());
    }

    // Nothing is appended from an archive that unpacks to more than the limit or holds a damaged entry; the size
    // its entries state is checked before anything is inflated, and no entry yields more than it states.
    void unzipAllIsBoundedAndChecked_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("error");
        // Eight entries of 256 MB are 2 GB of unpacked zeros; the row expects TooLarge for them.
        QTest::newRow("eight 256 MB entries") << deflatedZeros(8, 256) << int(UnzipError::TooLarge);
        QTest::newRow("states more than the limit")
            << deflatedZeros(1, 1, kMaxUnpackedSize + 1) << int(UnzipError::TooLarge);
        // Inflating 64 MB where 1000 bytes are stated, or finding only 1 MB where 3 MB are stated,
        // counts as damage, not as too large.
        QTest::newRow("64 MB stating 1000 bytes") << deflatedZeros(1, 64, 1000) << int(UnzipError::Damaged);
        QTest::newRow("stating more than it holds") << deflatedZeros(1, 1, 3 << 20) << int(UnzipError::Damaged);
        QTest::newRow("wrong CRC, stored") << withWrongCrc(zipOne("a.txt", "the content")) << int(UnzipError::Damaged);
        QTest::newRow("wrong CRC, deflated") << withWrongCrc(deflatedZeros(1, 1)) << int(UnzipError::Damaged);
        QTest::newRow("not an archive") << QByteArray("PK but no archive") << int(UnzipError::NotArchive);
        QTest::newRow("as stated") << deflatedZeros(2, 3) << int(UnzipError::None);
    }

    void unzipAllIsBoundedAndChecked()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, error);
        QVERIFY(!archive.isEmpty());
        // One entry is present beforehand, so a vector left untouched shows as a count of 1.
        QVector<ZipEntry> read = {{"x", "1"}};
        // Preset to a value no row expects, so a call that never sets result fails the comparison.
        UnzipError result = UnzipError::WriteFailed;
        const int count = unzipAll(archive, &read, &result);
        QCOMPARE(int(result), error);
        if (result != UnzipError::None) {
            QCOMPARE(count, 1);
            return;
        }
        QCOMPARE(count, 3);
        // On success the two 3 MB entries follow the preset one; f1.bin is checked in full, with
        // the names the fixture script gives.
        QCOMPARE(read.at(2), qMakePair(QString("f1.bin"), QByteArray(3 << 20, '\0')));
        QCOMPARE(zipEntryNames(archive), QStringList({"f0.bin", "f1.bin"}));
    }

    void entryNamesWithoutUnpacking()
    {
        // Eight entries of 1 GB each are named without the size limit refusing them, since nothing
        // is inflated.
        QCOMPARE(zipEntryNames(deflatedZeros(8, 1024)).size(), 8);
        QVERIFY(zipEntryNames("not a zip").isEmpty());
    }

    // To disk entry by entry: folders as folders, files whole; a refused or failed archive leaves nothing.
    void unpackToDisk()
    {
        QTemporaryDir out;
        const QByteArray good = zipList({{"dir/", QByteArray()},
                                         {"dir/a.txt", "A"},
                                         {QString::fromUtf8("Папка/вложенная/"), QByteArray()},
                                         {"b.txt", QByteArray(100000, 'b')}});
        {
            UnpackedArchive unpacked(out.path());
            QCOMPARE(int(unpacked.unpack(good)), int(UnzipError::None));
            const QVector<UnpackedArchive::Entry>& entries = unpacked.entries();
            QCOMPARE(entries.size(), 4);
            // Folder entries come with no staged file; files are staged under the output folder
            // with names starting with a dot.
            QVERIFY(entries.at(0).folder);
            QVERIFY(entries.at(0).stagedPath.isEmpty());
            QCOMPARE(entries.at(1).name, QString("dir/a.txt"));
            QCOMPARE(testutil::readFile(entries.at(1).stagedPath), QByteArray("A"));
            QVERIFY(entries.at(2).folder);
            QCOMPARE(testutil::readFile(entries.at(3).stagedPath), QByteArray(100000, 'b'));
            QVERIFY(entries.at(3).stagedPath.startsWith(out.path() + "/."));
        }
        // Once the object is destroyed its staged files are gone as well.
        QCOMPARE(filesUnder(out.path()), QStringList());

        // failed names the entry at fault only for the unsafe name and the damaged entries; the
        // a.txt before ../b.txt is not kept either.
        const struct
        {
            QByteArray archive;
            UnzipError error;
            QString failed;
        } refused[] = {
            {deflatedZeros(8, 1024), UnzipError::TooLarge, QString()},
            {zipList({{"a.txt", "A"}, {"../b.txt", "B"}}), UnzipError::UnsafeName, "../b.txt"},
            {zipList({{"a.txt", "A"}, {"f0.bin", "B"}}).left(10) + "broken", UnzipError::NotArchive, QString()},
            {zipList({}), UnzipError::NotArchive, QString()},
            {deflatedZeros(1, 64, 1000), UnzipError::Damaged, "f0.bin"},
            {withWrongCrc(zipOne("a.txt", "the content")), UnzipError::Damaged, "a.txt"},
        };
        // The same refusals whether the archive is in memory or read from its file.
        QTemporaryDir archives;
        const QString file = archives.filePath("archive.zip");
        for (const auto& c : refused) {
            QVERIFY(testutil::writeFile(file, c.archive));
            // Each case runs twice, from memory and from the file written just above.
            for (bool fromFile : {false, true}) {
                UnpackedArchive unpacked(out.path());
                QCOMPARE(int(fromFile ? unpacked.unpackFile(file) : unpacked.unpack(c.archive)), int(c.error));
                QCOMPARE(unpacked.failedEntry(), c.failed);
                QVERIFY(unpacked.entries().isEmpty());
                // Not even a partial file while the object lives.
                QDirIterator files(out.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                QVERIFY(!files.hasNext());
            }
        }
        {
            UnpackedArchive missing(out.path());
            // A file that does not exist is refused as not an archive.
            QCOMPARE(int(missing.unpackFile(archives.filePath("none.zip"))), int(UnzipError::NotArchive));
        }
        QCOMPARE(filesUnder(out.path()), QStringList());
    }

    // A 1 GB entry goes to its file a piece at a time. The unpacking runs in a child process whose address space
    // may grow by 256 MB only: holding the entry would take four times that.
    void largeEntryUnpacksInBoundedMemory()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP(
            "a sanitizer's runtime maps memory of its own for every allocation: the address space bound does not "
            "measure the unpacking");
#endif
        const QByteArray archive = deflatedZeros(1, 1024);
        QVERIFY(!archive.isEmpty());
        // The fixture is under 4 MB, so reading the archive itself costs little of the child's
        // bound.
        QVERIFY(archive.size() < (4 << 20));
        QTemporaryDir dir;
        const QString path = dir.filePath("big.zip");
        QVERIFY(testutil::writeFile(path, archive));
        // Only the child gets the address space limit; the parent just waits for its exit status.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The bound is the child's address space at this point plus 256 MB, set as both soft
            // and hard limit.
            const rlim_t bound = rlim_t(addressSpace()) + (rlim_t(256) << 20);
            const rlimit limit = {bound, bound};
            // Exit codes: 2 when the limit cannot be set, 1 for a wrong result, 3 for an exception
            // such as a failed allocation, 0 for one 1 GB staged file.
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(2);
            // The child never returns into the test run, also when an allocation fails.
            try {
                UnpackedArchive unpacked(dir.path());
                const bool unpacked1GB = unpacked.unpackFile(path) == UnzipError::None && unpacked.entries().size() == 1
                                         && QFileInfo(unpacked.entries().at(0).stagedPath).size() == qint64(1) << 30;
                // _exit skips destructors and exit handlers, so the child's copies of the
                // QTemporaryDir objects do not remove folders the parent still uses.
                _exit(unpacked1GB ? 0 : 1);
            } catch (...) {
                _exit(3);
            }
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the unpacking child was killed (out of its memory bound?)");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void safeEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "file.sig" << true;
        QTest::newRow("subfolder") << "a/b/c.txt" << true;
        QTest::newRow("cyrillic") << QString::fromUtf8("Папка/файл.txt") << true;
        // Dots are refused only as whole path parts, so .. inside a name is allowed.
        QTest::newRow("dots in name") << "a..b/..c/d.." << true;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("absolute") << "/etc/x" << false;
        QTest::newRow("parent inside") << "a/../../x" << false;
        QTest::newRow("parent at end") << "a/.." << false;
        // Drive letters and backslashes count as path syntax, so Windows forms are refused as
        // well.
        QTest::newRow("drive") << "C:\\x" << false;
        QTest::newRow("drive relative") << "c:x" << false;
        QTest::newRow("backslash parent") << "a\\..\\..\\x" << false;
        QTest::newRow("backslash root") << "\\x" << false;
        QTest::newRow("empty") << "" << false;
        // An embedded NUL character makes the name unsafe.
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
        // The organization is read from the test PKI's user certificate.
        const CertificateSummary user = certificateSummaryFromFile(testutil::pki("user.cer"));
        QCOMPARE(user.organization, QString::fromUtf8("ООО Ромашка"));
        const auto end =
            testutil::openssl({"x509", "-in", testutil::pki("user.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        // openssl prints the end date after an equals sign; the ten characters after it are the
        // ISO date compared with validTo.
        QCOMPARE(user.validTo.toString(Qt::ISODate).toLatin1(), end.out.mid(end.out.indexOf('=') + 1, 10));

        // Bytes that are no certificate give an invalid date and no organization, as do empty
        // bytes.
        const CertificateSummary bad = certificateSummary("garbage");
        QVERIFY(!bad.validTo.isValid());
        QVERIFY(bad.organization.isEmpty());
        QVERIFY(!certificateSummary(QByteArray()).validTo.isValid());

        const QString missing = QDir::temp().filePath(QString::fromUtf8("нет/такого.cer"));
        // A missing file is logged as a critical message naming its path, which the test expects.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Error on file load " + missing));
        QVERIFY(!certificateSummaryFromFile(missing).validTo.isValid());
    }
};

QTEST_MAIN(TestZipHelpers)
#include "tst_ziphelpers.moc"
