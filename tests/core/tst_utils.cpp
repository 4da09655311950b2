/*
 * Qt Test cases that pin the behaviour of the shared helpers: the version text, CP1251 and CP866
 * conversion, loading and saving whole files, XML escaping, the file-type and document-status
 * tables, and number and hex formatting. Each slot calls the helpers directly with literal inputs
 * and compares the result with literal outputs. A changed table entry or encoding therefore shows
 * up as one failed comparison.
 */
#include "nimboversion.h"
#include "utils.h"

#include <QTemporaryDir>
#include <QtTest>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void version() { QCOMPARE(versionText(), QStringLiteral(NIMBO_VERSION_TEXT)); }

    void codePages()
    {
        const QString text = QStringLiteral("Крипто-Про ГОСТ");
        // A round trip through CP1251 must give back the Cyrillic text exactly, and a single
        // letter must become a single byte.
        QCOMPARE(fromCp1251(toCp1251(text)), text);
        QCOMPARE(toCp1251(QStringLiteral("Я")), QByteArray("\xDF"));
        // Every byte of the lower half reads as the same ASCII character, a zero included; a Cyrillic byte after
        // ASCII text is still read through the code page.
        QByteArray ascii;
        for (int c = 0; c < 0x80; ++c)
            ascii += char(c);
        QCOMPARE(fromCp1251(ascii), QString::fromLatin1(ascii));
        QCOMPARE(fromCp1251(QByteArray("CSP \xC3\xCE\xD1\xD2")), QStringLiteral("CSP ГОСТ"));
        // CP866 is a separate table from CP1251, so the same letters come from other byte values.
        QCOMPARE(fromCp866(QByteArray("\x8F\xE0\xA8")), QStringLiteral("При"));
    }

    void filesRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        // The explicit length of 4 keeps the zero byte and what follows it. Without it the
        // constructor would stop at the first zero, and an empty file would be written.
        saveFile(path, QByteArray("\x00\x01zz", 4));
        QCOMPARE(loadFile(path), QByteArray("\x00\x01zz", 4));
        // A file that does not exist loads as an empty array, not as an error.
        QVERIFY(loadFile(dir.filePath(QStringLiteral("missing"))).isEmpty());
        // Saving into a folder that does not exist must return without crashing; nothing is
        // checked afterwards.
        saveFile(dir.filePath(QStringLiteral("no/such/folder")), "x");
    }

    void xml()
    {
        const QString raw = QStringLiteral("a&b \"c\" 'd' <e> &amp;");
        const QString escaped = xmlEscape(raw);
        // An ampersand is escaped even when it already starts an entity, so "&amp;" becomes
        // "&amp;amp;" and unescaping gives back the literal text.
        QCOMPARE(escaped, QStringLiteral("a&amp;b &quot;c&quot; &apos;d&apos; &lt;e&gt; &amp;amp;"));
        QCOMPARE(xmlUnescape(escaped), raw);
    }

    void fileTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        // Each row gives a name and the type code expected for it. Code 0 marks a name the table
        // does not know, such as "zip", an upper-case extension or the MIME-style certificate
        // name.
        QTest::newRow("jpg") << "jpg" << 9;
        QTest::newRow("JPG is case-sensitive") << "JPG" << 0;
        QTest::newRow("txt") << "txt" << 2;
        QTest::newRow("plain866") << "plain866" << 1;
        QTest::newRow("pdf") << "pdf" << 6;
        QTest::newRow("crt") << "crt" << 19;
        QTest::newRow("x-x509-ca-cert") << "x-x509-ca-cert" << 0;
        QTest::newRow("oxml-word") << "oxml-word" << 17;
        QTest::newRow("unknown") << "zip" << 0;
    }

    void fileTypes()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QCOMPARE(fileTypeFromName(name), type);
    }

    void fileTypeNames()
    {
        // Code 15 has no MIME name and falls back to "unknown". Code 0 gets the extension "bin",
        // and code 19, the type of "crt" above, gets "cer".
        QCOMPARE(fileTypeMimeName(16), QStringLiteral("odf-spreadsheet"));
        QCOMPARE(fileTypeExtension(16), QStringLiteral("ods"));
        QCOMPARE(fileTypeMimeName(15), QStringLiteral("unknown"));
        QCOMPARE(fileTypeExtension(0), QStringLiteral("bin"));
        QCOMPARE(fileTypeExtension(19), QStringLiteral("cer"));
    }

    void statusesAndNumbers()
    {
        // Codes 4 and 12 have names; code 2 has none and gives an empty string.
        QCOMPARE(documentStatusName(4), QStringLiteral("Завешен"));
        QCOMPARE(documentStatusName(12), QStringLiteral("Отклонён"));
        QVERIFY(documentStatusName(2).isEmpty());
        // A zero goes in front of any value below 10, negatives included, so -3 becomes "0-3"
        // while 10 stays as it is.
        QCOMPARE(twoDigitNumber(7), QStringLiteral("07"));
        QCOMPARE(twoDigitNumber(10), QStringLiteral("10"));
        QCOMPARE(twoDigitNumber(-3), QStringLiteral("0-3"));
    }

    void receiverTypesAreEmpty()
    {
        // Both receiver lookups come back empty: no name for code 8, and code 0 for the name
        // given.
        QVERIFY(receiverTypeName(8).isEmpty());
        QCOMPARE(receiverTypeFromName(QStringLiteral("УФССП")), 0);
    }

    // Each byte becomes upper-case hex without padding: 0x0A gives "A", 0xFF "FF", 0x00 "0" and
    // 0x10 "10", so the result is "AFF010".
    void hex() { QCOMPARE(hexText(QByteArray("\x0A\xFF\x00\x10", 4)), QStringLiteral("AFF010")); }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
