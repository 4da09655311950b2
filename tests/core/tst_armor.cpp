// Message armour, the input-form readers and writer, the gzip member and random names.
#include "armor.h"
#include "base64stream.h"
#include "cryptpluginimpl.h"
#include "gzip.h"
#include "messagereader.h"
#include "randomid.h"
#include "testutil.h"

#include <QBuffer>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

// Checks the armour writer against fixed bytes, the readers on each input form and on input cut
// into pieces or blocks, and the gzip member against the system's gzip.
class TestArmor : public QObject
{
    Q_OBJECT

private slots:
    // A row's expected bytes spell out the whole format: CR LF line ends, 64 Base64 characters a
    // line and spaced dashes around the label.
    void armorLines_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("expected");
        // 48 bytes encode to exactly 64 characters, one full line; 49 bytes give 68, so a second
        // line of 4 follows.
        const QByteArray b48 = QByteArray(48, '\x01').toBase64();
        const QByteArray b49 = QByteArray(49, '\x01').toBase64();
        QTest::newRow("48 bytes, one line")
            << 48 << "PKCS7 SIGNED"
            << "----- BEGIN PKCS7 SIGNED -----\r\n" + b48 + "\r\n----- END PKCS7 SIGNED -----\r\n";
        QTest::newRow("49 bytes, two lines") << 49 << "PKCS7 ENCRYPTED"
                                             << "----- BEGIN PKCS7 ENCRYPTED -----\r\n" + b49.left(64) + "\r\n"
                                                    + b49.mid(64) + "\r\n----- END PKCS7 ENCRYPTED -----\r\n";
        // With no label only the Base64 lines come out, with no header, footer or final CR LF.
        QTest::newRow("empty label") << 49 << QString() << b49.left(64) + "\r\n" + b49.mid(64);
        QTest::newRow("empty label, 48 bytes") << 48 << QString() << b48;
        // Zero bytes still give an empty line between header and footer.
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
        // 260 bytes give 348 Base64 characters, cut below into lines of 64, 64 and 220.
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
        // Labels other than the writer's, with unspaced dashes and trailing blank lines, are read
        // too.
        QTest::newRow("armour, other label") << "-----BEGIN CMS-----\n" + b64 + "\n-----END CMS-----\n\n"
                                             << Armored << big;
        QTest::newRow("armour, PEM PKCS7 label") << "-----BEGIN PKCS7-----\r\n" + lines + "\r\n-----END PKCS7-----\r\n"
                                                 << Armored << big;
        // A missing END line still reads to the end of the input.
        QTest::newRow("armour without END") << "----- BEGIN PKCS7 SIGNED -----\n" + b64 << Armored << big;
        QTest::newRow("bare base64 lines") << lines << Base64 << big;
        // A byte-order mark an editor put in front of the text is skipped.
        QTest::newRow("armour after a byte-order mark")
            << "\xEF\xBB\xBF----- BEGIN PKCS7 SIGNED -----\r\n" + lines + "\r\n----- END PKCS7 SIGNED -----\r\n"
            << Armored << big;
        QTest::newRow("bare base64 after a byte-order mark") << "\xEF\xBB\xBF" + lines << Base64 << big;
        // Four Base64 characters form one whole group and decode to three zero bytes.
        QTest::newRow("AAAA") << QByteArray("AAAA") << Base64 << QByteArray(3, '\0');
        // Three characters make no whole group, so the bytes come back unchanged as DER.
        QTest::newRow("3 characters") << QByteArray("AAA") << Der << QByteArray("AAA");
        // The word BEGIN alone, with no dashes, is not armour; all eight characters are Base64.
        QTest::newRow("BEGIN without END, base64 chars")
            << QByteArray("BEGINAAA") << Base64 << QByteArray::fromBase64("BEGINAAA");
        // With spaces in it, the text is taken as DER and returned unchanged.
        QTest::newRow("BEGIN and END words only")
            << QByteArray("BEGIN some END") << Der << QByteArray("BEGIN some END");
        // A DER message whose content holds both words stays DER (one line, no break at all).
        const QByteArray words = "\x30\x1a" + QByteArray("----- BEGIN x END -----ab");
        QTest::newRow("der holding BEGIN and END") << words << Der << words;
        QTest::newRow("empty") << QByteArray() << Der << QByteArray();
        // Bytes that fit no form are returned as they are, not rejected, leaving the error to
        // whoever parses the DER.
        QTest::newRow("garbage") << QByteArray("\x01\x02\xff", 3) << Der << QByteArray("\x01\x02\xff", 3);
    }

    void readSigned()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, form);
        QFETCH(QByteArray, der);
        // Starting at Armored, each row expecting Der or Base64 proves the reader wrote the form.
        MessageForm found = MessageForm::Armored;
        QCOMPARE(readSignedMessage(input, &found), der);
        QCOMPARE(int(found), form);
    }

    void writeSigned()
    {
        const QByteArray der(100, '\x05');
        const QByteArray b64 = der.toBase64();
        QCOMPARE(writeSignedMessage(der, MessageForm::Der), der);
        // 100 bytes give 136 characters: lines of 64, 64 and 8, the Base64 form ending without a
        // line break.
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
        // Only the inequality is pinned; what the decoder makes of the label is left open.
        QVERIFY(readEncryptedMessage(lf) != der);
        // openssl's PEM armour, with either label and either line end.
        for (const char* label : {"CMS", "PKCS7"}) {
            for (const char* eol : {"\n", "\r\n"}) {
                // 80 bytes give 108 characters, so one break after the 64th makes two lines.
                const QByteArray body = der.toBase64().insert(64, eol);
                const QByteArray pem = QByteArray("-----BEGIN ") + label + "-----" + eol + body + eol + "-----END "
                                       + label + "-----" + eol;
                QCOMPARE(readEncryptedMessage(pem), der);
                // The same armour behind a UTF-8 byte-order mark must decode the same.
                QCOMPARE(readEncryptedMessage(Utf8ByteOrderMark + pem), der);
            }
        }
        QCOMPARE(readEncryptedMessage(Utf8ByteOrderMark + engine.armor(der, "PKCS7 ENCRYPTED")), der);
    }

    // Base64 decoded in pieces, cut anywhere, gives what the lenient decoding of the whole text gives.
    void base64InPieces()
    {
        // Neighbouring bytes always differ, the step being 131 or 132, so a dropped or repeated
        // byte changes the output.
        QByteArray bytes(1000, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + i / 7);
        // With 1000, 999 and 998 bytes the text ends in two, no and one padding character; the
        // short texts add spaces, breaks and data after padding, a lone character and nothing.
        const QByteArray texts[] = {bytes.toBase64(),
                                    base64Lines(bytes),
                                    base64Lines(bytes.left(998)),
                                    base64Lines(bytes.left(999)),
                                    "TQ==",
                                    "TWE=",
                                    "T Q\r\n=x=",
                                    "A",
                                    ""};
        for (const QByteArray& text : texts) {
            const QByteArray expected = QByteArray::fromBase64(text);
            // Piece sizes run from one character, splitting every group, to more than the whole
            // text, which then arrives in one call.
            for (int piece : {1, 2, 3, 5, 64, 66, 1000000}) {
                Base64Stream stream;
                QByteArray out;
                // The last piece is cut short by qMin: 10 characters in pieces of 3 go as 3, 3, 3
                // and 1.
                for (int at = 0; at < text.size(); at += piece)
                    stream.decode(text.constData() + at, qMin(piece, text.size() - at), &out);
                // The output is compared only after finish, so bytes the stream holds back until
                // its end count too.
                stream.finish(&out);
                // The expected bytes come from QByteArray::fromBase64 on the whole text, so the
                // stream has to skip what that decoder skips.
                QVERIFY2(out == expected,
                         qPrintable(
                             QStringLiteral("%1 in pieces of %2").arg(QString::fromLatin1(text.left(20))).arg(piece)));
            }
        }
    }

    // A message read from a device in blocks: its form found from its start, Base64 decoded as it is read, what is
    // around an armour left out.
    void readInBlocks_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("der");
        // Past the size of one block, so that blocks end inside lines and groups.
        QByteArray big = "\x30\x83\x28\x00\x00" + QByteArray(0x280000, '\0');
        // The 5-byte header is kept and the rest gets a pattern, making big a little over 2.5 MiB,
        // past the 2 MiB above which the reader test requires several blocks.
        for (int i = 5; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7 + i / 4099);
        const QByteArray lines = base64Lines(big);
        const int Der = int(MessageForm::Der), Base64 = int(MessageForm::Base64), Armored = int(MessageForm::Armored);
        QTest::newRow("DER") << big << Der << big;
        QTest::newRow("our armour") << "----- BEGIN PKCS7 SIGNED -----\r\n" + lines
                                           + "\r\n----- END PKCS7 SIGNED -----\r\n"
                                    << Armored << big;
        QTest::newRow("our armour, LF line ends")
            << "----- BEGIN PKCS7 ENCRYPTED -----\n" + QByteArray(lines).replace("\r\n", "\n")
                   + "\n----- END PKCS7 ENCRYPTED -----\n"
            << Armored << big;
        // openssl-style PEM here is one unbroken Base64 line of about 3.5 million characters.
        QTest::newRow("openssl's PEM") << "-----BEGIN CMS-----\n" + big.toBase64() + "\n-----END CMS-----\n"
                                       << Armored << big;
        // The trailing AAAA is valid Base64, so the row fails if anything after END is decoded.
        QTest::newRow("text around the armour") << "Subject: a signature\r\n\r\n-----BEGIN PKCS7-----\r\n" + lines
                                                       + "\r\n-----END PKCS7-----\r\nBye, AAAA\r\n"
                                                << Armored << big;
        QTest::newRow("bare Base64") << lines << Base64 << big;
        QTest::newRow("armour after a byte-order mark")
            << Utf8ByteOrderMark
                   + ("----- BEGIN PKCS7 SIGNED -----\r\n" + lines + "\r\n----- END PKCS7 SIGNED -----\r\n")
            << Armored << big;
        QTest::newRow("bare Base64 after a byte-order mark") << Utf8ByteOrderMark + lines << Base64 << big;
        // Bytes that are no text go to the DER decoder as they are, which names what is wrong with them.
        const QByteArray binary(
            "\x01\x00\x02"
            "AAAA",
            7);
        QTest::newRow("binary that is no DER") << binary << Der << binary;
        QTest::newRow("empty") << QByteArray() << Der << QByteArray();
    }

    void readInBlocks()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, form);
        QFETCH(QByteArray, der);
        // A QBuffer over the input lets the reader run on a device as it would on a file.
        QBuffer device(&input);
        QVERIFY(device.open(QIODevice::ReadOnly));
        MessageReader reader(&device);
        QByteArray read;
        QByteArray block;
        int blocks = 0;
        // Either next returning false or an empty block ends the loop; an empty block is taken as
        // the end of the message.
        while (reader.next(&block) && !block.isEmpty()) {
            read += block;
            ++blocks;
        }
        QVERIFY(read == der);
        QCOMPARE(int(reader.form()), form);
        // Nothing is held beyond a block: a large message comes in several.
        if (der.size() > 0x200000)
            QVERIFY(blocks > 1);
    }

    void gzipMember()
    {
        const QByteArray gz = gzipCompress("abc", -1);
        // The header is pinned byte for byte, its four time bytes zero, so the same input gives
        // the same output each time.
        QCOMPARE(gz.left(10), QByteArray::fromHex("1f8b08010000000002ff"));
        // The trailer is the CRC-32 then the length, each little-endian: c2412435 reads
        // 0x352441C2, as the next line checks, and 03000000 is 3 bytes.
        QCOMPARE(gz.right(8), QByteArray::fromHex("c241243503000000"));
        QCOMPARE(crc32(reinterpret_cast<const uchar*>("abc"), 3), 0x352441C2u);

        QTemporaryDir dir;
        const QByteArray big = QByteArray("Документ ").repeated(20000);
        // Short, 340000-byte and empty inputs must each come back whole through the system's gzip
        // -dc.
        for (const QByteArray& data : {QByteArray("abc"), big, QByteArray()}) {
            testutil::writeFile(dir.filePath("x.gz"), gzipCompress(data, -1));
            const testutil::ProcessResult r = testutil::run("gzip", {"-dc", dir.filePath("x.gz")});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, data);
        }
        // compressData at level 9 has to match qCompress byte for byte.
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
        // A hundred ids must all differ; any repeat shrinks the set.
        QCOMPARE(seen.size(), 100);
    }
};

QTEST_MAIN(TestArmor)
#include "tst_armor.moc"
