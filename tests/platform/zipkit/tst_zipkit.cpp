// The ZIP kit: stored entries in order, UTF-8 and code page 866 names, the empty archive, bad input, certificates.
#include "testutil.h"

#include <CkByteData.h>
#include <CkCert.h>
#include <CkZip.h>
#include <CkZipEntry.h>

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// Holds the fields read from one local file header: general purpose flags, compression method, and
// the raw name and data bytes as stored.
struct LocalHeader
{
    quint16 flags = 0;
    quint16 method = 0;
    QByteArray name;
    QByteArray data;
};

// Walks the local file headers from the start of the archive (no data descriptors expected).
QList<LocalHeader> localHeaders(const QByteArray& zip)
{
    QList<LocalHeader> headers;
    int pos = 0;
    const auto* p = reinterpret_cast<const uchar*>(zip.constData());
    // Stops at the first four bytes that are not a local header signature, normally the central
    // directory. It also stops when fewer than the 30 fixed header bytes remain.
    while (pos + 30 <= zip.size() && zip.mid(pos, 4) == QByteArray("PK\x03\x04", 4)) {
        LocalHeader h;
        // Reads little-endian fields at fixed ZIP offsets: flags at 6, method at 8, compressed
        // size at 18, and name and extra lengths at 26 and 28.
        h.flags = qFromLittleEndian<quint16>(p + pos + 6);
        h.method = qFromLittleEndian<quint16>(p + pos + 8);
        const quint32 size = qFromLittleEndian<quint32>(p + pos + 18);
        const quint16 nameLength = qFromLittleEndian<quint16>(p + pos + 26);
        const quint16 extraLength = qFromLittleEndian<quint16>(p + pos + 28);
        h.name = zip.mid(pos + 30, nameLength);
        // Data follows the name and extra field. The compressed size read here is only usable
        // because no data descriptor is written, which storedEntriesInOrder checks.
        h.data = zip.mid(pos + 30 + nameLength + extraLength, int(size));
        headers.append(h);
        // Example: a stored 10-byte entry named z.txt with an empty extra field moves pos by 30 +
        // 5 + 0 + 10 = 45 bytes.
        pos += 30 + nameLength + extraLength + int(size);
    }
    return headers;
}

// Copies a QByteArray into the library's byte container, so archive calls can take Qt data.
CkByteData bytes(const QByteArray& data)
{
    CkByteData b;
    b.append2(data.constData(), static_cast<unsigned long>(data.size()));
    return b;
}

QByteArray toQByteArray(const CkByteData& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.getData()), int(b.getSize()));
}

// Builds an archive in memory from name/content pairs in the given order. Level 0 keeps entries
// stored and higher levels deflate; a failed write gives an empty array.
QByteArray build(const QList<QPair<QByteArray, QByteArray>>& entries, int level = 0)
{
    CkZip zip;
    for (const auto& e : entries)
        delete zip.AppendData(e.first.constData(), bytes(e.second));
    zip.SetCompressionLevel(level);
    CkByteData out;
    if (!zip.WriteToMemory(out))
        return QByteArray();
    return toQByteArray(out);
}

// Opens an archive from memory and returns each entry's name, decoded as UTF-8, with its inflated
// content. opened reports whether opening succeeded; a failed open gives an empty list.
QList<QPair<QString, QByteArray>> read(const QByteArray& archive, bool* opened = nullptr)
{
    QList<QPair<QString, QByteArray>> entries;
    CkZip zip;
    const bool ok = zip.OpenFromMemory(bytes(archive));
    if (opened)
        *opened = ok;
    for (int i = 0; ok && i < zip.get_NumEntries(); ++i) {
        std::unique_ptr<CkZipEntry> entry(zip.GetEntryByIndex(i));
        // An entry that cannot be fetched is skipped, so the list can be shorter than the entry
        // count.
        if (!entry)
            continue;
        CkByteData content;
        // The result of Inflate is not checked here; tests about inflate failures call it
        // themselves.
        entry->Inflate(content);
        entries.append({QString::fromUtf8(entry->fileName()), toQByteArray(content)});
    }
    return entries;
}

