// Encryption and decryption from the command line, checked against openssl cms both ways.
#include "consoletest.h"
#include "dersurgery.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

// Cases run in declaration order. Some add certificates to stores for good (revoked recipient,
// interop keys, sender), so later cases see those stores as the earlier ones left them.
class TestConsoleEncrypt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encryptForTwoRecipients_data();
    void encryptForTwoRecipients();
    void decryptOpensslEnvelope_data();
    void decryptOpensslEnvelope();
    void decryptForAnotherKey();
    void bothCommandsOnlyEncrypts();
    void revokedRecipientIsRefused();
    void malformedAgreementIsRefused_data();
    void malformedAgreementIsRefused();
    void agreementNamesMissingSender();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // openssl's plaintext of an envelope for one of the PKI users.
    QByteArray opensslDecrypt(const QString& envelope, const QString& user);

    QTemporaryDir m_dir;
    QString m_input;
    // The explicit length keeps the embedded zero byte, which would otherwise end the literal.
    // Repeated 100 times, this gives 3400 bytes of binary data with CR LF inside.
    const QByteArray m_data = QByteArray("Секретные данные\r\n\x00\x01\x02", 34).repeated(100);
};

void TestConsoleEncrypt::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The user holds a key; the second user is only a recipient in the address book.
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(addCert(QStringLiteral("AddressBook"), pki(QStringLiteral("user2.cer"))));
    m_input = makeFile(m_dir.path(), QStringLiteral("исходный.bin"), m_data);
}

// Writes a DER copy next to the envelope. If the first byte is 0x30 (the DER SEQUENCE tag) the
// bytes are used as they are; otherwise they are Base64-decoded. openssl then decrypts with the
// chosen user's PKI certificate and key into a file named after that user. An openssl failure
// returns an empty array, so the caller's comparison with m_data fails.
QByteArray TestConsoleEncrypt::opensslDecrypt(const QString& envelope, const QString& user)
{
    const QString der = envelope + QStringLiteral(".der");
    const QByteArray raw = testutil::readFile(envelope);
    testutil::writeFile(der, raw.startsWith('\x30') ? raw : QByteArray::fromBase64(raw));
    const QString out = der + QStringLiteral(".") + user;
    const ProcessResult r = openssl({"cms", "-decrypt", "-inform", "DER", "-in", der, "-binary", "-recip",
                                     pki(user + ".pem"), "-inkey", pki(user + ".key"), "-out", out});
    return r.exitCode == 0 ? testutil::readFile(out) : QByteArray();
}

void TestConsoleEncrypt::encryptForTwoRecipients_data()
{
    QTest::addColumn<bool>("der");
    QTest::newRow("base64") << false;
    QTest::newRow("der") << true;
}

void TestConsoleEncrypt::encryptForTwoRecipients()
{
    QFETCH(bool, der);
    const QString envelope = path(QStringLiteral("two-%1.p7m").arg(QTest::currentDataTag()));
    // "вич" matches user in the personal store and user2 in AddressBook, so the envelope gets two
    // recipients.
    QStringList args{"-encr", "-dn", "вич", m_input, envelope};
    if (der)
        args << "-der";
    const ProcessResult r = console(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());
    // The address book is searched before the personal store.
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    // Seven lines: two header/certificate pairs, an empty line, the success line, and the empty
    // piece after the final newline.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(0), QStringLiteral("Next certificate will be used:"));
    QVERIFY(lines.at(1).contains(QStringLiteral("CN=Петров Пётр Петрович")));
    QCOMPARE(lines.at(2), QStringLiteral("Next certificate will be used:"));
    QVERIFY(lines.at(3).contains(QStringLiteral("CN=Иванов Иван Иванович")));
    QCOMPARE(lines.mid(4), QStringList({"", "Data was successfully encrypted", ""}));

    const QByteArray written = testutil::readFile(envelope);
    if (der) {
        // DER output must begin with the SEQUENCE tag 0x30.
        QCOMPARE(written.at(0), '\x30');
    } else {
        // The Base64 form must consist only of lines of at most 64 Base64 characters, each ending
        // in CR LF.
        QVERIFY(QRegularExpression(QStringLiteral("^([A-Za-z0-9+/=]{1,64}\r\n)+$"))
                    .match(QString::fromLatin1(written))
                    .hasMatch());
    }
    // Both recipients must be able to decrypt with openssl, which proves the console wrapped the
    // key for each of them.
    QCOMPARE(opensslDecrypt(envelope, QStringLiteral("user")), m_data);
    QCOMPARE(opensslDecrypt(envelope, QStringLiteral("user2")), m_data);

    const QString plain = envelope + QStringLiteral(".plain");
    // The console decrypts the same envelope with user's key, the only private key present.
    const ProcessResult d = console({"-decr", envelope, plain});
    QCOMPARE(d.exitCode, 1);
    QVERIFY(d.err.isEmpty());
    QCOMPARE(d.out, QByteArray("\nData was successfully decrypted\n"));
    QCOMPARE(testutil::readFile(plain), m_data);
}

