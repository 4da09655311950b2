// Signing through the engine, checked by openssl cms with the GOST engine.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "tst_sign_support.h"

#include <QBuffer>
#include <QtTest>

using namespace testutil;

// Signs data through CryptPluginImpl with three certificates imported into the MY store and hands
// every result to openssl through the signtest helpers. openssl must accept each signature and
// show the expected algorithm, content layout and signed attributes.
class TestSign : public QObject
{
    Q_OBJECT

private:
    // Scratch folder shared by every check. Each signtest::verify or print call overwrites the
    // same message files in it, so the checks run one after another.
    QTemporaryDir m_dir;
    // Contexts owned by the test and freed in cleanupTestCase. Tests read them through operator[],
    // so a name not filled in by initTestCase would insert and return a null context.
    QMap<QString, PCCERT_CONTEXT> m_certs;

private slots:
    // Runs once before any test. One failed import (a null context) stops the whole case and
    // reports the certificate's name.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char* name : {"user", "user512", "user2001"}) {
            m_certs[name] = signtest::importedCert(name);
            QVERIFY2(m_certs[name], name);
        }
    }

    void cleanupTestCase()
    {
        for (PCCERT_CONTEXT c : m_certs)
            CertFreeCertificateContext(c);
    }

    // Builds 3 certificates × 2 layouts × 2 comment choices = 12 rows. A row name looks like
    // "user512 detached comment". Each certificate is paired with the hash OID that openssl's
    // print must show for it.
    void sign_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<QString>("comment");
        const QList<QPair<QString, QString>> certs = {
            {"user", "1.2.643.7.1.1.2.2"}, {"user512", "1.2.643.7.1.1.2.3"}, {"user2001", "1.2.643.2.2.9"}};
        for (const auto& c : certs) {
            for (bool detached : {false, true}) {
                for (const QString& comment : {QString(), QStringLiteral("Тест")}) {
                    const QString row =
                        QString("%1 %2 %3")
                            .arg(c.first, detached ? "detached" : "attached", comment.isEmpty() ? "plain" : "comment");
                    QTest::newRow(qPrintable(row)) << c.first << c.second << detached << comment;
                }
            }
        }
    }

    void sign()
    {
        QFETCH(QString, name);
        QFETCH(QString, hash);
        QFETCH(bool, detached);
        QFETCH(QString, comment);
        CryptPluginImpl engine;
        // Content is the UTF-8 text of a line followed by 3000 'z' bytes. In the attached case the
        // whole content is later found by indexOf inside the message, so it must stay a byte
        // sequence that the message stores contiguously.
        const QByteArray data = "Подписываемый документ\r\n" + QByteArray(3000, 'z');
        SignParams params;
        params.detached = detached;
        params.comment = comment;
        const QByteArray sig = engine.sign(data, params, m_certs[name]);
        QVERIFY(!sig.isEmpty());

        // For attached messages a null QByteArray is passed, so verify leaves out -content and
        // openssl takes the embedded content. In both layouts openssl writes the content out, and
        // it must equal the signed data.
        const ProcessResult v = signtest::verify(m_dir, sig, detached ? data : QByteArray());
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);

        const QString printed = signtest::print(m_dir, sig);
        QVERIFY(printed.contains("algorithm: GOST") && printed.contains("(" + hash + ")"));
        // The print shows "eContent: <ABSENT>" exactly for detached messages, neither more nor
        // less often.
        QCOMPARE(printed.contains("eContent: <ABSENT>"), detached);
        QList<QStringList> attrs = signtest::signedAttrOids(printed);
        // Exactly one signer is expected.
        QCOMPARE(attrs.size(), 1);
        attrs[0].sort();
        // With no comment and no time, the signer carries no signed attributes at all.
        if (comment.isEmpty()) {
            QCOMPARE(attrs[0], QStringList());
        } else {
            // A comment brings three attribute OIDs, shown here in sorted order. The two PKCS#9
            // ones also appear whenever only the time is added, as the expected list below shows.
            QCOMPARE(attrs[0], QStringList({"1.2.643.2.45.1.1.1", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4"}));
            // The comment is a BMPString of its four characters (8 content bytes).
            QVERIFY(sig.contains(QByteArray::fromHex("1e080422043504410442")));
        }

        // The signing time is one more signed attribute: a UTCTime of the present moment, which openssl verifies
        // and shows.
        params.addSignTime = true;
        // One second is taken off because the signing time read back has whole seconds only. A
        // signature made at 12:00:00.700 reads back as 12:00:00, which is still after before =
        // 11:59:59.7.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const QByteArray timed = engine.sign(data, params, m_certs[name]);
        const ProcessResult timedCheck = signtest::verify(m_dir, timed, detached ? data : QByteArray());
        QVERIFY2(timedCheck.exitCode == 0, timedCheck.err.constData());
        const QString timedPrint = signtest::print(m_dir, timed);
        // value(0) yields an empty list when no signer is printed, so the comparison fails instead
        // of indexing out of range.
        QStringList timedAttrs = signtest::signedAttrOids(timedPrint).value(0);
        timedAttrs.sort();
        // For the plain row this gives {9.3, 9.4, 9.5}. For the comment row it gives the three
        // comment-case OIDs plus 9.5, four in all, which matches what signStream expects.
        QStringList expected = attrs[0];
        expected << "1.2.840.113549.1.9.5";
        if (comment.isEmpty())
            expected << "1.2.840.113549.1.9.3"
                     << "1.2.840.113549.1.9.4";
        expected.sort();
        QCOMPARE(timedAttrs, expected);
        QVERIFY(timedPrint.contains("object: signingTime (1.2.840.113549.1.9.5)"));
        QVERIFY(timedPrint.contains("UTCTIME:"));
        // Reads the time back through the engine from signer 0 and parses it with the seconds-only
        // format. It must fall between one second before signing and one second after the check.
        const QDateTime signedAt =
            QDateTime::fromString(engine.getSigningTime(timed, 0), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY2(signedAt.isValid(), qPrintable(engine.getSigningTime(timed, 0)));
        QVERIFY(signedAt.toUTC() >= before && signedAt.toUTC() <= QDateTime::currentDateTimeUtc().addSecs(1));

        // One changed byte of the data breaks the signature.
        QByteArray changed = data;
        // Flips one bit (0x20) of the sixth content byte, a one-byte change.
        changed[5] = changed[5] ^ 0x20;
        // Detached: the untouched signature is checked against the changed content. Attached: the
        // same byte is changed inside the message at the offset where indexOf finds the content.
        // at > 0 because the content follows the message's headers.
        if (detached) {
            QVERIFY(signtest::verify(m_dir, sig, changed).exitCode != 0);
        } else {
            QByteArray bad = sig;
            const int at = bad.indexOf(data);
            QVERIFY(at > 0);
            bad[at + 5] = bad[at + 5] ^ 0x20;
            QVERIFY(signtest::verify(m_dir, bad).exitCode != 0);
        }
    }

    void signStream_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("armored");
        QTest::addColumn<bool>("attributes");
        QTest::addColumn<int>("size");
        // One block is 1 MiB. The rows sit on both sides of the one- and two-block limits:
        // 2·block−1, 2·block and 2·block+1, with 2600001 falling in a third block.
        const int block = 1 << 20;
        // Data of up to two blocks is signed without the reading and writing threads.
        QTest::newRow("attached der, three blocks") << false << false << false << 2600001;
        QTest::newRow("attached der, one block") << false << false << false << 10240;
        QTest::newRow("attached armour, comment and time, two blocks") << false << true << true << 2 * block;
        QTest::newRow("attached armour, comment and time, one block") << false << true << true << 1;
        QTest::newRow("detached der, comment and time, three blocks") << true << false << true << 2600001;
        QTest::newRow("detached der, comment and time, two blocks") << true << false << true << 2 * block - 1;
        QTest::newRow("detached armour, one block") << true << true << false << block;
        QTest::newRow("detached armour, three blocks") << true << true << false << 2 * block + 1;
    }

    // Data of one or several blocks signed as it streams through: what openssl verifies, laid out as sign lays it
    // out, armoured as armor armours it.
    void signStream()
    {
        QFETCH(bool, detached);
        QFETCH(bool, armored);
        QFETCH(bool, attributes);
        QFETCH(int, size);
        CryptPluginImpl engine;
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 4099);
        SignParams params;
        params.detached = detached;
        params.addSignTime = attributes;
        params.comment = attributes ? QStringLiteral("Тест") : QString();
        QBuffer in(&data);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QBuffer out;
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The size is announced up front. signStream reads exactly that many bytes from in and
        // writes the whole message, armoured or DER, to out.
        QVERIFY(engine.signStream(&in, data.size(), &out, params, m_certs["user"], armored));

        QByteArray der = out.data();
        if (armored) {
            MessageForm form = MessageForm::Der;
            // Armoured output is decoded back to DER. It must also match byte for byte what armor
            // makes of that DER under the "PKCS7 SIGNED" label.
            der = readSignedMessage(out.data(), &form);
            QCOMPARE(out.data(), engine.armor(der, QStringLiteral("PKCS7 SIGNED")));
        }
        // Only lengths are compared with sign's result. The layout and attributes must match
        // sign's, while the bytes of two separate signings need not.
        QCOMPARE(der.size(), engine.sign(data, params, m_certs["user"]).size());
        const ProcessResult v = signtest::verify(m_dir, der, detached ? data : QByteArray());
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);
        QStringList attrs = signtest::signedAttrOids(signtest::print(m_dir, der)).value(0);
        attrs.sort();
        QCOMPARE(attrs, attributes ? QStringList({"1.2.643.2.45.1.1.1", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                                  "1.2.840.113549.1.9.5"})
                                   : QStringList());

        // Data that ends before its announced size (a file cut short while it is read) signs nothing.
        QBuffer shorter(&data);
        QVERIFY(shorter.open(QIODevice::ReadOnly));
        QBuffer none;
        QVERIFY(none.open(QIODevice::WriteOnly));
        // An announced size one byte larger than what in holds must make attached signing fail.
        if (!detached)
            QVERIFY(!engine.signStream(&shorter, data.size() + 1, &none, params, m_certs["user"], armored));

        // An output that refuses the message fails the signing.
        QBuffer again(&data);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QByteArray written;
        QBuffer refusing(&written);
        // The buffer is opened read-only, so every write to it fails and signStream must return
        // false.
        QVERIFY(refusing.open(QIODevice::ReadOnly));
        QVERIFY(!engine.signStream(&again, data.size(), &refusing, params, m_certs["user"], armored));
    }

    void personalCertificate()
    {
        CryptPluginImpl engine;
        const QByteArray data = "personal";
        // With no certificate passed and none set as personal, sign returns an empty result.
        QVERIFY(engine.sign(data, SignParams(), nullptr).isEmpty());
        QVERIFY(engine.setPersonalCert(m_certs["user512"]));
        // A null certificate now falls back to the personal one. The user512 hash OID in the print
        // confirms which certificate signed.
        const QByteArray sig = engine.sign(data, SignParams(), nullptr);
        QCOMPARE(signtest::verify(m_dir, sig).out, data);
        QVERIFY(signtest::print(m_dir, sig).contains("(1.2.643.7.1.1.2.3)"));
    }

    // The page's certificate list frees its contexts on every refresh; the chosen certificate must still sign.
    void chosenCertificateOutlivesTheCallersContext()
    {
        CryptPluginImpl engine;
        PCCERT_CONTEXT own = signtest::importedCert("user");
        QVERIFY(engine.setPersonalCert(own));
        QVERIFY(engine.setSignerCert(own));
        // The caller's context is freed right after both setters. Signing afterwards only works if
        // the engine holds references of its own to the certificate.
        CertFreeCertificateContext(own);
        const QByteArray data = "after the list refreshed";
        QCOMPARE(signtest::verify(m_dir, engine.sign(data, SignParams(), nullptr)).out, data);
        QCOMPARE(signtest::verify(m_dir, engine.signDetached(data), data).exitCode, 0);
        // The engine's personal certificate still has the encoded length of the "user"
        // certificate, so its data is still readable after the free.
        QCOMPARE(engine.getPersonalCert()->cbCertEncoded, m_certs["user"]->cbCertEncoded);
    }

    void signWithCertForms()
    {
        CryptPluginImpl engine;
        const QByteArray data(500, 'q');
        // true asks for DER; false gives base64 text.
        const QByteArray der = engine.signWithCert(data, m_certs["user"], true);
        QCOMPARE(signtest::verify(m_dir, der).out, data);
        const QByteArray text = engine.signWithCert(data, m_certs["user"], false);
        QVERIFY(text.endsWith("\r\n"));
        const QList<QByteArray> lines = text.split('\n');
        // Every line except the last two split pieces is checked: the final partial line and the
        // empty piece after the closing CRLF. QByteArray::fromBase64 then skips the CR and LF
        // characters.
        for (int i = 0; i + 2 < lines.size(); ++i)
            QCOMPARE(lines[i].size(), 65);  // 64 characters and the CR
        QCOMPARE(signtest::verify(m_dir, QByteArray::fromBase64(text)).out, data);
    }

    void signDetachedNeedsSignerCert()
    {
        CryptPluginImpl engine;
        // Without a signer certificate, signDetached must log this critical message and return
        // empty. ignoreMessage also makes the test fail if the message is not logged.
        QTest::ignoreMessage(QtCriticalMsg, "m_fInit == false");
        QVERIFY(engine.signDetached("x").isEmpty());
        QVERIFY(engine.setSignerCert(m_certs["user2001"]));
        const QByteArray data = "detached by the signer certificate";
        const QByteArray sig = engine.signDetached(data);
        QVERIFY(signtest::print(m_dir, sig).contains("eContent: <ABSENT>"));
        QCOMPARE(signtest::verify(m_dir, sig, data).exitCode, 0);
    }

    void certificateWithoutKey()
    {
        const QByteArray der = readFile(pki("user2.cer"));
        // The context is built straight from the file's DER, outside the MY store, so no private
        // key is linked to it.
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                           reinterpret_cast<const BYTE*>(der.constData()), der.size());
        QVERIFY(cert);
        CryptPluginImpl engine;
        // sign and signWithCert each fail on the missing key and log differently worded messages.
        // Each message must match its own pattern, with a hex error code.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^First call to CryptSignMessage failed. Last error = 0x[0-9A-F]+$"));
        QVERIFY(engine.sign("data", SignParams(), cert).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^First call of CryptSignMessage failed. Error = 0x[0-9A-F]+$"));
        QVERIFY(engine.signWithCert("data", cert, true).isEmpty());
        CertFreeCertificateContext(cert);
    }
};

QTEST_MAIN(TestSign)
#include "tst_sign.moc"
