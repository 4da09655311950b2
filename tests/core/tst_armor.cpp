// Message armour, the input-form readers and writer, the gzip member and random names.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "gzip.h"
#include "randomid.h"
#include "testutil.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class TestArmor : public QObject
{
    Q_OBJECT

private slots:
    void armorLines_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray b48 = QByteArray(48, '\x01').toBase64();
        const QByteArray b49 = QByteArray(49, '\x01').toBase64();
        QTest::newRow("48 bytes, one line")
            << 48 << "PKCS7 SIGNED"
            << "----- BEGIN PKCS7 SIGNED -----\r\n" + b48 + "\r\n----- END PKCS7 SIGNED -----\r\n";
        QTest::newRow("49 bytes, two lines") << 49 << "PKCS7 ENCRYPTED"
                                             << "----- BEGIN PKCS7 ENCRYPTED -----\r\n" + b49.left(64) + "\r\n"
                                                    + b49.mid(64) + "\r\n----- END PKCS7 ENCRYPTED -----\r\n";
        QTest::newRow("empty label") << 49 << QString() << b49.left(64) + "\r\n" + b49.mid(64);
        QTest::newRow("empty label, 48 bytes") << 48 << QString() << b48;
        QTest::newRow("nothing") << 0 << "PKCS7 SIGNED"
                                 << QByteArray(
                                        "----- BEGIN PKCS7 SIGNED -----\r\n\r\n----- END PKCS7 SIGNED -----\r\n");
    }

    void armorLines()
    {
        QFETCH(int, size);
        QFETCH(QString, label);
        QFETCH(QByteArray, expected);
        CryptPluginImpl engine;
        QCOMPARE(engine.armor(QByteArray(size, '\x01'), label), expected);
    }

    void readSigned_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("der");
        const QByteArray der = QByteArray::fromHex("3003020101");
        const QByteArray big = "\x30\x82\x01\x00" + QByteArray(256, 'B');
        const QByteArray b64 = big.toBase64();
        const QByteArray lines = b64.left(64) + "\r\n" + b64.mid(64, 64) + "\r\n" + b64.mid(128);
        const int Der = int(MessageForm::Der), Base64 = int(MessageForm::Base64), Armored = int(MessageForm::Armored);
        QTest::newRow("der") << der << Der << der;
        QTest::newRow("armour, CR LF end")
            << "----- BEGIN PKCS7 SIGNED -----\r\n" + lines + "\r\n----- END PKCS7 SIGNED -----\r\n"
            << Armored << big;
        QTest::newRow("armour, no final break")
            << "----- BEGIN PKCS7 SIGNED -----\n" + lines + "\n----- END PKCS7 SIGNED -----" << Armored << big;
        QTest::newRow("armour, other label") << "-----BEGIN CMS-----\n" + b64 + "\n-----END CMS-----\n\n"
                                             << Armored << big;
        QTest::newRow("armour, PEM PKCS7 label") << "-----BEGIN PKCS7-----\r\n" + lines + "\r\n-----END PKCS7-----\r\n"
                                                 << Armored << big;
        QTest::newRow("armour without END") << "----- BEGIN PKCS7 SIGNED -----\n" + b64 << Armored << big;
        QTest::newRow("bare base64 lines") << lines << Base64 << big;
        QTest::newRow("AAAA") << QByteArray("AAAA") << Base64 << QByteArray(3, '\0');
        QTest::newRow("3 characters") << QByteArray("AAA") << Der << QByteArray("AAA");
        QTest::newRow("BEGIN without END, base64 chars")
            << QByteArray("BEGINAAA") << Base64 << QByteArray::fromBase64("BEGINAAA");
        QTest::newRow("BEGIN and END words only")
            << QByteArray("BEGIN some END") << Der << QByteArray("BEGIN some END");
        // A DER message whose content holds both words stays DER (one line, no break at all).
        const QByteArray words = "\x30\x1a" + QByteArray("----- BEGIN x END -----ab");
        QTest::newRow("der holding BEGIN and END") << words << Der << words;
        QTest::newRow("empty") << QByteArray() << Der << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\x02\xff", 3) << Der << QByteArray("\x01\x02\xff", 3);
    }

    void readSigned()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, form);
        QFETCH(QByteArray, der);
        MessageForm found = MessageForm::Armored;
        QCOMPARE(readSignedMessage(input, &found), der);
        QCOMPARE(int(found), form);
    }

    void writeSigned()
    {
        const QByteArray der(100, '\x05');
        const QByteArray b64 = der.toBase64();
        QCOMPARE(writeSignedMessage(der, MessageForm::Der), der);
        const QByteArray lines = b64.left(64) + "\r\n" + b64.mid(64, 64) + "\r\n" + b64.mid(128);
        QCOMPARE(writeSignedMessage(der, MessageForm::Base64), lines);
        QCOMPARE(writeSignedMessage(der, MessageForm::Armored),
                 "----- BEGIN PKCS7 SIGNED -----\r\n" + lines + "\r\n----- END PKCS7 SIGNED -----\r\n");
    }

    void readEncrypted()
    {
        const QByteArray der(80, '\x07');
        CryptPluginImpl engine;
        QCOMPARE(readEncryptedMessage(engine.armor(der, "PKCS7 ENCRYPTED")), der);
        QCOMPARE(readEncryptedMessage(der.toBase64()), der);
        // Armour with LF-only line ends goes to the decoder whole; the label's letters then count as Base64.
        const QByteArray lf =
            "----- BEGIN PKCS7 ENCRYPTED -----\n" + der.toBase64() + "\n----- END PKCS7 ENCRYPTED -----\n";
        QVERIFY(readEncryptedMessage(lf) != der);
        // openssl's PEM armour, with either label and either line end.
        for (const char* label : {"CMS", "PKCS7"}) {
            for (const char* eol : {"\n", "\r\n"}) {
                const QByteArray body = der.toBase64().insert(64, eol);
                const QByteArray pem = QByteArray("-----BEGIN ") + label + "-----" + eol + body + eol + "-----END "
                                       + label + "-----" + eol;
                QCOMPARE(readEncryptedMessage(pem), der);
            }
        }
    }

    void gzipMember()
    {
        const QByteArray gz = gzipCompress("abc", -1);
        QCOMPARE(gz.left(10), QByteArray::fromHex("1f8b08010000000002ff"));
        QCOMPARE(gz.right(8), QByteArray::fromHex("c241243503000000"));
        QCOMPARE(crc32(reinterpret_cast<const uchar*>("abc"), 3), 0x352441C2u);

        QTemporaryDir dir;
        const QByteArray big = QByteArray("Документ ").repeated(20000);
        for (const QByteArray& data : {QByteArray("abc"), big, QByteArray()}) {
            testutil::writeFile(dir.filePath("x.gz"), gzipCompress(data, -1));
            const testutil::ProcessResult r = testutil::run("gzip", {"-dc", dir.filePath("x.gz")});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, data);
        }
        QCOMPARE(compressData("abc", 9), qCompress(QByteArray("abc"), 9));
    }

    void randomIds()
    {
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString id = randomId();
            QVERIFY2(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 100);
    }
};

QTEST_MAIN(TestArmor)
#include "tst_armor.moc"