void TestConsoleEncrypt::decryptOpensslEnvelope_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<int>("size");
    // GOST 28147-89 envelopes in three encodings, each with the 3400-byte test data.
    QTest::newRow("DER") << "DER"
                         << "-gost89" << m_data.size();
    QTest::newRow("Base64") << "SMIME"
                            << "-gost89" << m_data.size();
    QTest::newRow("PEM") << "PEM"
                         << "-gost89" << m_data.size();
    // What other GOST software sends: Magma and Kuznyechik in CTR-ACPKM mode, on either side of their key changes.
    for (const char* cipher :
         {"-magma-ctr-acpkm", "-magma-ctr-acpkm-omac", "-kuznyechik-ctr-acpkm", "-kuznyechik-ctr-acpkm-omac"}) {
        // Each CTR-ACPKM variant is tried at 1024, 8192 and 1,000,000 bytes.
        for (int size : {1024, 8 * 1024, 1000 * 1000})
            QTest::addRow("DER %s %d", cipher, size) << "DER" << QString::fromLatin1(cipher) << size;
    }
}

void TestConsoleEncrypt::decryptOpensslEnvelope()
{
    QFETCH(QString, form);
    QFETCH(QString, cipher);
    QFETCH(int, size);
    const QString envelope = path(QStringLiteral("openssl-%1.p7m").arg(QTest::currentDataTag()));
    // openssl is asked only for PEM or DER. The SMIME row is produced as DER and Base64-encoded by
    // the test afterwards.
    const QString outform = form == QLatin1String("PEM") ? form : QStringLiteral("DER");
    // Repeats the pattern enough times and cuts it to size. For size 8192: 8192 / 3400 = 2, plus 1
    // gives 3 copies (10200 bytes), trimmed to 8192.
    const QByteArray data = m_data.repeated(size / m_data.size() + 1).left(size);
    const QString input = makeFile(m_dir.path(), QStringLiteral("исходный-%1.bin").arg(size), data);
    const ProcessResult made = openssl(
        {"cms", "-encrypt", "-in", input, "-binary", cipher, "-outform", outform, "-out", envelope, pki("user.pem")});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // Turns the DER file into a single Base64 text, the bare form the console must also accept.
    if (form == QLatin1String("SMIME"))
        QVERIFY(testutil::writeFile(envelope, testutil::readFile(envelope).toBase64()));
    const QString plain = envelope + QStringLiteral(".plain");
    const ProcessResult r = console({"-decr", envelope, plain});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("\nData was successfully decrypted\n"));
    QVERIFY(testutil::readFile(plain) == data);
}