// The archive with the uncompressed length of its only entry stated as `length`, in both headers.
QByteArray withStatedLength(QByteArray archive, quint32 length)
{
    // Works only for a single-entry archive: its local header sits at offset 0, and the first
    // central directory header belongs to that entry.
    const int central = archive.indexOf(QByteArray("PK\x01\x02", 4));
    for (int i = 0; i < 4; ++i) {
        // Writes the length little-endian into the uncompressed size fields, at offset 22 of the
        // local header and 24 of the central header. For a length of 100 the bytes are 0x64, 0, 0,
        // 0.
        archive[22 + i] = char(length >> (8 * i));
        archive[central + 24 + i] = char(length >> (8 * i));
    }
    return archive;
}

}  // namespace

class TestZipKit : public QObject
{
    Q_OBJECT

private slots:
    void storedEntriesInOrder()
    {
        const QByteArray big(100000, 'a');
        // Names are given out of alphabetical order and one entry is empty. The checks show that
        // insertion order is kept and that an empty entry still gets a header.
        const QByteArray archive = build({{"z.txt", "last first"}, {"a/b.bin", big}, {"m.txt", ""}});
        const QList<LocalHeader> headers = localHeaders(archive);
        QCOMPARE(headers.size(), 3);
        QCOMPARE(headers[0].name, QByteArray("z.txt"));
        QCOMPARE(headers[1].name, QByteArray("a/b.bin"));
        QCOMPARE(headers[2].name, QByteArray("m.txt"));
        for (const LocalHeader& h : headers) {
            QCOMPARE(h.method, quint16(0));
            QCOMPARE(h.flags & 0x8, 0);  // sizes in the header, no data descriptor
        }
        QCOMPARE(headers[1].data, big);  // stored as is

        const auto entries = read(archive);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0], qMakePair(QString("z.txt"), QByteArray("last first")));
        QCOMPARE(entries[1].second, big);
        QCOMPARE(entries[2], qMakePair(QString("m.txt"), QByteArray()));

        // Python's zipfile (an independent reader) agrees on the order, method and content.
        QTemporaryDir dir;
        const QString path = dir.filePath("t.zip");
        QVERIFY(testutil::writeFile(path, archive));
        // After the testzip result, which is None when every CRC matches, each printed line holds
        // an entry's name, compression type and uncompressed size.
        const auto py =
            testutil::run("/usr/bin/python3", {"-c",
                                               "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                                               "print(z.testzip());[print(i.filename,i.compress_type,i.file_size) "
                                               "for i in z.infolist()]",
                                               path});
        QCOMPARE(py.exitCode, 0);
        // "last first" is 10 bytes, so z.txt shows as type 0, stored, with size 10.
        QCOMPARE(py.out, QByteArray("None\nz.txt 0 10\na/b.bin 0 100000\nm.txt 0 0\n"));
    }

    void compressionLevelDeflates()
    {
        const QByteArray big(100000, 'a');
        // Level 9 must switch to method 8, deflate. 100000 identical bytes compress well below
        // 2000 bytes, and reading restores them.
        const QByteArray archive = build({{"big", big}}, 9);
        QCOMPARE(localHeaders(archive).value(0).method, quint16(8));
        QVERIFY(archive.size() < 2000);
        QCOMPARE(read(archive).value(0).second, big);
    }

    void cyrillicNamesAreFlaggedUtf8()
    {
        const QString name = QString::fromUtf8("Папка/Отчёт №1.txt");
        // The Cyrillic name is passed as UTF-8 bytes, next to a plain ASCII name.
        const QByteArray archive = build({{name.toUtf8(), "x"}, {"plain.txt", "y"}});
        const QList<LocalHeader> headers = localHeaders(archive);
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[0].name, name.toUtf8());
        // Bit 0x800 of the flags marks the name as UTF-8.
        QCOMPARE(headers[0].flags & 0x800, 0x800);
        QCOMPARE(read(archive).value(0).first, name);

        QTemporaryDir dir;
        const QString path = dir.filePath("t.zip");
        QVERIFY(testutil::writeFile(path, archive));
        // unzip lists one name per line as an independent reader, and its listing must match the
        // Cyrillic name exactly.
        const auto listing = testutil::run("unzip", {"-Z1", path});
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(QString::fromUtf8(listing.out), name + "\nplain.txt\n");
    }

    // Names written without the UTF-8 flag: valid UTF-8 is taken as such, anything else as code page 866.
    void unflaggedNamesAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        // Uses the code page 866 codec both to make the raw name and to compute what the high
        // bytes should decode to.
        QTextCodec* cp866 = QTextCodec::codecForName("IBM 866");
        const QString russian = QString::fromUtf8("Акт сверки ёЁ №5.xml");
        QTest::newRow("cp866") << cp866->fromUnicode(russian) << russian;
        QTest::newRow("utf8") << russian.toUtf8() << russian;
        // Collects all 128 bytes from 0x80 to 0xFF. This is not valid UTF-8, since it starts with
        // a continuation byte, so every byte must be decoded as code page 866.
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high.append(char(b));
        QTest::newRow("every high byte") << high << cp866->toUnicode(high);
    }

    void unflaggedNamesAreDecoded()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        // An ASCII name of the same length is written without the flag, then its bytes are swapped in both headers.
        const QByteArray placeholder(raw.size(), 'Q');
        QByteArray archive = build({{placeholder, "content"}});
        // The placeholder is plain ASCII, so the name is written without the UTF-8 flag, and the
        // bytes swapped in later are read unflagged.
        QCOMPARE(localHeaders(archive).value(0).flags & 0x800, 0);
        // Exactly two copies exist, the local and the central header name, so the replacement
        // touches only names. Keeping the same length leaves every offset valid.
        QCOMPARE(archive.count(placeholder), 2);
        archive.replace(placeholder, raw);
        const auto entries = read(archive);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].first, expected);
        QCOMPARE(entries[0].second, QByteArray("content"));
    }

    void emptyArchiveIsTheEndRecord()
    {
        // An archive with no entries is just the 22-byte end of central directory record: its
        // signature followed by 18 zero bytes of counts, sizes, offset and comment length.
        const QByteArray archive = build({});
        QCOMPARE(archive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        bool opened = false;
        QVERIFY(read(archive, &opened).isEmpty());
        // The empty archive must open successfully with no entries, unlike the inputs in
        // notAnArchive.
        QVERIFY(opened);
    }

    void notAnArchive_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("this is not a zip archive at all, just some text");
        // Keeps the first 600 bytes of an archive whose stored entry is 1000 bytes. The local
        // header is present, but the content and the central directory are cut off.
        QTest::newRow("truncated") << build({{"a.txt", QByteArray(1000, 'x')}}).left(600);
    }

    void notAnArchive()
    {
        QFETCH(QByteArray, input);
        CkZip zip;
        // A failed open must leave an error text, zero entries and no first entry.
        QVERIFY(!zip.OpenFromMemory(bytes(input)));
        QVERIFY(QByteArray(zip.lastErrorText()).size() > 0);
        QCOMPARE(zip.get_NumEntries(), 0);
        QVERIFY(!zip.FirstEntry());
    }

    void duplicateNameIsRefused()
    {
        CkZip zip;
        delete zip.AppendData("a.txt", bytes("1"));
        // A second entry with the same name is refused with a null result and an error naming it.
        // The archive still writes and keeps the first content, "1".
        QVERIFY(!zip.AppendData("a.txt", bytes("2")));
        QVERIFY(QByteArray(zip.lastErrorText()).contains("a.txt"));
        zip.SetCompressionLevel(0);
        CkByteData out;
        QVERIFY(zip.WriteToMemory(out));
        const auto entries = read(toQByteArray(out));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].second, QByteArray("1"));
    }

    void corruptContentFailsToInflate()
    {
        QByteArray archive = build({{"a.txt", "original content"}});
        // Opening still succeeds because no size or offset changes; only inflating can detect the
        // change.
        archive.replace("original", "modified");  // same length, wrong CRC
        CkZip zip;
        QVERIFY(zip.OpenFromMemory(bytes(archive)));
        std::unique_ptr<CkZipEntry> entry(zip.FirstEntry());
        QVERIFY(entry);
        CkByteData content;
        QVERIFY(!entry->Inflate(content));
        QVERIFY(QByteArray(zip.lastErrorText()).size() > 0);
    }

    // The content must be exactly as long as the archive states; nothing past the stated length is read.
    void statedLengthIsChecked_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("stated");
        // The real content is 200000 bytes, so only the last row states the true length; stated
        // lengths of 0, 100 and 300000 must all fail.
        QTest::newRow("stored, stated shorter") << 0 << 100;
        QTest::newRow("deflated, stated shorter") << 6 << 100;
        QTest::newRow("deflated, stated longer") << 6 << 300000;
        QTest::newRow("deflated, stated empty") << 6 << 0;
        QTest::newRow("deflated, as stated") << 6 << 200000;
    }

    void statedLengthIsChecked()
    {
        QFETCH(int, level);
        QFETCH(int, stated);
        const QByteArray content(200000, 'z');
        CkZip zip;
        // The stated length is patched after building, so the stored or compressed data still
        // holds all 200000 bytes.
        QVERIFY(zip.OpenFromMemory(bytes(withStatedLength(build({{"a.txt", content}}, level), quint32(stated)))));
        std::unique_ptr<CkZipEntry> entry(zip.FirstEntry());
        QVERIFY(entry);
        // The entry reports the stated length, not the real one.
        QCOMPARE(entry->get_UncompressedLength(), static_cast<unsigned long long>(stated));
        unsigned long long delivered = 0;
        // Counts the delivered bytes. The callback always accepts, so any stop comes from the
        // reader.
        const bool ok = entry->InflateInPieces([&](const unsigned char*, unsigned long size) {
            delivered += size;
            return true;
        });
        QCOMPARE(ok, stated == content.size());
        // No more than the stated length may be delivered even when the data holds more. For a
        // stated length of 100, at most 100 of the 200000 bytes arrive.
        QVERIFY(delivered <= static_cast<unsigned long long>(stated));
        // The error text of a failing entry names the entry.
        if (!ok)
            QVERIFY(QByteArray(zip.lastErrorText()).contains("a.txt"));
    }

    void piecesStopWhenRefused()
    {
        const QByteArray content = QByteArray(300000, 'p') + "end";
        CkZip zip;
        // The "dir/" entry ends with a slash and has no content, so it is taken as a directory.
        // The 300003-byte file follows it.
        QVERIFY(zip.OpenFromMemory(bytes(build({{"dir/", QByteArray()}, {"dir/a.txt", content}}, 6))));
        std::unique_ptr<CkZipEntry> folder(zip.GetEntryByIndex(0));
        std::unique_ptr<CkZipEntry> file(zip.GetEntryByIndex(1));
        QVERIFY(folder && file);
        QVERIFY(folder->get_IsDirectory());
        QVERIFY(!file->get_IsDirectory());

        QByteArray pieces;
        int calls = 0;
        // ++calls > 0 is true on every call, so each piece is accepted and the whole content
        // arrives. More than one call shows the content is split into pieces.
        QVERIFY(file->InflateInPieces([&](const unsigned char* data, unsigned long size) {
            pieces.append(reinterpret_cast<const char*>(data), int(size));
            return ++calls > 0;
        }));
        QCOMPARE(pieces, content);
        QVERIFY(calls > 1);

        calls = 0;
        // ++calls < 2 is true on the first call and false on the second. Inflating therefore stops
        // after exactly two calls and reports failure.
        QVERIFY(!file->InflateInPieces([&](const unsigned char*, unsigned long) { return ++calls < 2; }));
        QCOMPARE(calls, 2);
    }

    void certificateFields()
    {
        CkCert cert;
        // A failed load must leave the fields empty: no organisation and a ValidTo year of 0.
        QVERIFY(!cert.LoadFromBinary(bytes("not a certificate")));
        QCOMPARE(QByteArray(cert.subjectO()), QByteArray());
        SYSTEMTIME none;
        cert.get_ValidTo(none);
        QCOMPARE(none.wYear, WORD(0));

        QVERIFY(cert.LoadFromBinary(bytes(testutil::readFile(testutil::pki("user.cer")))));
        // The subject's organisation is returned as UTF-8.
        QCOMPARE(QString::fromUtf8(cert.subjectO()), QString::fromUtf8("ООО Ромашка"));
        // openssl supplies the expiry date independently of the library under test.
        const auto end =
            testutil::openssl({"x509", "-in", testutil::pki("user.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        QCOMPARE(end.exitCode, 0);
        SYSTEMTIME validTo;
        cert.get_ValidTo(validTo);
        // notAfter=YYYY-MM-DD hh:mm:ssZ
        const QByteArray expected = end.out.mid(end.out.indexOf('=') + 1, 10);
        // Rebuilds the SYSTEMTIME year, month and day into an ISO date so it can be compared with
        // the openssl text.
        QCOMPARE(QDate(validTo.wYear, validTo.wMonth, validTo.wDay).toString(Qt::ISODate).toLatin1(), expected);
    }
};

QTEST_MAIN(TestZipKit)
#include "tst_zipkit.moc"