void TestConsoleEncrypt::decryptForAnotherKey()
{
    const QString envelope = path(QStringLiteral("for-user2.p7m"));
    // The envelope is only for user2, whose private key is not on this machine.
    const ProcessResult made = openssl({"cms", "-encrypt", "-in", m_input, "-binary", "-gost89", "-outform", "DER",
                                        "-out", envelope, pki("user2.pem")});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString plain = envelope + QStringLiteral(".plain");
    const ProcessResult r = console({"-decr", envelope, plain});
    QCOMPARE(r.exitCode, 255);
    QVERIFY(r.err.isEmpty());
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    // Nine lines: empty, failure, error with its code, empty, list header, serial, certificate
    // line, and two empty pieces at the end.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.mid(0, 6),
             QStringList({"", "Decryption failed",
                          "Ошибка расшифрования: на этом компьютере нет сертификата с закрытым ключом ни одного из "
                          "получателей (код 0x8009200C)",
                          "", "Certs found in encrypted message:", "Serial number: " + serial(pki("user2.pem"))}));
    QVERIFY2(lines.at(6).contains(QStringLiteral("CN=Петров Пётр Петрович")), qPrintable(lines.at(6)));
    QCOMPARE(lines.mid(7), QStringList({"", ""}));
    QVERIFY(!QFile::exists(plain));
}

void TestConsoleEncrypt::bothCommandsOnlyEncrypts()
{
    const QString envelope = path(QStringLiteral("both.p7m"));
    // When both -decr and -encr are given, encryption is what runs. openssl decrypting as user2
    // proves it.
    const ProcessResult r = console({"-decr", "-encr", "-dn", "Петров", m_input, envelope});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(text(r.out).endsWith(QStringLiteral("\nData was successfully encrypted\n")));
    QCOMPARE(opensslDecrypt(envelope, QStringLiteral("user2")), m_data);
}

// A recipient whose certificate its issuer has revoked: nothing is encrypted, for it or for the others.
void TestConsoleEncrypt::revokedRecipientIsRefused()
{
    // The intermediate CA and its CRL go into the CA store next to the revoked recipient, so the
    // console can check its revocation.
    QVERIFY(addCert(QStringLiteral("AddressBook"), pki(QStringLiteral("qrevoked.cer"))));
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.cer"))));
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.crl"))));
    const QString envelope = path(QStringLiteral("revoked.p7m"));
    // -u AddressBook limits the search, and "Тест" matches the revoked certificate there.
    const ProcessResult r = console({"-encr", "-u", "AddressBook", "-dn", "Тест", m_input, envelope});
    QCOMPARE(r.exitCode, 255);
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    // The refusal is the second-to-last element because the output ends with a newline. The whole
    // output is shown if the check fails.
    QVERIFY2(lines.value(lines.size() - 2)
                 .startsWith(QStringLiteral(
                     "Шифрование для этого сертификата невозможно, сертификат был отозван: CN=Отозванный Тест")),
             r.out.constData());
    QVERIFY(!QFile::exists(envelope));
}

void TestConsoleEncrypt::malformedAgreementIsRefused_data()
{
    // Fields of the key-agreement recipient of another GOST program's envelope: its keying material, its key-wrap
    // parameters. Paths from the ContentInfo down to the recipient's field.
    QTest::addColumn<QList<int>>("field");
    QTest::addColumn<QByteArray>("replacement");
    // Rows named "missing" pass an empty replacement for the field at the given path.
    QTest::newRow("keying material missing") << QList<int>{1, 0, 1, 0, 2} << QByteArray();
    QTest::newRow("keying material empty") << QList<int>{1, 0, 1, 0, 2} << QByteArray::fromHex("a1020400");
    QTest::newRow("key-wrap parameters missing") << QList<int>{1, 0, 1, 0, 3, 1} << QByteArray();
}

// Malformed key agreements end in "Decryption failed" and the list of recipients, not in a crash.
void TestConsoleEncrypt::malformedAgreementIsRefused()
{
    QFETCH(QList<int>, field);
    QFETCH(QByteArray, replacement);
    // Each data row repeats the import of the recipient's certificate and key. A later row may
    // therefore get an "exist" error, which is accepted.
    const QString sample = testutil::interop(QStringLiteral("tc26_cms/encrypted_keyagree_a211.pem"));
    const ProcessResult imported =
        testutil::capitool({"import", "--cert", testutil::interop(QStringLiteral("tc26_cms/recipient512_cert.pem")),
                            "--key", testutil::interop(QStringLiteral("tc26_cms/recipient512_key.pem"))});
    QVERIFY2(imported.exitCode == 0 || imported.err.contains("exist"), imported.err.constData());
    // openssl writes the DER form of the PEM sample to stdout, which becomes the base for both the
    // good and the altered envelope.
    const ProcessResult der = openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample});
    QCOMPARE(der.exitCode, 0);
    const QString good = path(QStringLiteral("agreement.p7m"));
    QVERIFY(testutil::writeFile(good, der.out));
    // The unaltered envelope must decrypt, so the failure below is due only to the replaced field.
    QCOMPARE(console({"-decr", good, good + QStringLiteral(".plain")}).exitCode, 1);

    const QString envelope = path(QStringLiteral("agreement-%1.p7m").arg(QTest::currentDataTag()));
    QVERIFY(testutil::writeFile(envelope, dertest::replaceAt(der.out, field, replacement)));
    const QString plain = envelope + QStringLiteral(".plain");
    const ProcessResult r = console({"-decr", envelope, plain});
    QCOMPARE(r.exitCode, 255);
    // Nothing on stderr: the failure is reported through the normal stdout messages.
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 2), QStringList({"", "Decryption failed"}));
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("Ошибка расшифрования: ")), r.out.constData());
    QCOMPARE(lines.mid(3, 2), QStringList({"", "Certs found in encrypted message:"}));
    QVERIFY(!QFile::exists(plain));
}

// A key agreement runs with the sender's certificate, which the envelope only names: without it on this machine the
// failure names that certificate and where it goes; once it is in AddressBook the envelope decrypts.
void TestConsoleEncrypt::agreementNamesMissingSender()
{
    const QString sample = testutil::interop(QStringLiteral("tc26_cms/encrypted_keyagree_a221.pem"));
    const QString sender = testutil::interop(QStringLiteral("tc26_cms/sender256_cert.pem"));
    const ProcessResult imported =
        testutil::capitool({"import", "--cert", testutil::interop(QStringLiteral("tc26_cms/recipient256_cert.pem")),
                            "--key", testutil::interop(QStringLiteral("tc26_cms/recipient256_key.pem"))});
    // Unlike the previous case, the 256-bit recipient is imported only once here, so any failure
    // counts.
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const QString plain = path(QStringLiteral("agreement.plain"));

    // The first attempt runs before the sender's certificate is in any store.
    ProcessResult r = console({"-decr", sample, plain});
    QCOMPARE(r.exitCode, 255);
    QVERIFY(!QFile::exists(plain));
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 2), QStringList({"", "Decryption failed"}));
    // The message must name the sender's issuer and serial and tell where to add the certificate.
    QCOMPARE(lines.value(2), QStringLiteral("Ошибка расшифрования: не найден сертификат отправителя (издатель: O=TK26, "
                                            "CN=CA TK26: GOST 34.10-12 256-bit, серийный номер: ")
                                 + serial(sender)
                                 + QStringLiteral("), нужный для согласования ключа. Добавьте сертификат отправителя в "
                                                  "хранилище AddressBook: capitool add --store AddressBook <файл "
                                                  "сертификата>"));

    // With the sender in AddressBook the same envelope must decrypt.
    QVERIFY(addCert(QStringLiteral("AddressBook"), sender));
    r = console({"-decr", sample, plain});
    QCOMPARE(r.exitCode, 1);
    const QByteArray expected =
        testutil::readFile(testutil::interop(QStringLiteral("tc26_cms/plain/text_decrypted.plain")));
    // The reference plaintext ends with one extra newline that the decrypted data lacks.
    QCOMPARE(testutil::readFile(plain) + "\n", expected);
}

QTEST_MAIN(TestConsoleEncrypt)
#include "tst_consoleencrypt.moc"
